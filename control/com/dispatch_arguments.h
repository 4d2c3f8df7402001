// The arguments of one IDispatch::Invoke call, converted to the types that a
// method of the dispatch table declares, and the write-back of by-reference
// results.
//
// - By-value parameters take any argument that VariantChangeTypeEx converts
//   to the declared type.
// - By-reference parameters take the declared type by reference (passed
//   straight through), or a VARIANT by reference, as scripting hosts pass
//   their variables: one that holds the declared type is written in place;
//   any other content is converted for the call and, if the method changed
//   the value, replaced by the result in the declared type; content that
//   does not convert to the declared type (a larger number, text) is passed
//   as 0 or the empty string, and the variable always receives the output
//   in the declared type. A by-reference argument of another type is a type
//   mismatch. A value passed by value (JScript passes nothing by reference)
//   is converted the same way for the call, and the result is dropped.
// - Positional and named arguments (named by parameter position, as
//   GetIDsOfNames gives them) may be mixed; every parameter needs exactly
//   one argument.
//
// Threads: one object per call, on the calling thread.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "control/core/dispatch_table.h"

namespace quelvar::com {

class InvokeArguments {
public:
    InvokeArguments() = default;
    ~InvokeArguments();
    InvokeArguments(const InvokeArguments &) = delete;
    InvokeArguments &operator=(const InvokeArguments &) = delete;

    // Converts the arguments for `method`. Returns S_OK, DISP_E_BADPARAMCOUNT,
    // DISP_E_PARAMNOTFOUND (a named argument for no or a repeated parameter),
    // DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW (with *argument_error, if not
    // null, the index of the offending argument in params.rgvarg), or
    // E_OUTOFMEMORY.
    HRESULT convert(const Method &method, const DISPPARAMS &params, LCID locale, UINT *argument_error);

    // The converted arguments in declaration order.
    std::span<const Argument> arguments() const { return {arguments_.data(), count_}; }

    // After the call: moves changed results into the VARIANTs they came from.
    void write_back();

private:
    struct Slot {
        VARIANT local;             // converted value (owned), when not passed straight through
        VARIANT *target = nullptr; // the caller's VARIANT to update after the call
        VARIANT before;            // `local` as converted (numbers only; not owned)
        std::wstring before_text;  // `local` as converted (strings)
        bool replace = false;      // the content did not convert: always write back
    };

    HRESULT convert_one(std::size_t slot, ArgType type, VARIANT &source, LCID locale);
    static bool changed(const Slot &slot);

    static constexpr std::size_t kMaxParameters = 16;
    std::array<Argument, kMaxParameters> arguments_{};
    std::array<Slot, kMaxParameters> slots_{};
    std::size_t count_ = 0;
};

} // namespace quelvar::com

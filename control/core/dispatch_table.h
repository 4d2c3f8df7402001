// The dispatch table of the control: dispatch identifiers 1..68 mapped to the
// methods of quelvar_methods.h, with their names, parameter names and
// automation types, and a uniform way to call each one with its arguments.
// The COM layer builds its IDispatch (names, identifiers, argument coercion)
// and its type library from this table; AboutBox (-552) is the COM layer's.
//
// Threads: the table is constant; invoking runs the method on the caller's
// thread (quelvar_methods.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "control/core/automation_types.h"

namespace quelvar {

// Automation type of a parameter: VT_I2, VT_I4, VT_R4, VT_BSTR, and the
// by-reference forms (VT_BYREF | ...).
enum class ArgType : std::uint8_t { Short, Long, Float, Bstr, ShortRef, LongRef, FloatRef, BstrRef };

// Result type: VT_I2 for every method but GetVersion (VT_R4).
enum class ResultType : std::uint8_t { Short, Float };

// One argument, of the type its parameter declares. By-reference arguments
// point at the caller's variable, which the method may read and write; a
// BstrRef's string may be released and replaced (the caller then owns the new
// one). A Bstr argument stays the caller's.
struct Argument {
    ArgType type;
    union {
        Short s;
        Long l;
        Float f;
        Bstr b;
        Short *s_ref;
        Long *l_ref;
        Float *f_ref;
        Bstr *b_ref;
    };

    static Argument of(Short value) { Argument a{ArgType::Short, {}}; a.s = value; return a; }
    static Argument of(Long value) { Argument a{ArgType::Long, {}}; a.l = value; return a; }
    static Argument of(Float value) { Argument a{ArgType::Float, {}}; a.f = value; return a; }
    static Argument of(Bstr value) { Argument a{ArgType::Bstr, {}}; a.b = value; return a; }
    static Argument of(Short *value) { Argument a{ArgType::ShortRef, {}}; a.s_ref = value; return a; }
    static Argument of(Long *value) { Argument a{ArgType::LongRef, {}}; a.l_ref = value; return a; }
    static Argument of(Float *value) { Argument a{ArgType::FloatRef, {}}; a.f_ref = value; return a; }
    static Argument of(Bstr *value) { Argument a{ArgType::BstrRef, {}}; a.b_ref = value; return a; }
};

struct MethodResult {
    ResultType type;
    Short code;    // type Short
    Float version; // type Float (GetVersion)
};

struct Method {
    std::int32_t dispid; // 1..68
    std::string_view name;
    ResultType result;
    std::span<const char *const> param_names; // in declaration order
    std::span<const ArgType> param_types;     // same length
    // Calls the method with `args` in declaration order (not the reversed
    // order of DISPPARAMS). Nothing is called, and the result is empty, when
    // the count or a type differs from the declaration.
    std::optional<MethodResult> (*invoke)(std::span<const Argument> args);
};

// The 68 methods, in dispatch identifier order (entry i has dispid i + 1).
std::span<const Method> dispatch_methods();

// The method with this identifier; null for any other value.
const Method *find_method(std::int32_t dispid);

// The method with this name, compared without regard to ASCII case (as
// IDispatch::GetIDsOfNames compares); null when there is none.
const Method *find_method(std::string_view name);

} // namespace quelvar

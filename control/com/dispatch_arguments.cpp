#include "control/com/dispatch_arguments.h"

#include <cstring>

namespace quelvar::com {
namespace {

bool is_reference(ArgType type) {
    return type == ArgType::ShortRef || type == ArgType::LongRef || type == ArgType::FloatRef ||
           type == ArgType::BstrRef;
}

// The VARTYPE of a declared type, without VT_BYREF.
VARTYPE base_type(ArgType type) {
    switch (type) {
    case ArgType::Short:
    case ArgType::ShortRef: return VT_I2;
    case ArgType::Long:
    case ArgType::LongRef: return VT_I4;
    case ArgType::Float:
    case ArgType::FloatRef: return VT_R4;
    case ArgType::Bstr:
    case ArgType::BstrRef: return VT_BSTR;
    }
    return VT_EMPTY;
}

// The argument for a value of the declared base type held in `value`: the
// value itself, or (references) a pointer to it.
Argument argument_in(VARIANT &value, ArgType type) {
    switch (type) {
    case ArgType::Short: return Argument::of(static_cast<Short>(value.iVal));
    case ArgType::Long: return Argument::of(static_cast<Long>(value.lVal));
    case ArgType::Float: return Argument::of(static_cast<Float>(value.fltVal));
    case ArgType::Bstr: return Argument::of(value.bstrVal);
    case ArgType::ShortRef: return Argument::of(reinterpret_cast<Short *>(&value.iVal));
    case ArgType::LongRef: return Argument::of(reinterpret_cast<Long *>(&value.lVal));
    case ArgType::FloatRef: return Argument::of(&value.fltVal);
    case ArgType::BstrRef: return Argument::of(&value.bstrVal);
    }
    return Argument::of(static_cast<Short>(0));
}

// A by-reference argument of exactly the declared type, passed straight on.
Argument reference_argument(const VARIANT &reference, ArgType type) {
    switch (type) {
    case ArgType::ShortRef: return Argument::of(reinterpret_cast<Short *>(reference.piVal));
    case ArgType::LongRef: return Argument::of(reinterpret_cast<Long *>(reference.plVal));
    case ArgType::FloatRef: return Argument::of(reference.pfltVal);
    default: return Argument::of(reference.pbstrVal);
    }
}

HRESULT conversion_error(HRESULT result) {
    return (result == DISP_E_OVERFLOW || result == E_OUTOFMEMORY) ? result : DISP_E_TYPEMISMATCH;
}

std::wstring text_of(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

} // namespace

InvokeArguments::~InvokeArguments() {
    for (std::size_t i = 0; i < count_; ++i) VariantClear(&slots_[i].local);
}

HRESULT InvokeArguments::convert(const Method &method, const DISPPARAMS &params, LCID locale,
                                 UINT *argument_error) {
    const std::size_t parameters = method.param_types.size();
    if (parameters > kMaxParameters) return E_UNEXPECTED;
    if (params.cArgs != parameters) return DISP_E_BADPARAMCOUNT;
    if (params.cNamedArgs > params.cArgs || (params.cArgs > 0 && params.rgvarg == nullptr) ||
        (params.cNamedArgs > 0 && params.rgdispidNamedArgs == nullptr)) {
        return E_INVALIDARG;
    }

    // Which element of rgvarg serves each parameter: positional arguments
    // are stored last to first, after the named ones.
    std::array<int, kMaxParameters> source_of{};
    source_of.fill(-1);
    const std::size_t positional = params.cArgs - params.cNamedArgs;
    for (std::size_t k = 0; k < positional; ++k) source_of[k] = static_cast<int>(params.cArgs - 1 - k);
    for (UINT j = 0; j < params.cNamedArgs; ++j) {
        const DISPID position = params.rgdispidNamedArgs[j];
        if (position < 0 || static_cast<std::size_t>(position) >= parameters || source_of[position] != -1) {
            if (argument_error) *argument_error = j;
            return DISP_E_PARAMNOTFOUND;
        }
        source_of[position] = static_cast<int>(j);
    }

    for (std::size_t i = 0; i < parameters; ++i) {
        VariantInit(&slots_[i].local);
        count_ = i + 1;
        const HRESULT result = convert_one(i, method.param_types[i], params.rgvarg[source_of[i]], locale);
        if (FAILED(result)) {
            if (argument_error) *argument_error = static_cast<UINT>(source_of[i]);
            return result;
        }
    }
    return S_OK;
}

HRESULT InvokeArguments::convert_one(std::size_t index, ArgType type, VARIANT &source, LCID locale) {
    Slot &slot = slots_[index];
    const VARTYPE vt = base_type(type);

    if (!is_reference(type)) {
        const HRESULT result = VariantChangeTypeEx(&slot.local, &source, locale, 0, vt);
        if (FAILED(result)) return conversion_error(result);
        arguments_[index] = argument_in(slot.local, type);
        return S_OK;
    }

    if (source.vt == (VT_BYREF | vt)) {
        arguments_[index] = reference_argument(source, type);
        return S_OK;
    }
    VARIANT *content = nullptr;
    if (source.vt == (VT_BYREF | VT_VARIANT)) {
        content = source.pvarVal;
        if (content == nullptr) return DISP_E_TYPEMISMATCH;
        if (content->vt == vt) {
            arguments_[index] = argument_in(*content, type);
            return S_OK;
        }
        if (content->vt == (VT_BYREF | vt)) {
            arguments_[index] = reference_argument(*content, type);
            return S_OK;
        }
        if ((content->vt & VT_BYREF) != 0) return DISP_E_TYPEMISMATCH;
    } else if ((source.vt & VT_BYREF) != 0) {
        return DISP_E_TYPEMISMATCH;
    }

    // A value for the call only (by value), or the variable's content in
    // the declared type (VARIANT by reference). Content that does not
    // convert (a script variable that last held a larger number, or text)
    // starts as zero or the empty string, and the variable then takes
    // whatever the output holds after the call: it cannot keep a value that
    // the parameter cannot hold.
    if (FAILED(VariantChangeTypeEx(&slot.local, content ? content : &source, locale, 0, vt))) {
        VariantClear(&slot.local);
        slot.local.vt = vt;
        slot.local.llVal = 0; // 0, 0.0f or a null (empty) string
        slot.replace = true;
    }
    slot.target = content;
    if (vt == VT_BSTR) {
        slot.before_text = text_of(slot.local.bstrVal);
    }
    slot.before = slot.local;
    arguments_[index] = argument_in(slot.local, type);
    return S_OK;
}

// Whether the method changed the value it was given in `slot`.
bool InvokeArguments::changed(const Slot &slot) {
    if (slot.local.vt == VT_BSTR) {
        // The method may have freed the converted string and made a new one,
        // possibly at the same address: compare the texts as well.
        return slot.local.bstrVal != slot.before.bstrVal || text_of(slot.local.bstrVal) != slot.before_text;
    }
    return std::memcmp(&slot.local, &slot.before, sizeof(VARIANT)) != 0;
}

void InvokeArguments::write_back() {
    for (std::size_t i = 0; i < count_; ++i) {
        Slot &slot = slots_[i];
        if (slot.target == nullptr || !(slot.replace || changed(slot))) continue;
        VariantClear(slot.target);
        *slot.target = slot.local; // the variable now owns the value
        VariantInit(&slot.local);
        slot.target = nullptr;
    }
}

} // namespace quelvar::com

// IDispatch of the control: the dispatch interface _DQuelvar. Names and
// identifiers come from the control's dispatch table (the type library
// describes the same methods); AboutBox (DISPID_ABOUTBOX) is the COM
// layer's own.
#include "control/com/control.h"

#include <string>

#include "control/com/about_box.h"
#include "control/com/dispatch_arguments.h"
#include "control/com/identifiers.h"
#include "control/com/type_library.h"
#include "control/core/dispatch_table.h"

namespace quelvar::com {
namespace {

constexpr const char *kAboutBoxName = "AboutBox";

// The ASCII text of a name; false for a name with other characters, which
// no method or parameter has.
bool ascii_name(const wchar_t *name, std::string &text) {
    text.clear();
    if (name == nullptr) return false;
    for (; *name != L'\0'; ++name) {
        if (*name > 0x7F) return false;
        text.push_back(static_cast<char>(*name));
    }
    return true;
}

bool same_ascii_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

HRESULT STDMETHODCALLTYPE QuelvarControl::GetTypeInfoCount(UINT *count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetTypeInfo(UINT index, LCID, ITypeInfo **info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (!dispatch_info_) {
        const HRESULT result = load_type_info(DIID__DQuelvar, dispatch_info_.put());
        if (FAILED(result)) return result;
    }
    *info = ComPtr<ITypeInfo>::copy(dispatch_info_.get()).detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID,
                                                        DISPID *ids) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (names == nullptr || ids == nullptr) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;

    std::string name;
    const Method *method = nullptr;
    if (ascii_name(names[0], name)) {
        if (same_ascii_name(name, kAboutBoxName)) {
            ids[0] = DISPID_ABOUTBOX;
        } else if ((method = find_method(name)) != nullptr) {
            ids[0] = method->dispid;
        }
    }
    if (ids[0] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;

    // Further names are parameters of that method: their positions.
    bool all_known = true;
    for (UINT i = 1; i < count; ++i) {
        if (method != nullptr && ascii_name(names[i], name)) {
            for (std::size_t p = 0; p < method->param_names.size(); ++p) {
                if (same_ascii_name(name, method->param_names[p])) ids[i] = static_cast<DISPID>(p);
            }
        }
        all_known = all_known && ids[i] != DISPID_UNKNOWN;
    }
    return all_known ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE QuelvarControl::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                                 DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                                                 UINT *argument_error) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (params == nullptr) return E_INVALIDARG;
    // Methods only; a method without arguments may also be read like a
    // property (VBScript's "x = control.GetVersion").
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;

    if (id == DISPID_ABOUTBOX) {
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        show_about_box();
        if (result) VariantInit(result);
        return S_OK;
    }

    const Method *method = find_method(static_cast<std::int32_t>(id));
    if (method == nullptr) return DISP_E_MEMBERNOTFOUND;

    InvokeArguments arguments;
    const HRESULT converted = arguments.convert(*method, *params, locale, argument_error);
    if (FAILED(converted)) return converted;
    const std::optional<MethodResult> outcome = method->invoke(arguments.arguments());
    if (!outcome) return DISP_E_TYPEMISMATCH; // the conversion gives every declared type
    arguments.write_back();

    if (result) {
        VariantInit(result);
        if (outcome->type == ResultType::Float) {
            result->vt = VT_R4;
            result->fltVal = outcome->version;
        } else {
            result->vt = VT_I2;
            result->iVal = outcome->code;
        }
    }
    return S_OK;
}

} // namespace quelvar::com

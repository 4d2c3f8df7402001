// The dispatch interface as automation clients see it: the type library
// against the control's dispatch table, names, the standard errors, and
// by-reference outputs in every form a client may pass them.
#include <gtest/gtest.h>

#include <string>

#include "container/test_support.h"
#include "control/core/dispatch_table.h"

namespace container {
namespace {

using quelvar::ArgType;

// A parameter's or result's type as the type library declares it, in the
// words of the IDL: "short", "long*", "BSTR*", ...
std::wstring declared(const TYPEDESC &desc) {
    if (desc.vt == VT_PTR) return declared(*desc.lptdesc) + L"*";
    switch (desc.vt) {
    case VT_I2: return L"short";
    case VT_I4: return L"long";
    case VT_R4: return L"float";
    case VT_BSTR: return L"BSTR";
    case VT_VOID: return L"void";
    default: return L"vt " + std::to_wstring(desc.vt);
    }
}

// The IDL words for each argument type of the dispatch table.
std::wstring idl_word(ArgType type) {
    switch (type) {
    case ArgType::Short: return L"short";
    case ArgType::Long: return L"long";
    case ArgType::Float: return L"float";
    case ArgType::Bstr: return L"BSTR";
    case ArgType::ShortRef: return L"short*";
    case ArgType::LongRef: return L"long*";
    case ArgType::FloatRef: return L"float*";
    case ArgType::BstrRef: return L"BSTR*";
    }
    return L"unknown";
}

// A member of the dispatch interface as the IDL writes it.
std::wstring signature(ITypeInfo *info, const FUNCDESC &function) {
    BSTR names[16] = {};
    UINT count = 0;
    info->GetNames(function.memid, names, 16, &count);
    std::wstring text = declared(function.elemdescFunc.tdesc) + L" " + (names[0] ? names[0] : L"") + L"(";
    for (SHORT p = 0; p < function.cParams; ++p) {
        if (p) text += L", ";
        text += declared(function.lprgelemdescParam[p].tdesc) + L" " + (p + 1u < count ? names[p + 1] : L"?");
    }
    for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
    return text + L")";
}

std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

std::wstring documentation(ITypeInfo *info, MEMBERID id = MEMBERID_NIL) {
    BSTR doc = nullptr;
    info->GetDocumentation(id, nullptr, &doc, nullptr, nullptr);
    std::wstring text = doc ? doc : L"";
    SysFreeString(doc);
    return text;
}

TEST(TypeLibrary, DescribesTheLibraryItsInterfacesAndTheControlClass) {
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_QuelvarLib, 1, 0, 0x0409, library.put()), S_OK);
    TLIBATTR *attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->lcid, 0x0409u);
    EXPECT_TRUE(attributes->wLibFlags & LIBFLAG_FCONTROL);
    library->ReleaseTLibAttr(attributes);
    BSTR name = nullptr, doc = nullptr, help_file = nullptr;
    ASSERT_EQ(library->GetDocumentation(-1, &name, &doc, nullptr, &help_file), S_OK);
    EXPECT_STREQ(name, L"QuelvarLib");
    EXPECT_STREQ(doc, L"Quelvar ActiveX Control module");
    EXPECT_NE(std::wstring(help_file ? help_file : L"").find(L"Quelvar.hlp"), std::wstring::npos);
    SysFreeString(name), SysFreeString(doc), SysFreeString(help_file);
    EXPECT_EQ(library->GetTypeInfoCount(), 3u);

    ComPtr<ITypeInfo> events;
    ASSERT_EQ(library->GetTypeInfoOfGuid(DIID__DQuelvarEvents, events.put()), S_OK);
    TYPEATTR *type = nullptr;
    ASSERT_EQ(events->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->typekind, TKIND_DISPATCH);
    EXPECT_EQ(type->cFuncs, 0);
    events->ReleaseTypeAttr(type);
    EXPECT_EQ(documentation(events.get()), L"Event interface for Quelvar Control");

    ComPtr<ITypeInfo> control;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_Quelvar, control.put()), S_OK);
    ASSERT_EQ(control->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->typekind, TKIND_COCLASS);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FCONTROL);
    ASSERT_EQ(type->cImplTypes, 2);
    control->ReleaseTypeAttr(type);
    EXPECT_EQ(documentation(control.get()), L"Quelvar Control");
    const struct {
        const IID *iid;
        INT flags;
    } implemented[] = {{&DIID__DQuelvar, IMPLTYPEFLAG_FDEFAULT},
                       {&DIID__DQuelvarEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        HREFTYPE reference = 0;
        ComPtr<ITypeInfo> interface_info;
        ASSERT_EQ(control->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, implemented[i].flags);
        ASSERT_EQ(control->GetRefTypeOfImplType(i, &reference), S_OK);
        ASSERT_EQ(control->GetRefTypeInfo(reference, interface_info.put()), S_OK);
        ASSERT_EQ(interface_info->GetTypeAttr(&type), S_OK);
        EXPECT_TRUE(IsEqualIID(type->guid, *implemented[i].iid));
        interface_info->ReleaseTypeAttr(type);
    }
}

TEST(TypeLibrary, DispatchInterfaceMatchesTheDispatchTable) {
    ComPtr<IDispatch> control = create_registered_control();
    ASSERT_TRUE(control);
    UINT count = 0;
    ASSERT_EQ(control->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(control->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()), S_OK);
    TYPEATTR *type = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
    EXPECT_TRUE(IsEqualIID(type->guid, DIID__DQuelvar));
    EXPECT_EQ(type->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FHIDDEN);
    EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
    const UINT functions = type->cFuncs;
    info->ReleaseTypeAttr(type);
    EXPECT_EQ(documentation(info.get()), L"Dispatch interface for Quelvar Control");
    ASSERT_EQ(functions, 69u); // 68 methods and AboutBox

    unsigned matched = 0;
    for (UINT f = 0; f < functions; ++f) {
        FUNCDESC *function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(f, &function), S_OK);
        BSTR names[16] = {};
        UINT name_count = 0;
        info->GetNames(function->memid, names, 16, &name_count);
        const std::wstring name = names[0] ? names[0] : L"";
        if (function->memid == DISPID_ABOUTBOX) {
            EXPECT_EQ(name, L"AboutBox");
            EXPECT_EQ(function->cParams, 0);
            EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_VOID);
            ++matched;
        } else {
            const quelvar::Method *method = quelvar::find_method(static_cast<std::int32_t>(function->memid));
            ASSERT_NE(method, nullptr) << "member " << function->memid;
            SCOPED_TRACE(std::string(method->name));
            EXPECT_EQ(name, wide(method->name));
            EXPECT_EQ(function->elemdescFunc.tdesc.vt,
                      method->result == quelvar::ResultType::Float ? VT_R4 : VT_I2);
            ASSERT_EQ(static_cast<std::size_t>(function->cParams), method->param_types.size());
            ASSERT_EQ(name_count, method->param_types.size() + 1);
            for (std::size_t p = 0; p < method->param_types.size(); ++p) {
                EXPECT_EQ(std::wstring(names[p + 1]), wide(method->param_names[p]));
                EXPECT_EQ(declared(function->lprgelemdescParam[p].tdesc), idl_word(method->param_types[p]))
                    << method->param_names[p];
            }
            ++matched;
        }
        for (UINT n = 0; n < name_count; ++n) SysFreeString(names[n]);
        info->ReleaseFuncDesc(function);
    }
    EXPECT_EQ(matched, 69u);
}

TEST(TypeLibrary, DeclaresTheMembersAsTheInterfaceDescriptionWritesThem) {
    ComPtr<IDispatch> control = create_registered_control();
    ASSERT_TRUE(control);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(control->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()), S_OK);
    // Every type an argument takes, by value and by reference.
    const struct {
        MEMBERID id;
        const wchar_t *signature;
    } known[] = {
        {1, L"float GetVersion()"},
        {9, L"short SDOReadData(short BoardNo, short Port, short NodeID, short Index, short SubIndex, BSTR* RData, "
            L"short* RSize, short Block)"},
        {12, L"short SDOWriteData(short BoardNo, short Port, short NodeID, short Index, short SubIndex, long DataSize, "
             L"BSTR* RData, BSTR SData, short Block)"},
        {32, L"short GetPDOFloat(short BoardNo, short Port, long COBID, float* Data_0, float* Data_1)"},
        {40, L"short SetPDOFloat(short BoardNo, short Port, long COBID, short DLen, float Data_0, float Data_1)"},
        {42, L"short MappingPDO(short BoardNo, short Port, short NodeID, short RxTxType, long COBID, short Channel, "
             L"long* MappingObject)"},
        {DISPID_ABOUTBOX, L"void AboutBox()"},
    };
    TYPEATTR *type = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
    const UINT functions = type->cFuncs;
    info->ReleaseTypeAttr(type);
    for (const auto &member : known) {
        SCOPED_TRACE(member.id);
        bool found = false;
        for (UINT f = 0; f < functions && !found; ++f) {
            FUNCDESC *function = nullptr;
            ASSERT_EQ(info->GetFuncDesc(f, &function), S_OK);
            if (function->memid == member.id) {
                found = true;
                EXPECT_EQ(signature(info.get(), *function), member.signature);
            }
            info->ReleaseFuncDesc(function);
        }
        EXPECT_TRUE(found);
    }
}

TEST(Dispatch, FindsNamesWithoutRegardToCase) {
    ComPtr<IDispatch> control = create_registered_control();
    ASSERT_TRUE(control);
    for (const quelvar::Method &method : quelvar::dispatch_methods()) {
        std::wstring upper = wide(method.name);
        for (wchar_t &c : upper) c = static_cast<wchar_t>(towupper(c));
        EXPECT_EQ(id_of(control.get(), upper.c_str()), method.dispid) << method.name;
    }
    EXPECT_EQ(id_of(control.get(), L"sdoreaddata"), 9);
    EXPECT_EQ(id_of(control.get(), L"aboutbox"), DISPID_ABOUTBOX);

    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Frobnicate")};
    DISPID id = 0;
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // Parameter names give their positions.
    LPOLESTR with_parameters[] = {const_cast<LPOLESTR>(L"SDOReadData"), const_cast<LPOLESTR>(L"rdata"),
                                  const_cast<LPOLESTR>(L"BLOCK"), const_cast<LPOLESTR>(L"NoSuch")};
    DISPID ids[4] = {};
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, with_parameters, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 9);
    EXPECT_EQ(ids[1], 5);
    EXPECT_EQ(ids[2], 7);
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, with_parameters, 4, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[3], DISPID_UNKNOWN);
    EXPECT_EQ(control->GetIDsOfNames(IID_IDispatch, unknown, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST(Dispatch, ReportsTheStandardErrors) {
    ComPtr<IDispatch> control = create_registered_control();
    ASSERT_TRUE(control);
    long wrong_reference = 0;
    VARIANT long_reference;
    VariantInit(&long_reference);
    long_reference.vt = VT_BYREF | VT_I4;
    long_reference.plVal = &wrong_reference;

    const struct Case {
        const char *what;
        DISPID id;
        std::vector<VARIANT> arguments;
        WORD flags;
        HRESULT expected;
        UINT argument_error; // ~0u: not set
    } cases[] = {
        {"too few", 2, {}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, ~0u},
        {"too many", 2, {short_value(0), short_value(1)}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, ~0u},
        {"text for short", 2, {text_value(L"abc")}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
        {"too large for short", 2, {long_value(70000)}, DISPATCH_METHOD, DISP_E_OVERFLOW, 0},
        {"second of two", 4, {short_value(0), text_value(L"x")}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
        {"first of two", 4, {text_value(L"x"), short_value(1)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 1},
        {"long* for short*", 15, {short_value(0), short_value(1), short_value(5), long_reference}, DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH, 0},
        {"no such member", 69, {}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, ~0u},
        {"member 0", 0, {}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, ~0u},
        {"property put", 2, {short_value(0)}, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND, ~0u},
        {"AboutBox with an argument", DISPID_ABOUTBOX, {short_value(0)}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, ~0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InvokeResult result = invoke(control.get(), c.id, c.arguments, c.flags);
        EXPECT_EQ(result.status, c.expected);
        EXPECT_EQ(result.value.vt, VT_EMPTY);
        if (c.argument_error != ~0u) {
            EXPECT_EQ(result.argument_error, c.argument_error);
        }
    }

    // A named argument for no parameter; another interface.
    VARIANT board = short_value(0);
    DISPID named = 1; // ActiveBoard has one parameter, at position 0
    DISPPARAMS params{&board, &named, 1, 1};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(control->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(control->Invoke(2, IID_IDispatch, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST(Dispatch, ConvertsValuesAndTakesNamedArguments) {
    ComPtr<IDispatch> control = create_registered_control();
    ASSERT_TRUE(control);
    InvokeResult version = invoke(control.get(), 1, {}, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    ASSERT_EQ(version.status, S_OK);
    EXPECT_EQ(version.value.vt, VT_R4);
    EXPECT_FLOAT_EQ(version.value.fltVal, 1.2f);

    // Text and doubles that convert, as scripts pass them.
    InvokeResult active = invoke(control.get(), 2, {text_value(L"0")});
    ASSERT_EQ(active.status, S_OK);
    EXPECT_EQ(active.value.vt, VT_I2);
    EXPECT_EQ(active.value.iVal, 0);
    VARIANT real;
    VariantInit(&real);
    real.vt = VT_R8;
    real.dblVal = 1.0;
    EXPECT_EQ(invoke(control.get(), 4, {short_value(0), real}).value.iVal, 0);

    // InitPort(Port:=1, BoardNo:=0), named in reverse order.
    VARIANT arguments[] = {short_value(0), short_value(1)}; // DISPPARAMS order: BoardNo, Port
    DISPID names[] = {0, 1};
    DISPPARAMS params{arguments, names, 2, 2};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(control->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 0);
}

class ByReference : public ::testing::Test {
protected:
    void SetUp() override {
        control_ = create_registered_control();
        ASSERT_TRUE(control_);
        SimulatedNetwork network = simulated_network();
        ASSERT_TRUE(network.bound());
        network.reset();
        ASSERT_NE(network.add_device(network.port_bus(0, 1), 5, nullptr), 0u);
        ASSERT_EQ(call(2, {short_value(0)}), 0);
        ASSERT_EQ(call(4, {short_value(0), short_value(1)}), 0);
        ASSERT_EQ(call(5, {short_value(0), short_value(1), text_value(L"00000000"), text_value(L"FFFFFFFF"),
                           short_value(8), short_value(500)}),
                  0);
        ASSERT_EQ(call(7, {short_value(0), short_value(1), short_value(5)}), 0);
    }
    void TearDown() override {
        if (control_) {
            call(6, {short_value(0), short_value(1)});
            call(3, {short_value(0)});
        }
    }
    short call(DISPID id, std::vector<VARIANT> arguments) {
        InvokeResult result = invoke(control_.get(), id, std::move(arguments));
        EXPECT_EQ(result.status, S_OK);
        EXPECT_EQ(result.value.vt, VT_I2);
        return result.value.iVal;
    }
    std::vector<VARIANT> node_state(VARIANT state) {
        return {short_value(0), short_value(1), short_value(5), state};
    }
    ComPtr<IDispatch> control_;
};

TEST_F(ByReference, NMTGetStateWritesEveryFormOfVariable) {
    short typed = 0;
    VARIANT typed_reference;
    VariantInit(&typed_reference);
    typed_reference.vt = VT_BYREF | VT_I2;
    typed_reference.piVal = &typed;
    EXPECT_EQ(call(15, node_state(typed_reference)), 0);
    EXPECT_EQ(typed, 0x7F); // pre-operational after boot-up

    // What VBScript passes: a VARIANT by reference, holding anything.
    const char *kinds[] = {"empty", "short", "long", "text"};
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kinds[kind]);
        Variant held;
        if (kind == 1) held.vt = VT_I2, held.iVal = 5;
        if (kind == 2) held.vt = VT_I4, held.lVal = 1;
        if (kind == 3) held.vt = VT_BSTR, held.bstrVal = SysAllocString(L"12");
        EXPECT_EQ(call(15, node_state(variant_reference(&held))), 0);
        EXPECT_EQ(held.vt, VT_I2);
        EXPECT_EQ(held.iVal, 0x7F);
    }

    // A value (JScript passes nothing by reference): the call runs.
    EXPECT_EQ(call(15, node_state(short_value(0))), 0);
}

TEST_F(ByReference, StringAndNumberOutputsOfAnSdoRead) {
    Variant text, size;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"old");
    EXPECT_EQ(call(9, {short_value(0), short_value(1), short_value(5), short_value(0x1000), short_value(0),
                       variant_reference(&text), variant_reference(&size), short_value(0)}),
              0);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_STREQ(text.bstrVal, L"00585084300100091010F00"); // 0x1000 = 0x000F0191
    EXPECT_EQ(size.vt, VT_I2);
    EXPECT_EQ(size.iVal, 4);

    Variant device_type;
    EXPECT_EQ(call(49, {short_value(0), short_value(1), short_value(5), short_value(0x1000), short_value(0),
                        variant_reference(&device_type)}),
              0);
    EXPECT_EQ(device_type.vt, VT_I4);
    EXPECT_EQ(device_type.lVal, 0x000F0191);
}

TEST_F(ByReference, FailedCallsLeaveTheCallersVariablesAsTheyWere) {
    // Node 9 is not on the network: 55, nothing written.
    Variant value;
    value.vt = VT_I4;
    value.lVal = 99;
    EXPECT_EQ(call(29, {short_value(0), short_value(1), short_value(9), short_value(1), variant_reference(&value)}),
              55);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 99);

    Variant kept;
    kept.vt = VT_BSTR;
    kept.bstrVal = SysAllocString(L"keep");
    EXPECT_EQ(call(12, {short_value(0), short_value(1), short_value(9), short_value(0x2000), short_value(0),
                        long_value(2), variant_reference(&kept), text_value(L"0102"), short_value(0)}),
              55);
    ASSERT_EQ(kept.vt, VT_BSTR);
    EXPECT_STREQ(kept.bstrVal, L"keep");
}

} // namespace
} // namespace container

// Helpers of the control's test container: creating the control, calling
// its dispatch interface with hand-made arguments, and the simulated
// network of this process.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/com/com_ptr.h"

extern "C" {
extern const IID LIBID_QuelvarLib;
extern const IID DIID__DQuelvar;
extern const IID DIID__DQuelvarEvents;
extern const CLSID CLSID_Quelvar;
}

namespace container {

using quelvar::com::ComPtr;

// {8F3B70CB-26CA-4E8A-B1F7-EEEA560BB780}
inline constexpr CLSID kPropertyPageClsid = {0x8f3b70cb, 0x26ca, 0x4e8a,
                                             {0xb1, 0xf7, 0xee, 0xea, 0x56, 0x0b, 0xb7, 0x80}};

// Creates the control through the registry (CLSID from the ProgID).
ComPtr<IDispatch> create_registered_control();

// Creates the control straight from Quelvar.ocx in the program's folder,
// without the registry.
ComPtr<IDispatch> create_control_from_module();

// A VARIANT that clears itself.
struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant &) = delete;
    Variant &operator=(const Variant &) = delete;
};

inline VARIANT short_value(short value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}
inline VARIANT long_value(long value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}
inline VARIANT text_value(const wchar_t *text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}
inline VARIANT variant_reference(VARIANT *target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = target;
    return v;
}

struct InvokeResult {
    HRESULT status = E_FAIL;
    VARIANT value{}; // VT_EMPTY unless the call succeeded
    UINT argument_error = ~0u;
};

// Invokes `id` with `arguments` in declaration order (reversed here into
// DISPPARAMS order); clears by-value arguments afterwards, not the
// variables references point at.
InvokeResult invoke(IDispatch *control, DISPID id, std::vector<VARIANT> arguments, WORD flags = DISPATCH_METHOD);

// The DISPID of a method name.
DISPID id_of(IDispatch *control, const wchar_t *name);

// The simulated network of this process, bound by name from Zandrel.dll once
// the control has loaded it.
struct SimulatedNetwork {
    void (*reset)() = nullptr;
    std::uint8_t (*port_bus)(std::uint8_t board, std::uint8_t port) = nullptr;
    std::uint32_t (*add_device)(std::uint8_t bus, std::uint8_t node, const void *options) = nullptr;
    bool bound() const { return reset && port_bus && add_device; }
};
SimulatedNetwork simulated_network();

// Pixel colour (COLORREF) of a 32-bit top-down DIB section.
struct Canvas {
    Canvas(int width, int height, COLORREF fill);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    COLORREF at(int x, int y) const;
    HDC dc = nullptr;
    int width, height;

private:
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    const std::uint32_t *bits_ = nullptr;
};

std::string narrow(const std::wstring &text);

} // namespace container

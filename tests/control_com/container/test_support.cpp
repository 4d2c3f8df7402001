#include "container/test_support.h"

#include <algorithm>

namespace container {

ComPtr<IDispatch> create_registered_control() {
    CLSID clsid{};
    ComPtr<IDispatch> control;
    if (FAILED(CLSIDFromProgID(L"Quelvar.QuelvarCtrl.1", &clsid))) return control;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.put_void());
    return control;
}

ComPtr<IDispatch> create_control_from_module() {
    ComPtr<IDispatch> control;
    HMODULE module = LoadLibraryW(L"Quelvar.ocx");
    if (module == nullptr) return control;
    auto get_class_object =
        reinterpret_cast<HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **)>(
            reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    if (get_class_object == nullptr ||
        FAILED(get_class_object(CLSID_Quelvar, IID_IClassFactory, factory.put_void()))) {
        return control;
    }
    factory->CreateInstance(nullptr, IID_IDispatch, control.put_void());
    return control;
}

InvokeResult invoke(IDispatch *control, DISPID id, std::vector<VARIANT> arguments, WORD flags) {
    std::reverse(arguments.begin(), arguments.end());
    DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    InvokeResult result;
    VariantInit(&result.value);
    result.status = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result.value, nullptr,
                                    &result.argument_error);
    for (VARIANT &argument : arguments) {
        if ((argument.vt & VT_BYREF) == 0) VariantClear(&argument);
    }
    return result;
}

DISPID id_of(IDispatch *control, const wchar_t *name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

SimulatedNetwork simulated_network() {
    SimulatedNetwork network;
    HMODULE driver = GetModuleHandleW(L"Zandrel.dll");
    if (driver == nullptr) return network;
    const auto find = [driver](const char *name) { return reinterpret_cast<void *>(GetProcAddress(driver, name)); };
    network.reset = reinterpret_cast<decltype(network.reset)>(find("ZSim_Reset"));
    network.port_bus = reinterpret_cast<decltype(network.port_bus)>(find("ZSim_PortBus"));
    network.add_device = reinterpret_cast<decltype(network.add_device)>(find("ZSim_AddDevice"));
    return network;
}

Canvas::Canvas(int width_, int height_, COLORREF fill) : width(width_), height(height_) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    dc = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<const std::uint32_t *>(bits);
    previous_ = SelectObject(dc, bitmap_);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    GdiFlush();
}

Canvas::~Canvas() {
    SelectObject(dc, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc);
}

COLORREF Canvas::at(int x, int y) const {
    GdiFlush();
    const std::uint32_t pixel = bits_[y * width + x]; // 0x00RRGGBB
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

std::string narrow(const std::wstring &text) {
    std::string result;
    for (wchar_t c : text) result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

} // namespace container

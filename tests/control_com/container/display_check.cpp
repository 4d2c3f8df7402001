// The control's windows on a display, as a user meets them (run under Xvfb
// by run_com_test.sh): the About box, the property page frame that the
// properties verb opens, and the control active in place on a form.
//
//   quelvar_display_check.exe SIGNAL_FOLDER
//   quelvar_display_check.exe SIGNAL_FOLDER without-library
//
// For each window it checks what the window shows, writes NAME.ready into
// SIGNAL_FOLDER, waits for NAME.taken (the runner's screenshot) and closes
// the window the way a user would (OK). Exit code 0 when every check held.
// With "without-library" (run beside a control without the master library)
// it sees the binding step's two messages and then the About box.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "container/test_support.h"

namespace container {
namespace {

int failures = 0;
std::wstring signal_folder;

void check(bool condition, const char *what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    std::fflush(stdout);
    failures += condition ? 0 : 1;
}

std::wstring text_of(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::wstring class_of(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

BOOL CALLBACK collect_child(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND> *>(list)->push_back(child);
    return TRUE;
}

// Every window below `parent` (all levels).
std::vector<HWND> descendants(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(parent, collect_child, reinterpret_cast<LPARAM>(&found));
    return found;
}

struct Search {
    const std::function<bool(HWND)> *accept;
    HWND found;
};

BOOL CALLBACK consider_window(HWND window, LPARAM data) {
    auto *search = reinterpret_cast<Search *>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window) && (*search->accept)(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of this process that `accept` takes.
HWND wait_for_window(const std::function<bool(HWND)> &accept) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        Search search{&accept, nullptr};
        EnumWindows(consider_window, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// Lets the runner take its screenshot of `window`; true when it did. The
// ready file tells the window's place on the screen: "left top width height".
bool screenshot(const wchar_t *name, HWND window) {
    const std::wstring ready = signal_folder + L"\\" + name + L".ready";
    const std::wstring taken = signal_folder + L"\\" + name + L".taken";
    RECT place{};
    GetWindowRect(window, &place);
    char text[64] = {};
    const int length = std::snprintf(text, sizeof text, "%ld %ld %ld %ld\n", place.left, place.top,
                                     place.right - place.left, place.bottom - place.top);
    HANDLE file = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (GetFileAttributesW(taken.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void press(HWND dialog, int button) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }

// A message box with the caption "Error" whose text is `text`.
HWND wait_for_error_box(const wchar_t *text) {
    return wait_for_window([text](HWND w) {
        if (text_of(w) != L"Error") return false;
        for (HWND child : descendants(w)) {
            if (text_of(child) == text) return true;
        }
        return false;
    });
}

// Creating the control without the master library shows two messages, one
// after the other; the creation returns when the user has closed both.
ComPtr<IDispatch> control_without_library() {
    std::thread user([] {
        HWND first = wait_for_error_box(L"API_CANopenDllHandle");
        check(first != nullptr, "the binding step names the missing library");
        if (!first) return;
        check(screenshot(L"binding_error", first), "screenshot of the first message");
        press(first, IDOK);
        HWND second = wait_for_error_box(L"Tarnvik.dll is old version or damaged!");
        check(second != nullptr, "then says the library is old or damaged");
        if (!second) return;
        check(screenshot(L"binding_error_second", second), "screenshot of the second message");
        press(second, IDOK);
    });
    ComPtr<IDispatch> control = create_control_from_module();
    user.join();
    check(static_cast<bool>(control), "the control is created all the same");
    return control;
}

void about_box(IDispatch *control, const wchar_t *screenshot_name) {
    std::atomic<bool> closed_by_user{false};
    std::thread user([&closed_by_user, screenshot_name] {
        HWND box = wait_for_window([](HWND w) { return text_of(w) == L"About Quelvar Control"; });
        check(box != nullptr, "AboutBox shows \"About Quelvar Control\"");
        if (!box) return;
        bool version = false, second_line = false, icon = false;
        HWND ok = nullptr;
        for (HWND child : descendants(box)) {
            const std::wstring text = text_of(child);
            version = version || text == L"Quelvar Control, Version 1.0";
            second_line = second_line || text == L"CANopen master services for forms and scripts";
            icon = icon || (class_of(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_ICON));
            if (GetDlgCtrlID(child) == IDOK) ok = child;
        }
        check(version, "the About box names the version");
        check(second_line, "the About box has its second line");
        check(icon, "the About box shows the icon");
        check(ok != nullptr && text_of(ok) == L"OK" && (GetWindowLongW(ok, GWL_STYLE) & BS_DEFPUSHBUTTON),
              "the About box has the default button OK");
        RECT units{0, 0, 260, 55}, frame{}, client{};
        MapDialogRect(box, &units);
        GetClientRect(box, &client);
        GetWindowRect(box, &frame);
        check(client.right == units.right && client.bottom == units.bottom, "the About box is 260 x 55 dialog units");
        check(screenshot(screenshot_name, box), "screenshot of the About box");
        closed_by_user = true;
        press(box, IDOK);
    });
    const InvokeResult result = invoke(control, DISPID_ABOUTBOX, {});
    user.join();
    check(result.status == S_OK && closed_by_user, "AboutBox returns when OK closes the box");
}

void property_page(IDispatch *control) {
    ComPtr<IOleObject> object;
    control->QueryInterface(IID_IOleObject, object.put_void());
    std::thread user([] {
        HWND frame = wait_for_window([](HWND w) {
            for (HWND child : descendants(w)) {
                if (class_of(child) == WC_TABCONTROLW) return true;
            }
            return false;
        });
        check(frame != nullptr, "the properties verb opens a property frame");
        if (!frame) return;
        HWND tabs = nullptr, apply = nullptr;
        bool placeholder = false;
        for (HWND child : descendants(frame)) {
            if (class_of(child) == WC_TABCONTROLW) tabs = child;
            if (text_of(child).find(L"TODO: Place controls to manipulate properties of Quelvar Control on this "
                                    L"dialog.") == 0) {
                placeholder = IsWindowVisible(child);
            }
            if (text_of(child) == L"&Apply" || text_of(child) == L"Apply") apply = child;
        }
        check(tabs && SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) == 1, "the frame has one tab");
        wchar_t caption[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = caption;
        item.cchTextMax = 64;
        if (tabs) SendMessageW(tabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        check(std::wstring(caption) == L"General", "the tab is \"General\"");
        check(placeholder, "the page shows its placeholder text");
        check(apply == nullptr || !IsWindowEnabled(apply), "nothing to apply");
        check(screenshot(L"property_page", frame), "screenshot of the property page");
        press(frame, IDOK);
    });
    const HRESULT shown = object->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr);
    user.join();
    check(shown == S_OK, "the properties verb returns S_OK when the frame is closed");
}

// A form with one site, as a form designer would place the control.
class Site final : public IOleClientSite, public IOleInPlaceSite {
public:
    explicit Site(HWND form) : form_(form) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
            *object = static_cast<IOleClientSite *>(this);
        } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
            *object = static_cast<IOleInPlaceSite *>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker **moniker) override {
        *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer **container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND *window) override {
        *window = form_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
        active = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame **frame, IOleInPlaceUIWindow **document,
                                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
        *frame = nullptr;
        *document = nullptr;
        *position = place;
        *clip = place;
        info->fMDIApp = FALSE;
        info->hwndFrame = form_;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
        active = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    RECT place{};
    bool active = false;

private:
    HWND form_;
};

void pump_messages(int milliseconds) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
}

void on_a_form(IDispatch *control) {
    WNDCLASSW form_class{};
    form_class.lpfnWndProc = DefWindowProcW;
    form_class.hInstance = GetModuleHandleW(nullptr);
    form_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form_class.lpszClassName = L"QuelvarTestForm";
    RegisterClassW(&form_class);
    HWND form = CreateWindowExW(0, L"QuelvarTestForm", L"A form with the Quelvar control",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320, 200, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    check(form != nullptr, "a form window");
    if (!form) return;

    ComPtr<IOleObject> object;
    control->QueryInterface(IID_IOleObject, object.put_void());
    Site site(form);
    object->SetClientSite(&site);
    SIZEL asked{5000, 2000}, extent{};
    object->SetExtent(DVASPECT_CONTENT, &asked);
    object->GetExtent(DVASPECT_CONTENT, &extent);
    HDC screen = GetDC(form);
    const int width = MulDiv(extent.cx, GetDeviceCaps(screen, LOGPIXELSX), 2540);
    const int height = MulDiv(extent.cy, GetDeviceCaps(screen, LOGPIXELSY), 2540);
    ReleaseDC(form, screen);
    site.place = RECT{24, 24, 24 + width, 24 + height};
    check(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, form, &site.place) == S_OK && site.active,
          "the control activates in place");
    ComPtr<IOleInPlaceObject> in_place;
    control->QueryInterface(IID_IOleInPlaceObject, in_place.put_void());
    HWND window = nullptr;
    in_place->GetWindow(&window);
    RECT client{};
    if (window) GetClientRect(window, &client);
    check(window && IsWindowVisible(window) && GetParent(window) == form, "its window is a visible child");
    check(client.right == width && client.bottom == height && width >= 48 && width <= 50,
          "its window has the fixed extent (about 49 pixels at 96 dots per inch)");
    pump_messages(300);
    check(screenshot(L"form", form), "screenshot of the form");
    in_place->InPlaceDeactivate();
    check(!site.active && !IsWindow(window), "in-place deactivation removes the window");
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    DestroyWindow(form);
}

} // namespace
} // namespace container

int main(int argc, char **argv) {
    using namespace container;
    if (argc < 2) {
        std::printf("usage: quelvar_display_check SIGNAL_FOLDER\n");
        return 2;
    }
    wchar_t folder[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, folder, MAX_PATH);
    signal_folder = folder;
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    if (argc > 2 && std::string(argv[2]) == "without-library") {
        ComPtr<IDispatch> control = control_without_library();
        if (control) about_box(control.get(), L"about_box_without_library");
    } else {
        ComPtr<IDispatch> control = create_registered_control();
        check(static_cast<bool>(control), "the control is created by its ProgID");
        if (control) {
            about_box(control.get(), L"about_box");
            property_page(control.get());
            on_a_form(control.get());
        }
    }
    OleUninitialize();
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}

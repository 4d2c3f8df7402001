#include "control/com/control_window.h"

#include "control/com/module.h"
#include "control/com/picture.h"

namespace quelvar::com {
namespace {

constexpr const wchar_t *kClassName = L"QuelvarControlWindow";

LRESULT CALLBACK control_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT bounds;
        GetClientRect(window, &bounds);
        draw_picture(dc, bounds);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool class_registered() {
    WNDCLASSW existing;
    if (GetClassInfoW(module_instance(), kClassName, &existing)) return true;
    WNDCLASSW window_class = {};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = control_window_procedure;
    window_class.hInstance = module_instance();
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kClassName;
    return RegisterClassW(&window_class) != 0;
}

} // namespace

HWND create_control_window(HWND parent, const RECT &position) {
    if (!class_registered()) return nullptr;
    return CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, position.left, position.top,
                           position.right - position.left, position.bottom - position.top, parent, nullptr,
                           module_instance(), nullptr);
}

void unregister_control_window_class() { UnregisterClassW(kClassName, module_instance()); }

} // namespace quelvar::com

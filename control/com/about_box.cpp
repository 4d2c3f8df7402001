#include "control/com/about_box.h"

#include <windows.h>

#include "control/com/module.h"
#include "control/com/resource_ids.h"

namespace quelvar::com {
namespace {

INT_PTR CALLBACK about_box_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

} // namespace

void show_about_box() {
    DialogBoxParamW(module_instance(), MAKEINTRESOURCEW(IDD_ABOUT_BOX), nullptr, about_box_procedure, 0);
}

} // namespace quelvar::com

// The control's window while it is active in place: a child window of the
// container that shows the control's picture.
//
// Threads: the thread of the control's apartment.
#pragma once

#include <windows.h>

namespace quelvar::com {

// Creates the window as a child of `parent` at `position` (parent client
// coordinates), visible. Null when it cannot be made (e.g. no display).
HWND create_control_window(HWND parent, const RECT &position);

// Called when the module is unloaded.
void unregister_control_window_class();

} // namespace quelvar::com

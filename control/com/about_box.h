// The About box: dialog 1, modal, owned by no window. It does not touch the
// master library, so it also works when the binding failed.
//
// Threads: the calling thread runs the dialog (apartment of the control).
#pragma once

namespace quelvar::com {

// Shows the About box and returns when it is closed (OK or the system
// menu's close); returns at once when no window can be shown.
void show_about_box();

} // namespace quelvar::com

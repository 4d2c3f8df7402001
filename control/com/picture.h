// The picture the control shows: bitmap 202 copied unscaled to the top-left
// corner of the bounds, then a three-dimensional frame exactly on the
// bounds (RGB(168, 168, 168) top and left, white bottom and right) and a
// sunken edge on all four sides.
//
// Threads: any thread (GDI on the caller's device context).
#pragma once

#include <windows.h>

namespace quelvar::com {

// Draws into `dc` within `bounds` (logical coordinates). Draws nothing when
// the bitmap cannot be loaded.
void draw_picture(HDC dc, const RECT &bounds);

} // namespace quelvar::com

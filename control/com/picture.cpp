#include "control/com/picture.h"

#include "control/com/module.h"
#include "control/com/resource_ids.h"

namespace quelvar::com {
namespace {

void fill_solid(HDC dc, int x, int y, int width, int height, COLORREF colour) {
    const COLORREF previous = SetBkColor(dc, colour);
    const RECT area{x, y, x + width, y + height};
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
    SetBkColor(dc, previous);
}

// A one-pixel frame: top and left lines in one colour, bottom and right
// lines in the other.
void draw_3d_frame(HDC dc, const RECT &bounds, COLORREF top_left, COLORREF bottom_right) {
    const int x = bounds.left, y = bounds.top;
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    fill_solid(dc, x, y, width - 1, 1, top_left);
    fill_solid(dc, x, y, 1, height - 1, top_left);
    fill_solid(dc, x + width - 1, y, 1, height, bottom_right);
    fill_solid(dc, x, y + height - 1, width, 1, bottom_right);
}

} // namespace

void draw_picture(HDC dc, const RECT &bounds) {
    HBITMAP bitmap = LoadBitmapW(module_instance(), MAKEINTRESOURCEW(IDB_PICTURE));
    if (bitmap == nullptr) return;

    HDC memory = CreateCompatibleDC(dc);
    if (memory == nullptr) memory = CreateCompatibleDC(nullptr); // e.g. a metafile
    if (memory != nullptr) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(dc, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, memory, 0, 0,
               SRCCOPY);
        SelectObject(memory, previous);
    }

    draw_3d_frame(dc, bounds, RGB(168, 168, 168), RGB(255, 255, 255));
    RECT edge = bounds;
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);

    if (memory != nullptr) DeleteDC(memory);
    DeleteObject(bitmap);
}

} // namespace quelvar::com

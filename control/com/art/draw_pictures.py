#!/usr/bin/env python3
"""Draws the control's pictures and writes them as Windows bitmap and icon
files (run from this folder; the files are committed beside it):

  toolbox.bmp  bitmap 1,   16 x 15, 16 colours: one plug-in CAN board
  picture.bmp  bitmap 202, 48 x 48, 256 colours: two plug-in CAN boards above
                           the word CANopen in green
  board.bmp    bitmap 203, 43 x 39, 16 colours: one board, larger (shipped in
                           the module, drawn nowhere)
  quelvar.ico  icon 1,     32 x 32, 16 colours: two boards
"""
import struct

# The sixteen colours of a 16-colour Windows bitmap.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
       (0, 255, 255), (255, 255, 255)]
BLACK, GREEN, OLIVE, NAVY, TEAL, SILVER, GREY, LIME, YELLOW, WHITE = 0, 2, 3, 4, 6, 7, 8, 10, 11, 15

# Letters of five by seven dots (lower-case p reaches two rows further down).
GLYPHS = {
    'C': [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    'A': [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    'N': ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    'o': [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    'p': [".....", ".....", "####.", "#...#", "#...#", "#...#", "####.", "#....", "#...."],
    'e': [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    'n': [".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"],
}


class Canvas:
    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.pixels = [[background] * width for _ in range(height)]

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def box(self, x, y, width, height, colour):
        for row in range(y, y + height):
            for column in range(x, x + width):
                self.dot(column, row, colour)

    def text(self, x, y, word, colour):
        for letter in word:
            for row, line in enumerate(GLYPHS[letter]):
                for column, mark in enumerate(line):
                    if mark == '#':
                        self.dot(x + column, y + row, colour)
            x += 6


def board(canvas, x, y, width, height, pcb, gold, bracket, chip, led):
    """A plug-in card seen from the component side: the mounting bracket with
    its 9-pin connector on the left, chips, a status LED, and the gold
    contacts of the edge connector along the bottom."""
    body_height = height - 3
    canvas.box(x + 2, y, width - 2, body_height, pcb)
    canvas.box(x, y - 1, 2, body_height + 2, bracket)          # bracket
    canvas.box(x, y + 2, 2, max(2, body_height // 3), chip)     # 9-pin connector
    canvas.box(x + 4, y + 2, max(3, width // 3), max(3, body_height // 3), chip)   # controller
    canvas.box(x + width - max(3, width // 4) - 2, y + 2, max(3, width // 4), max(2, body_height // 4), chip)
    canvas.dot(x + width - 2, y + body_height - 2, led)
    for column in range(x + 5, x + width - 1):                  # edge connector
        if (column - x) % 2 == 1 and column != x + width // 2 + 1:
            canvas.box(column, y + body_height, 1, 3, gold)
        elif column != x + width // 2 + 1:
            canvas.box(column, y + body_height, 1, 1, pcb)


def write_bmp(path, canvas, palette, bits):
    """A bottom-up BITMAPINFOHEADER bitmap with `bits` bits per pixel."""
    colours = 1 << bits
    palette = (palette + [(0, 0, 0)] * colours)[:colours]
    row_bytes = ((canvas.width * bits + 31) // 32) * 4
    rows = b''.join(pack_row(canvas.pixels[y], bits, row_bytes) for y in reversed(range(canvas.height)))
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in palette)
    info = struct.pack('<IiiHHIIiiII', 40, canvas.width, canvas.height, 1, bits, 0, len(rows), 3780, 3780,
                       colours, 0)
    offset = 14 + len(info) + len(table)
    header = struct.pack('<2sIHHI', b'BM', offset + len(rows), 0, 0, offset)
    with open(path, 'wb') as out:
        out.write(header + info + table + rows)


def pack_row(pixels, bits, row_bytes):
    data = bytearray()
    if bits == 8:
        data.extend(pixels)
    else:
        for i in range(0, len(pixels), 2):
            high = pixels[i]
            low = pixels[i + 1] if i + 1 < len(pixels) else 0
            data.append((high << 4) | low)
    return bytes(data) + b'\0' * (row_bytes - len(data))


def write_ico(path, canvas, transparent):
    """A one-image 16-colour icon; pixels of colour `transparent` are see-through."""
    colour_rows = b''.join(pack_row([0 if p == transparent else p for p in canvas.pixels[y]], 4,
                                    ((canvas.width * 4 + 31) // 32) * 4)
                           for y in reversed(range(canvas.height)))
    mask_row_bytes = ((canvas.width + 31) // 32) * 4
    mask_rows = bytearray()
    for y in reversed(range(canvas.height)):
        row = bytearray(mask_row_bytes)
        for x, p in enumerate(canvas.pixels[y]):
            if p == transparent:
                row[x // 8] |= 0x80 >> (x % 8)
        mask_rows.extend(row)
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in VGA)
    info = struct.pack('<IiiHHIIiiII', 40, canvas.width, canvas.height * 2, 1, 4, 0,
                       len(colour_rows) + len(mask_rows), 0, 0, 16, 0)
    image = info + table + colour_rows + bytes(mask_rows)
    directory = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', canvas.width, canvas.height, 16, 0, 1, 4,
                                                           len(image), 6 + 16)
    with open(path, 'wb') as out:
        out.write(directory + image)


def main():
    # Bitmap 202: two boards above the word, on the silver of a form.
    palette = [(192, 192, 192), (24, 64, 150), (214, 172, 24), (150, 150, 150), (24, 24, 24), (255, 60, 40),
               (0, 150, 40), (255, 255, 255)]
    face, pcb, gold, steel, chip, led, green, white = range(8)
    picture = Canvas(48, 48, face)
    board(picture, 3, 5, 20, 24, pcb, gold, steel, chip, led)
    board(picture, 26, 5, 20, 24, pcb, gold, steel, chip, led)
    picture.text(3, 35, "CANopen", green)
    write_bmp('picture.bmp', picture, palette, 8)

    toolbox = Canvas(16, 15, SILVER)
    board(toolbox, 1, 3, 14, 10, NAVY, YELLOW, GREY, BLACK, LIME)
    write_bmp('toolbox.bmp', toolbox, VGA, 4)

    single = Canvas(43, 39, SILVER)
    board(single, 4, 5, 36, 28, NAVY, YELLOW, GREY, BLACK, LIME)
    write_bmp('board.bmp', single, VGA, 4)

    icon = Canvas(32, 32, WHITE)
    board(icon, 1, 4, 14, 20, NAVY, YELLOW, GREY, BLACK, LIME)
    board(icon, 17, 4, 14, 20, NAVY, YELLOW, GREY, BLACK, LIME)
    icon.box(2, 27, 28, 3, GREEN)
    write_ico('quelvar.ico', icon, WHITE)


if __name__ == '__main__':
    main()

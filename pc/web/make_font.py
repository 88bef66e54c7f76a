#!/usr/bin/python3
"""make_font.py GLYPHS.txt OUT.woff2: the PC's 8x16 font (as web_assets writes it) as a web font
(WOFF2: packed with Brotli, the smallest a browser takes).

Each lit pixel becomes part of a square outline, so at 16 px (or any multiple) the browser draws
the PC's glyphs pixel for pixel, while the page's text stays text. One pixel is 64 units, the em
is a cell's 16 scan lines, the baseline four lines above the bottom, every advance 8 pixels.
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

PIXEL = 64
WIDTH, HEIGHT, BELOW = 8, 16, 4


def rectangles(lines):
    """Runs of lit pixels, merged downwards where the same run repeats: (x, top_line, width, height)."""
    runs = []
    for y, bits in enumerate(lines):
        x = 0
        while x < WIDTH:
            if bits & (0x80 >> x):
                start = x
                while x < WIDTH and bits & (0x80 >> x):
                    x += 1
                runs.append((start, y, x - start))
            else:
                x += 1
    merged = []
    for start, y, width in runs:
        for i, (mx, my, mw, mh) in enumerate(merged):
            if mx == start and mw == width and my + mh == y:
                merged[i] = (mx, my, mw, mh + 1)
                break
        else:
            merged.append((start, y, width, 1))
    return merged


def glyph_of(lines):
    pen = TTGlyphPen(None)
    for x, y, w, h in rectangles(lines):
        left, right = x * PIXEL, (x + w) * PIXEL
        top = (HEIGHT - BELOW - y) * PIXEL
        bottom = top - h * PIXEL
        pen.moveTo((left, bottom))  # clockwise, as TrueType's outer contours go
        pen.lineTo((left, top))
        pen.lineTo((right, top))
        pen.lineTo((right, bottom))
        pen.closePath()
    return pen.glyph()


def main(source, target):
    cmap, glyphs = {}, {".notdef": glyph_of([0] * HEIGHT)}
    with open(source, encoding="ascii") as f:
        for code, line in enumerate(f):
            point, hexes = line.split()
            lines = [int(hexes[i:i + 2], 16) for i in range(0, 2 * HEIGHT, 2)]
            name = f"cp{code:02x}"
            glyphs[name] = glyph_of(lines)
            cmap.setdefault(int(point[2:], 16), name)
    order = list(glyphs)
    fb = FontBuilder(HEIGHT * PIXEL, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({name: (WIDTH * PIXEL, 0) for name in order})
    ascent, descent = (HEIGHT - BELOW) * PIXEL, BELOW * PIXEL
    fb.setupHorizontalHeader(ascent=ascent, descent=-descent, lineGap=0)
    fb.setupNameTable({"familyName": "dosrun PC", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ascent, sTypoDescender=-descent, sTypoLineGap=0, usWinAscent=ascent,
                usWinDescent=descent, fsSelection=0x40)
    fb.setupPost(isFixedPitch=1)
    fb.font.flavor = "woff2"
    fb.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_font.py GLYPHS.txt OUT.woff2")
    main(sys.argv[1], sys.argv[2])

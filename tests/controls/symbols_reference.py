"""Draws the point symbols from their vertex tables, written here apart from
the program, and compares them with the program's drawing.

Arguments: the program's PNG, then one "type,x,y,width,height" per symbol.
The reference fills each polygon the way a raster device does without a pen:
a pixel is inside when its centre is; a centre lying on an edge may go either
way. Prints the number of differing pixels."""
import sys

from PIL import Image


def m(size, div, below):
    return 1 if size < below else size // div


def corners(t, w, h):
    hw, hh = m(w, 2, 4), m(h, 2, 4)
    if t == 2:
        return None
    if t == 3:
        return [(0, hh), (hw, 0), (w, hh), (hw, h)]
    if t == 4:
        return [(0, h), (hw, 0), (w, h)]
    if t in (5, 6):
        sx, sy = m(w, 6, 12), m(h, 6, 12)
        if t == 5:
            return [(0, hh + sy), (0, hh - sy), (hw - sx, hh - sy), (hw - sx, 0), (hw + sx, 0),
                    (hw + sx, hh - sy), (w, hh - sy), (w, hh + sy), (hw + sx, hh + sy), (hw + sx, h),
                    (hw - sx, h), (hw - sx, hh + sy)]
        return [(0, sy), (sx, 0), (hw, hh - sy), (w - sx, 0), (w, sy), (hw + sx, hh), (w, h - sy),
                (w - sx, h), (hw, hh + sy), (sx, h), (0, h - sy), (hw - sx, hh)]
    if t == 7:
        a = max(1.0, w * 5 / 36)
        b = max(1.0, h * 0.38)
        c = max(1.0, h * 0.24)
        d = max(1.0, h * 11 / 54)
        f = max(1.0, h * 17 / 54)
        B = int(b)
        p1 = (int(hw + a), B)
        p3 = (int(w - f), int(B + c))
        p4 = (int(w - d), h)
        return [(hw, 0), p1, (w, B), p3, p4, (hw, int(h - c)), (2 * hw - p4[0], h),
                (2 * hw - p3[0], p3[1]), (0, B), (2 * hw - p1[0], B)]
    if t == 8:
        q, e, s = m(w, 4, 8), m(w, 8, 16), m(w, 16, 32)
        ey, ty = m(h, 8, 16), m(h, 16, 32)
        return [(0, hh - ty), (q + s, hh - ty), (q + e + s, 0), (w - s, 0), (w - s, hh - ty),
                (w, hh - ty), (w, h), (q + e, h), (e, h - ey - ty)]
    if t == 9:
        e, s, tt = m(w, 8, 16), m(w, 16, 32), m(h, 3, 6)
        return [(hw - e, 0), (w - s, 0), (hw, tt), (w, tt), (e + 1, h), (e - 1, h), (hw, hh), (0, hh)]
    raise ValueError(t)


def fill(pixels, size, poly):
    n = len(poly)
    for py in range(size[1]):
        yc = py + 0.5
        xs = []
        for i in range(n):
            (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % n]
            if y0 == y1:
                continue
            if (y0 <= yc < y1) or (y1 <= yc < y0):
                xs.append(x0 + (yc - y0) * (x1 - x0) / (y1 - y0))
        xs.sort()
        for k in range(0, len(xs) - 1, 2):
            for px in range(size[0]):
                if xs[k] <= px + 0.5 < xs[k + 1]:
                    pixels[px, py] = 0
        # A centre on an edge (to the device's fixed-point precision) belongs to
        # one side or the other by the device's own convention: either is right.
        for xe in xs:
            for px in range(max(0, int(xe) - 1), min(size[0], int(xe) + 2)):
                if abs(px + 0.5 - xe) < 1 / 32:
                    pixels[px, py] = 128


def main():
    drawn = Image.open(sys.argv[1]).convert("L")
    ref = Image.new("L", drawn.size, 255)
    pixels = ref.load()
    for item in sys.argv[2:]:
        t, x, y, w, h = (int(v) for v in item.split(","))
        if h < 1:
            h = w
        # Integer halves toward zero, as C does for these positive sizes.
        left, top = x - w // 2, y - h // 2
        c = corners(t, w, h)
        if c is None:
            c = [(0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1)]
        fill(pixels, drawn.size, [(left + px, top + py) for px, py in c])
    a, b = drawn.load(), pixels
    diff = sum(1 for yy in range(drawn.size[1]) for xx in range(drawn.size[0])
               if b[xx, yy] != 128 and (a[xx, yy] < 128) != (b[xx, yy] < 128))
    print(diff)
    ref.save(sys.argv[1] + ".reference.png")


if __name__ == "__main__":
    main()

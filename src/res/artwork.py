#!/usr/bin/env python3
"""Draws the runtime's bitmaps and icons: the close-button strips, the title
tab and its mask (palettized BMP, run-length coded), and the icons (PNG
images inside ICO files, 32-bit with alpha). Every shape is drawn from its
geometry, scaled to each size and smoothed by sampling each pixel 4 x 4
times, so the three sizes of a set match.

    artwork.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4

# Colours, as (red, green, blue).
WINDOW_TOP = (245, 245, 245)  # the dialog windows' top edge, behind tab and close button
TAB = (226, 229, 233)
TAB_OUTLINE = (255, 255, 255)
CROSS_GREY = (128, 128, 128)
CROSS_BLACK = (0, 0, 0)
FOCUS_GREY = (190, 190, 190)
ACCENT = (0, 103, 192)
ACCENT_DARK = (0, 78, 152)
BOX_BORDER = (122, 122, 122)
GREYED_BORDER = (190, 190, 190)
GREYED_FILL = (236, 236, 236)
GREYED_MARK = (170, 170, 170)
WHITE = (255, 255, 255)
GREEN = (16, 137, 62)
RING_GREY = (200, 203, 207)
RED = (209, 52, 56)
RED_DARK = (168, 32, 36)


# Shapes: each answers whether a point (in the image's own units, 0..1
# across the shorter side) lies inside.

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, outer, inner):
    return lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer


def segment_distance(x, y, x1, y1, x2, y2):
    dx, dy = x2 - x1, y2 - y1
    t = ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(x - (x1 + t * dx), y - (y1 + t * dy))


def stroke(points, width):
    """A polyline with round ends and joins."""
    pairs = list(zip(points, points[1:]))
    half = width / 2
    return lambda x, y: any(segment_distance(x, y, *a, *b) <= half for a, b in pairs)


def arc(cx, cy, r, width, start, end):
    """A stroked arc from angle `start` to `end` (degrees, clockwise from
    the top), with round ends."""
    half = width / 2
    ends = [(cx + r * math.sin(math.radians(a)), cy - r * math.cos(math.radians(a))) for a in (start, end)]

    def inside(x, y):
        if any(math.hypot(x - ex, y - ey) <= half for ex, ey in ends):
            return True
        if abs(math.hypot(x - cx, y - cy) - r) > half:
            return False
        angle = math.degrees(math.atan2(x - cx, -(y - cy))) % 360
        return start <= angle <= end if start <= end else angle >= start or angle <= end
    return inside


def rounded_rect(left, top, right, bottom, radius, corners=(True, True, True, True)):
    """Corners: top-left, top-right, bottom-right, bottom-left."""
    centres = ((left + radius, top + radius), (right - radius, top + radius),
               (right - radius, bottom - radius), (left + radius, bottom - radius))

    def inside(x, y):
        if not (left <= x <= right and top <= y <= bottom):
            return False
        for (cx, cy), rounded, (sx, sy) in zip(centres, corners, ((-1, -1), (1, -1), (1, 1), (-1, 1))):
            if rounded and (x - cx) * sx > 0 and (y - cy) * sy > 0:
                return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        return True
    return inside


class Canvas:
    """Premultiplied-free RGBA pixels; layers are drawn over each other."""

    def __init__(self, width, height, background=(0, 0, 0, 0)):
        self.width, self.height = width, height
        self.pixels = [list(background) for _ in range(width * height)]

    def fill(self, shape, colour, unit, alpha=1.0, offset=(0.0, 0.0)):
        """Draws `shape`, whose coordinates are in units of `unit` pixels."""
        step = 1.0 / SAMPLES
        for py in range(self.height):
            for px in range(self.width):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        x = (px + (sx + 0.5) * step - offset[0]) / unit
                        y = (py + (sy + 0.5) * step - offset[1]) / unit
                        if shape(x, y):
                            hits += 1
                if hits:
                    self.blend(px, py, colour, alpha * hits / (SAMPLES * SAMPLES))

    def blend(self, px, py, colour, coverage):
        pixel = self.pixels[py * self.width + px]
        below = pixel[3] / 255.0
        out = coverage + below * (1 - coverage)
        if out <= 0:
            return
        for c in range(3):
            pixel[c] = (colour[c] * coverage + pixel[c] * below * (1 - coverage)) / out
        pixel[3] = out * 255.0

    def rgba(self):
        return [tuple(int(round(v)) for v in p) for p in self.pixels]


def coverage_mask(canvas):
    """Black where anything was drawn, white elsewhere."""
    return [(0, 0, 0) if p[3] > 0 else (255, 255, 255) for p in canvas.rgba()]


def over(canvas, background):
    """The picture composed over a background colour, black where nothing
    was drawn: a masked copy ORs it onto what the mask left."""
    out = []
    for r, g, b, a in canvas.rgba():
        if a == 0:
            out.append((0, 0, 0))
        else:
            f = a / 255.0
            out.append(tuple(int(round(c * f + bg * (1 - f))) for c, bg in zip((r, g, b), background)))
    return out


def rle_row(indexes, bits):
    """One row run-length coded as BI_RLE8 or BI_RLE4 code it: runs of one
    index as (count, index); stretches of single pixels in absolute mode
    (0, count, the indexes packed, padded to a 16-bit boundary)."""
    runs = []
    for value in indexes:
        if runs and runs[-1][1] == value and runs[-1][0] < 255:
            runs[-1][0] += 1
        else:
            runs.append([1, value])
    out = bytearray()
    literal = []

    def flush():
        while literal:
            chunk = literal[:255]
            del literal[:255]
            if len(chunk) < 3:
                for value in chunk:
                    out.extend((1, value * 17 if bits == 4 else value))
                continue
            out.extend((0, len(chunk)))
            if bits == 8:
                packed = bytes(chunk)
            else:
                padded = chunk + [0] * (len(chunk) % 2)
                packed = bytes(padded[i] << 4 | padded[i + 1] for i in range(0, len(padded), 2))
            out.extend(packed + bytes(len(packed) % 2))

    for count, value in runs:
        if count == 1:
            literal.append(value)
            continue
        flush()
        out.extend((count, value * 17 if bits == 4 else value))
    flush()
    return out + bytes((0, 0))


def write_bmp(path, width, height, rgb):
    """Palettized where the colours allow (4 or 8 bits a pixel, run-length
    coded when that is smaller), else 24 bits. The palette holds only the
    colours used. The images are flat colour with smoothed edges: coded,
    they take a fraction of the room they take plain in the runtime."""
    colours = sorted(set(rgb))
    bits = 4 if len(colours) <= 16 else 8 if len(colours) <= 256 else 24
    row = ((width * bits + 31) // 32) * 4
    index = {colour: i for i, colour in enumerate(colours)}
    data = bytearray()
    coded = bytearray()
    for y in range(height - 1, -1, -1):
        pixels = rgb[y * width:(y + 1) * width]
        if bits == 24:
            line = bytearray(b for r, g, bl in pixels for b in (bl, g, r))
        elif bits == 8:
            line = bytearray(index[p] for p in pixels)
        else:
            line = bytearray()
            for x in range(0, width, 2):
                high = index[pixels[x]]
                low = index[pixels[x + 1]] if x + 1 < width else 0
                line.append(high << 4 | low)
        data += line + bytes(row - len(line))
        if bits != 24:
            coded += rle_row([index[p] for p in pixels], bits)
    compression = 0
    if bits != 24 and len(coded) + 2 < len(data):
        data = coded[:-2] + bytes((0, 1))
        compression = 1 if bits == 8 else 2
    palette = b''
    used = 0
    if bits != 24:
        palette = b''.join(bytes((b, g, r, 0)) for r, g, b in colours)
        used = len(colours)
    offset = 14 + 40 + len(palette)
    header = struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, compression, len(data), 2835, 2835, used, 0)
    with open(path, 'wb') as out:
        out.write(header + info + palette + data)


def png_bytes(width, height, rgba):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(rgba[y * width + x])

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def write_ico(path, images):
    """images: (size, PNG bytes), smallest first."""
    header = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for size, data in images:
        entries += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as out:
        out.write(header + entries + b''.join(data for _, data in images))


# The close button: a cross in each of four frames across, masks below.

def close_strip(frame_w, frame_h):
    width, height = frame_w * 4, frame_h * 2
    unit = frame_h
    pictures = Canvas(width, frame_h)
    masks_source = Canvas(width, frame_h)
    arm = 0.22
    line = 0.1

    def cross(dx=0.0, dy=0.0):
        c = 0.5
        return stroke([(c - arm + dx, c - arm + dy), (c + arm + dx, c + arm + dy)], line), \
            stroke([(c - arm + dx, c + arm + dy), (c + arm + dx, c - arm + dy)], line)

    one = 1.0 / unit
    frames = [(cross(), CROSS_GREY), (cross(one, one), CROSS_BLACK), (cross(), CROSS_BLACK)]
    for index, (shapes, colour) in enumerate(frames):
        for shape in shapes:
            pictures.fill(shape, colour, unit, offset=(index * frame_w, 0))
            masks_source.fill(shape, colour, unit, offset=(index * frame_w, 0))
    # The focus frame: a dotted rectangle one pixel in from the edge.
    for x in range(3 * frame_w + 1, 4 * frame_w - 1):
        for y in (1, frame_h - 2):
            if (x + y) % 2 == 0:
                pictures.blend(x, y, FOCUS_GREY, 1.0)
                masks_source.blend(x, y, FOCUS_GREY, 1.0)
    for y in range(1, frame_h - 1):
        for x in (3 * frame_w + 1, 4 * frame_w - 2):
            if (x + y) % 2 == 0:
                pictures.blend(x, y, FOCUS_GREY, 1.0)
                masks_source.blend(x, y, FOCUS_GREY, 1.0)
    rgb = over(pictures, WINDOW_TOP) + coverage_mask(masks_source)
    return width, height, rgb


# The title tab: full width along its top edge, rounded lower corners, a
# thin white outline.

def title_tab(width, height):
    unit = height
    radius = 0.42
    outline = max(1.0, height / 25.0) / unit
    aspect = width / height
    tab = Canvas(width, height)
    tab.fill(rounded_rect(0, -1, aspect, 1 - 0.5 / unit, radius, (False, False, True, True)), TAB_OUTLINE, unit)
    tab.fill(rounded_rect(outline, -1, aspect - outline, 1 - 0.5 / unit - outline, radius - outline,
                          (False, False, True, True)), TAB, unit)
    return over(tab, WINDOW_TOP), coverage_mask(tab)


# Icons, drawn on a unit square.

def tick_box(ticked, greyed):
    def draw(canvas, unit):
        r = 0.16
        border = GREYED_BORDER if greyed else (ACCENT if ticked else BOX_BORDER)
        fill = GREYED_FILL if greyed else (ACCENT if ticked else WHITE)
        canvas.fill(rounded_rect(0.08, 0.08, 0.92, 0.92, r), border, unit)
        canvas.fill(rounded_rect(0.15, 0.15, 0.85, 0.85, r - 0.07), fill, unit)
        if ticked:
            canvas.fill(stroke([(0.27, 0.52), (0.43, 0.68), (0.74, 0.34)], 0.13),
                        GREYED_MARK if greyed else WHITE, unit)
    return draw


def program_window(canvas, unit):
    canvas.fill(rounded_rect(0.06, 0.14, 0.94, 0.86, 0.1), ACCENT_DARK, unit)
    canvas.fill(rounded_rect(0.12, 0.3, 0.88, 0.8, 0.05), WHITE, unit)
    canvas.fill(rounded_rect(0.2, 0.4, 0.55, 0.48, 0.03), ACCENT, unit)
    canvas.fill(rounded_rect(0.2, 0.56, 0.75, 0.64, 0.03), RING_GREY, unit)


def power_symbol(canvas, unit):
    canvas.fill(arc(0.5, 0.54, 0.32, 0.12, 40, 320), GREEN, unit)
    canvas.fill(stroke([(0.5, 0.1), (0.5, 0.48)], 0.12), GREEN, unit)


def shortcut_arrow(canvas, unit):
    canvas.fill(rounded_rect(0.08, 0.08, 0.92, 0.92, 0.14), BOX_BORDER, unit)
    canvas.fill(rounded_rect(0.14, 0.14, 0.86, 0.86, 0.1), WHITE, unit)
    canvas.fill(arc(0.66, 0.74, 0.36, 0.12, 270, 0), ACCENT, unit)
    canvas.fill(stroke([(0.5, 0.26), (0.68, 0.38), (0.54, 0.54)], 0.12), ACCENT, unit)


def ringed(mark):
    def draw(canvas, unit):
        canvas.fill(circle(0.5, 0.5, 0.47), RING_GREY, unit)
        canvas.fill(circle(0.5, 0.5, 0.39), WHITE, unit)
        mark(canvas, unit)
    return draw


def green_tick(canvas, unit):
    canvas.fill(stroke([(0.3, 0.52), (0.44, 0.66), (0.71, 0.36)], 0.09), GREEN, unit)


def red_cross(canvas, unit):
    canvas.fill(stroke([(0.35, 0.35), (0.65, 0.65)], 0.09), RED, unit)
    canvas.fill(stroke([(0.35, 0.65), (0.65, 0.35)], 0.09), RED, unit)


def question_button(canvas, unit):
    canvas.fill(circle(0.5, 0.5, 0.47), RED_DARK, unit)
    canvas.fill(circle(0.5, 0.5, 0.44), RED, unit)
    canvas.fill(arc(0.5, 0.38, 0.13, 0.085, 290, 140), WHITE, unit)
    canvas.fill(stroke([(0.59, 0.47), (0.5, 0.54), (0.5, 0.6)], 0.085), WHITE, unit)
    canvas.fill(circle(0.5, 0.74, 0.055), WHITE, unit)


def setup_box(canvas, unit):
    """The setup program's own icon: a box with an arrow into it."""
    canvas.fill(rounded_rect(0.14, 0.36, 0.86, 0.94, 0.07), ACCENT, unit)
    canvas.fill(rounded_rect(0.08, 0.26, 0.92, 0.44, 0.05), ACCENT_DARK, unit)
    canvas.fill(stroke([(0.5, 0.08), (0.5, 0.68)], 0.24), WHITE, unit)
    canvas.fill(stroke([(0.3, 0.5), (0.5, 0.7), (0.7, 0.5)], 0.24), WHITE, unit)
    canvas.fill(stroke([(0.5, 0.08), (0.5, 0.68)], 0.12), GREEN, unit)
    canvas.fill(stroke([(0.3, 0.5), (0.5, 0.7), (0.7, 0.5)], 0.12), GREEN, unit)


SMALL = (16, 20, 24)
LARGE = (75, 94, 112)

ICONS = {
    'setup': (setup_box, (16, 20, 24, 32, 40, 48, 64, 128)),
    'ticked': (tick_box(True, False), SMALL),
    'ticked-greyed': (tick_box(True, True), SMALL),
    'unticked': (tick_box(False, False), SMALL),
    'unticked-greyed': (tick_box(False, True), SMALL),
    'program': (program_window, SMALL),
    'restart': (power_symbol, SMALL),
    'shortcut': (shortcut_arrow, SMALL),
    'success': (ringed(green_tick), LARGE),
    'incomplete': (ringed(red_cross), LARGE),
    'remove-question': (question_button, LARGE),
}

CLOSE_STRIPS = {'close-100': (22, 22), 'close-125': (28, 28), 'close-150': (31, 29)}
TABS = {'100': (190, 25), '125': (237, 31), '150': (355, 46)}


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: artwork.py OUTPUT_FOLDER')
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (frame_w, frame_h) in CLOSE_STRIPS.items():
        width, height, rgb = close_strip(frame_w, frame_h)
        write_bmp(os.path.join(folder, name + '.bmp'), width, height, rgb)
    for scale, (width, height) in TABS.items():
        picture, mask = title_tab(width, height)
        write_bmp(os.path.join(folder, 'tab-%s.bmp' % scale), width, height, picture)
        write_bmp(os.path.join(folder, 'tab-mask-%s.bmp' % scale), width, height, mask)
    for name, (draw, sizes) in ICONS.items():
        images = []
        for size in sizes:
            canvas = Canvas(size, size)
            draw(canvas, size)
            images.append((size, png_bytes(size, size, canvas.rgba())))
        write_ico(os.path.join(folder, name + '.ico'), images)


if __name__ == '__main__':
    main()

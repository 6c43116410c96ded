"""A small raster plot of time series, drawn into 32-bit pixels (0x00RRGGBB
words in the machine's byte order, as a framebuffer holds them) for fb2png to
turn into a PNG. Only what the demo's picture needs: panels with a grid and
labelled ticks, lines broken where the device was off, shaded spans, a legend.
"""

import array
import math

# 5x7 glyphs, one string of five pixels per row, drawn at twice the size.
GLYPHS = {
    "a": ".....|.....|.###.|....#|.####|#...#|.####",
    "b": "#....|#....|#.##.|##..#|#...#|#...#|####.",
    "c": ".....|.....|.###.|#....|#....|#...#|.###.",
    "d": "....#|....#|.##.#|#..##|#...#|#...#|.####",
    "e": ".....|.....|.###.|#...#|#####|#....|.###.",
    "f": "..##.|.#..#|.#...|###..|.#...|.#...|.#...",
    "g": ".....|.####|#...#|#...#|.####|....#|.###.",
    "h": "#....|#....|#.##.|##..#|#...#|#...#|#...#",
    "i": "..#..|.....|.##..|..#..|..#..|..#..|.###.",
    "j": "...#.|.....|..##.|...#.|...#.|#..#.|.##..",
    "k": "#....|#....|#..#.|#.#..|##...|#.#..|#..#.",
    "l": ".##..|..#..|..#..|..#..|..#..|..#..|.###.",
    "m": ".....|.....|##.#.|#.#.#|#.#.#|#...#|#...#",
    "n": ".....|.....|#.##.|##..#|#...#|#...#|#...#",
    "o": ".....|.....|.###.|#...#|#...#|#...#|.###.",
    "p": ".....|####.|#...#|#...#|####.|#....|#....",
    "q": ".....|.####|#...#|#...#|.####|....#|....#",
    "r": ".....|.....|#.##.|##..#|#....|#....|#....",
    "s": ".....|.....|.###.|#....|.###.|....#|####.",
    "t": ".#...|.#...|###..|.#...|.#...|.#..#|..##.",
    "u": ".....|.....|#...#|#...#|#...#|#..##|.##.#",
    "v": ".....|.....|#...#|#...#|#...#|.#.#.|..#..",
    "w": ".....|.....|#...#|#...#|#.#.#|#.#.#|.#.#.",
    "x": ".....|.....|#...#|.#.#.|..#..|.#.#.|#...#",
    "y": ".....|#...#|#...#|#...#|.####|....#|.###.",
    "z": ".....|.....|#####|...#.|..#..|.#...|#####",
    "0": ".###.|#...#|#..##|#.#.#|##..#|#...#|.###.",
    "1": "..#..|.##..|..#..|..#..|..#..|..#..|.###.",
    "2": ".###.|#...#|....#|...#.|..#..|.#...|#####",
    "3": "#####|...#.|..#..|...#.|....#|#...#|.###.",
    "4": "...#.|..##.|.#.#.|#..#.|#####|...#.|...#.",
    "5": "#####|#....|####.|....#|....#|#...#|.###.",
    "6": "..##.|.#...|#....|####.|#...#|#...#|.###.",
    "7": "#####|....#|...#.|..#..|.#...|.#...|.#...",
    "8": ".###.|#...#|#...#|.###.|#...#|#...#|.###.",
    "9": ".###.|#...#|#...#|.####|....#|...#.|.##..",
    "+": ".....|..#..|..#..|#####|..#..|..#..|.....",
    "-": ".....|.....|.....|#####|.....|.....|.....",
    ".": ".....|.....|.....|.....|.....|.##..|.##..",
    "/": "....#|....#|...#.|..#..|.#...|#....|#....",
    ",": ".....|.....|.....|.....|.##..|..#..|.#...",
    ":": ".....|.##..|.##..|.....|.##..|.##..|.....",
    "(": "...#.|..#..|.#...|.#...|.#...|..#..|...#.",
    ")": ".#...|..#..|...#.|...#.|...#.|..#..|.#...",
    " ": ".....|.....|.....|.....|.....|.....|.....",
}
SCALE = 2
ADVANCE = 6 * SCALE  # a glyph and one column of space
TEXT_HEIGHT = 7 * SCALE

WHITE = 0xFFFFFF
BLACK = 0x202020
GRID = 0xDDDDDD
SPAN = 0xE4F4E4


class Canvas:
    def __init__(self, width, height, background=WHITE):
        self.width = width
        self.height = height
        self.pixels = array.array("I", [background]) * (width * height)

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = colour

    def box(self, x0, y0, x1, y1, colour):
        for y in range(max(0, min(y0, y1)), min(self.height, max(y0, y1) + 1)):
            row = y * self.width
            for x in range(max(0, min(x0, x1)), min(self.width, max(x0, x1) + 1)):
                self.pixels[row + x] = colour

    def line(self, x0, y0, x1, y1, colour, width=2):
        """Bresenham's line, width pixels thick."""
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.box(x0, y0, x0 + width - 1, y0 + width - 1, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def text(self, x, y, words, colour=BLACK):
        """words with its top left corner at x, y; returns its width."""
        for i, ch in enumerate(words.lower()):
            rows = GLYPHS.get(ch, GLYPHS[" "]).split("|")
            for r, row in enumerate(rows):
                for c, bit in enumerate(row):
                    if bit == "#":
                        gx, gy = x + i * ADVANCE + c * SCALE, y + r * SCALE
                        self.box(gx, gy, gx + SCALE - 1, gy + SCALE - 1, colour)
        return len(words) * ADVANCE

    def save_raw(self, path):
        with open(path, "wb") as f:
            self.pixels.tofile(f)


def text_width(words):
    return len(words) * ADVANCE


def nice_step(span, ticks=5):
    """A step of 1, 2 or 5 times a power of ten that cuts span into about ticks steps."""
    raw = span / ticks
    power = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 5, 10):
        if raw <= m * power:
            return m * power
    return 10 * power


def tick_label(value, step):
    digits = max(0, -math.floor(math.log10(step) + 1e-9))
    return f"{value:+.{digits}f}" if value else "0"


class Panel:
    """A plot area: x from x_low to x_high, y from y_low to y_high, on the
    canvas between the pixel corners left, top, right, bottom."""

    def __init__(self, canvas, box, x_range, y_range):
        self.c = canvas
        self.left, self.top, self.right, self.bottom = box
        self.x_low, self.x_high = x_range
        self.y_low, self.y_high = y_range

    def px(self, x):
        return round(self.left + (x - self.x_low) / (self.x_high - self.x_low) * (self.right - self.left))

    def py(self, y):
        return round(self.bottom - (y - self.y_low) / (self.y_high - self.y_low) * (self.bottom - self.top))

    def span(self, x0, x1, colour=SPAN):
        self.c.box(self.px(x0), self.top, self.px(x1), self.bottom, colour)

    def grid(self, x_step, y_step, y_unit):
        y = math.ceil(self.y_low / y_step) * y_step
        while y <= self.y_high + 1e-9:
            self.c.box(self.left, self.py(y), self.right, self.py(y), GRID if y else BLACK)
            label = tick_label(y, y_step) + y_unit
            self.c.text(self.left - 8 - text_width(label), self.py(y) - TEXT_HEIGHT // 2, label)
            y += y_step
        x = math.ceil(self.x_low / x_step) * x_step
        while x <= self.x_high + 1e-9:
            self.c.box(self.px(x), self.top, self.px(x), self.bottom, GRID)
            label = f"{x:g}"
            self.c.text(self.px(x) - text_width(label) // 2, self.bottom + 6, label)
            x += x_step
        for edge in ((self.left, self.top, self.right, self.top), (self.left, self.bottom, self.right, self.bottom),
                     (self.left, self.top, self.left, self.bottom), (self.right, self.top, self.right, self.bottom)):
            self.c.box(*edge, BLACK)

    def series(self, runs, colour):
        """runs: lists of (x, y) points, each drawn as one line; a point off
        the scale breaks its line."""
        for run in runs:
            for piece in self.on_scale(run):
                points = [(self.px(x), self.py(y)) for x, y in piece]
                for (x0, y0), (x1, y1) in zip(points, points[1:]):
                    self.c.line(x0, y0, x1, y1, colour)
                if len(points) == 1:
                    self.c.box(points[0][0] - 1, points[0][1] - 1, points[0][0] + 1, points[0][1] + 1, colour)

    def on_scale(self, run):
        pieces = [[]]
        for x, y in run:
            if self.y_low <= y <= self.y_high:
                pieces[-1].append((x, y))
            elif pieces[-1]:
                pieces.append([])
        return [piece for piece in pieces if piece]

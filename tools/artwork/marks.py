"""The product's marks: the ship icon (logo icon and bundle icons), the compass emblem, the word
logo and the two world icons. Each is drawn on a small pixel grid and scaled up by whole numbers,
so every pixel stays sharp."""
import math

from PIL import Image, ImageDraw

from pixels import mix, new_layer, outline, rgba

INK = (18, 16, 40)
NAVY = (24, 38, 92)
NAVY_LIGHT = (44, 72, 150)
GOLD = (240, 190, 72)
GOLD_DARK = (178, 118, 38)
GOLD_LIGHT = (255, 234, 150)
SAIL = (246, 242, 230)
SAIL_SHADE = (204, 198, 190)
HULL = (128, 74, 42)
HULL_DARK = (86, 48, 30)
RED = (214, 64, 52)
SEA = (64, 140, 214)
SEA_LIGHT = (150, 210, 246)


def scaled(img, factor):
    return img.resize((img.width * factor, img.height * factor), Image.NEAREST)


def ship_icon():
    """32 x 32: a sailing ship on the waves inside a gold-rimmed round badge."""
    n = 32
    img = new_layer((n, n))
    px = img.load()
    c = (n - 1) / 2
    for y in range(n):
        for x in range(n):
            d = math.hypot(x - c, y - c)
            if d <= 15.6:
                if d > 14.2:
                    px[x, y] = rgba(GOLD_DARK if y > x else GOLD)
                elif d > 13.2:
                    px[x, y] = rgba(GOLD_LIGHT if y < c - 4 and x < c + 4 else GOLD)
                else:
                    px[x, y] = mix(NAVY_LIGHT, NAVY, y / n)
    draw = ImageDraw.Draw(img)
    # Stars of the night sky behind the ship.
    for sx, sy in ((8, 9), (23, 7), (25, 13), (6, 15)):
        draw.point((sx, sy), fill=rgba(GOLD_LIGHT))
    # The sea, clipped to the badge.
    sea = new_layer((n, n))
    sd = ImageDraw.Draw(sea)
    sd.rectangle([0, 22, n, n], fill=rgba(SEA))
    for x in range(0, n, 4):
        sd.point([(x, 22), (x + 1, 21)], fill=rgba(SEA_LIGHT))
        sd.point([(x + 2, 25)], fill=rgba(SEA_LIGHT))
    sd.rectangle([0, 27, n, n], fill=rgba(mix(SEA, NAVY, 0.5)))
    for y in range(n):
        for x in range(n):
            if sea.getpixel((x, y))[3] and math.hypot(x - c, y - c) <= 13.2:
                px[x, y] = sea.getpixel((x, y))
    # The ship, outlined on a layer of its own.
    ship = new_layer((n, n))
    d = ImageDraw.Draw(ship)
    d.line([(15, 5), (15, 20)], fill=rgba(HULL_DARK))
    d.polygon([(16, 6), (22, 10), (23, 15), (21, 19), (16, 19)], fill=rgba(SAIL))
    d.line([(17, 10), (17, 18)], fill=rgba(SAIL_SHADE))
    d.polygon([(14, 8), (14, 19), (9, 19)], fill=rgba(SAIL))
    d.line([(13, 12), (11, 18)], fill=rgba(SAIL_SHADE))
    d.polygon([(15, 3), (19, 4), (15, 5)], fill=rgba(RED))
    d.polygon([(7, 20), (25, 20), (23, 23), (9, 23)], fill=rgba(HULL))
    d.line([(8, 20), (24, 20)], fill=rgba(GOLD))
    d.line([(10, 23), (22, 23)], fill=rgba(HULL_DARK))
    outline(ship, INK)
    img.alpha_composite(ship)
    return img


def compass_emblem():
    """32 x 32: a four-pointed compass star on a navy diamond with a gold edge."""
    n = 32
    img = new_layer((n, n))
    d = ImageDraw.Draw(img)
    c = 15.5
    d.polygon([(c, 1), (30, c), (c, 30), (1, c)], fill=rgba(GOLD_DARK))
    d.polygon([(c, 3), (28, c), (c, 28), (3, c)], fill=rgba(GOLD))
    d.polygon([(c, 5), (26, c), (c, 26), (5, c)], fill=rgba(NAVY))
    d.polygon([(c, 7), (24, c), (c, 15), (7, c)], fill=rgba(NAVY_LIGHT))
    star = new_layer((n, n))
    s = ImageDraw.Draw(star)
    s.polygon([(16, 6), (18, 14), (26, 16), (18, 18), (16, 26), (14, 18), (6, 16), (14, 14)], fill=rgba(GOLD_LIGHT))
    s.polygon([(16, 6), (18, 14), (16, 16)], fill=rgba(GOLD))
    s.polygon([(26, 16), (18, 18), (16, 16)], fill=rgba(GOLD))
    s.polygon([(16, 26), (14, 18), (16, 16)], fill=rgba(GOLD))
    s.polygon([(6, 16), (14, 14), (16, 16)], fill=rgba(GOLD))
    s.point((16, 16), fill=rgba(RED))
    outline(star, INK)
    img.alpha_composite(star)
    outline(img, INK)
    return img


GLYPHS = {
    "V": ["X...X", "X...X", "X...X", "X...X", ".X.X.", ".X.X.", "..X.."],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    "S": [".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."],
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    "A": [".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    "R": ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    "K": ["X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"],
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    "U": ["X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "N": ["X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "X...X"],
    "C": [".XXXX", "X....", "X....", "X....", "X....", "X....", ".XXXX"],
    "H": ["X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
}


def word(text, scale, top, bottom, gap=1):
    """`text` in the 5 x 7 pixel font at `scale`, filled with a top-to-bottom gradient."""
    width = (len(text) * (5 + gap) - gap) * scale
    img = new_layer((width, 7 * scale))
    px = img.load()
    for i, letter in enumerate(text):
        for row, line in enumerate(GLYPHS[letter]):
            colour = mix(top, bottom, row / 6)
            for col, mark in enumerate(line):
                if mark != "X":
                    continue
                x0, y0 = (i * (5 + gap) + col) * scale, row * scale
                for y in range(y0, y0 + scale):
                    for x in range(x0, x0 + scale):
                        px[x, y] = colour
                if scale >= 3:  # a highlight on each block's top-left
                    px[x0, y0] = mix(colour, (255, 255, 255), 0.45)
    return img


def logo():
    """240 x 100: the emblem, the name in gold pixel letters and a red ribbon."""
    img = new_layer((240, 100))
    emblem = scaled(compass_emblem(), 1)
    img.alpha_composite(emblem, (104, 0))
    name = word("VESSMARK", 4, GOLD_LIGHT, (232, 132, 40))
    framed = new_layer((name.width + 6, name.height + 6))
    framed.alpha_composite(name, (3, 3))
    outline(framed, INK, diagonal=True)
    outline(framed, INK)
    shadow = framed.copy()
    shadow.putdata([(0, 0, 0, 110) if p[3] else (0, 0, 0, 0) for p in framed.getdata()])
    x = (240 - framed.width) // 2
    img.alpha_composite(shadow, (x + 3, 37))
    img.alpha_composite(framed, (x, 34))
    ribbon = new_layer((240, 100))
    r = ImageDraw.Draw(ribbon)
    r.polygon([(52, 74), (64, 74), (64, 92), (52, 92), (58, 83)], fill=rgba((150, 36, 36)))
    r.polygon([(188, 74), (176, 74), (176, 92), (188, 92), (182, 83)], fill=rgba((150, 36, 36)))
    r.rectangle([62, 72, 178, 90], fill=rgba(RED))
    r.line([(62, 72), (178, 72)], fill=rgba((240, 110, 90)))
    outline(ribbon, INK)
    img.alpha_composite(ribbon)
    sub = word("LAUNCHER", 2, (255, 246, 230), (236, 214, 196))
    img.alpha_composite(sub, ((240 - sub.width) // 2, 75))
    return img


def members_world_icon():
    """16 x 16: a gold star."""
    img = new_layer((16, 16))
    d = ImageDraw.Draw(img)
    points = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        r = 6.6 if i % 2 == 0 else 2.8
        points.append((7.5 + math.cos(a) * r, 8.3 + math.sin(a) * r))
    d.polygon(points, fill=rgba(GOLD))
    # Lit from the top left: the upper left arms light, the lower right arms in shade.
    d.polygon([points[8], points[9], points[0], (7.5, 8.3)], fill=rgba(GOLD_LIGHT))
    d.polygon([(7.5, 8.3), points[3], points[4], points[5]], fill=rgba(GOLD_DARK))
    outline(img, INK)
    return img


BETA_FLASK = [
    "................",
    "......KKKK......",
    "......KWWK......",
    "......KWWK......",
    "......KWWK......",
    ".....KWWWWK.....",
    "....KWWWWWWK....",
    "...KWPPPPPPWK...",
    "..KWPPbPPPPPWK..",
    "..KPPPPPPbPPPK..",
    ".KPPbPPPPPPPPPK.",
    ".KPPPPPPPPbPPPK.",
    ".KPPPPPPPPPPPdK.",
    "..KPPPPPPPPPdK..",
    "...KKKKKKKKKK...",
    "................",
]


def beta_world_icon():
    """16 x 16: a glass flask of bubbling violet brew, for worlds under test."""
    colours = {"K": INK, "W": (206, 228, 240), "P": (140, 110, 240), "b": (220, 210, 255), "d": (96, 70, 190)}
    img = new_layer((16, 16))
    for y, line in enumerate(BETA_FLASK):
        for x, mark in enumerate(line):
            if mark in colours:
                img.putpixel((x, y), rgba(colours[mark]))
    return img

"""The product's marks: the ship icon (logo icon and bundle icons), the compass emblem, the word
logo and the two world icons. Each is drawn on a small pixel grid and scaled up by whole numbers,
so every pixel stays sharp."""
import math

import numpy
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


def rim_and_face(big, u, c):
    """The badge's gold rim, bevelled and lit from the top left, its inner ink ring and the
    sky of its face, computed for all pixels at once."""
    y, x = numpy.mgrid[0:big, 0:big] / u - c
    d = numpy.hypot(x, y)
    light = ((-x - y) / (d * 1.414 + 1e-6) + 1) / 2  # 0 at the bottom right, 1 at the top left
    t = ((y + c) - 2.5) / 27

    def blend(a, b, f):
        return numpy.stack([a[i] + (b[i] - a[i]) * f for i in range(3)], axis=-1)

    outer = blend(GOLD_DARK, GOLD_LIGHT, light)
    inner = blend(GOLD_LIGHT, GOLD_DARK, light)
    sky = blend((18, 26, 70), NAVY_LIGHT, numpy.clip(t * 1.2, 0, 1))
    sky = blend(sky.transpose(2, 0, 1), (90, 70, 130), numpy.clip(t - 0.45, 0, 1))
    colour = numpy.where((d > 14.3)[..., None], outer, inner)
    colour = numpy.where((d <= 13.0)[..., None], numpy.array(INK, float), colour)
    colour = numpy.where((d <= 12.6)[..., None], sky, colour)
    alpha = numpy.where(d <= 15.4, 255, 0)
    pixels = numpy.dstack([numpy.clip(numpy.round(colour), 0, 255), alpha]).astype(numpy.uint8)
    return Image.fromarray(pixels, "RGBA")


def ship_badge(size):
    """The ship badge drawn at `size` (64 px and up): the small icon's layout on its 32-unit grid,
    with the detail a large icon can carry: a bevelled rim, a starry sky and a crescent, planked
    hull, curved sails, rigging and foaming waves. Drawn four times over and reduced, so its edges
    are smooth at every size."""
    ss = 4
    big = size * ss
    u = big / 32.0

    def at(x, y):
        return (x * u, y * u)

    def poly(points):
        return [at(x, y) for x, y in points]

    c = 15.5
    img = new_layer((big, big))
    px_draw = ImageDraw.Draw(img)
    # The rim: ink edge, then gold bevel lit from the top left, then the inner gold ring.
    px_draw.ellipse([at(c - 15.9, c - 15.9), at(c + 15.9, c + 15.9)], fill=rgba(INK))
    rim = rim_and_face(big, u, c)
    img.alpha_composite(rim)
    inside = new_layer((big, big))  # everything clipped to the badge's face
    d = ImageDraw.Draw(inside)
    for sx, sy, r in ((24.5, 8.5, 0.6), (22.5, 4.8, 0.4), (26.5, 13, 0.45), (5.2, 15, 0.4), (12.2, 5.0, 0.35),
                      (19.6, 3.6, 0.3), (27.4, 17, 0.3), (4.6, 11.4, 0.3)):
        d.polygon(poly([(sx, sy - r * 2.2), (sx + r * 0.5, sy - r * 0.5), (sx + r * 2.2, sy), (sx + r * 0.5, sy + r * 0.5),
                        (sx, sy + r * 2.2), (sx - r * 0.5, sy + r * 0.5), (sx - r * 2.2, sy), (sx - r * 0.5, sy - r * 0.5)]),
                  fill=rgba(GOLD_LIGHT))
    d.ellipse([at(5.6, 5.6), at(9.8, 9.8)], fill=rgba((250, 244, 214)))
    d.ellipse([at(6.9, 4.9), at(10.9, 8.9)], fill=(0, 0, 0, 0))
    # The sea: swells with foaming crests, deeper and darker towards the bottom.
    for row, (top, colour, crest) in enumerate(((20.6, SEA, SEA_LIGHT), (23.6, mix(SEA, NAVY, 0.3), SEA),
                                                (26.4, mix(SEA, NAVY, 0.55), mix(SEA, NAVY, 0.2)))):
        wave = []
        for i in range(0, 161):
            x = i / 5.0
            wave.append((x, top + 0.55 * math.sin(x * 1.25 + row * 1.7) + 0.25 * math.sin(x * 3.1 + row)))
        d.polygon(poly(wave + [(32, 32), (0, 32)]), fill=rgba(colour))
        d.line(poly(wave), fill=rgba(crest), width=max(1, int(u * 0.45)))
        for i in range(3 + row * 2):
            fx = (i * 7.3 + row * 3.1) % 30 + 1
            fy = top + 1.4 + (i % 2) * 0.9
            d.line([at(fx, fy), at(fx + 1.6, fy)], fill=rgba(mix(crest, (255, 255, 255), 0.5)), width=max(1, int(u * 0.3)))
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).ellipse([at(c - 12.6, c - 12.6), at(c + 12.6, c + 12.6)], fill=255)
    clipped = new_layer((big, big))
    clipped.paste(inside, (0, 0), Image.composite(inside, new_layer((big, big)), mask).split()[3])
    img.alpha_composite(clipped)
    # The ship: each part's ink edge first, then its colours.
    ink = new_layer((big, big))
    ship = new_layer((big, big))
    k = ImageDraw.Draw(ink)
    s = ImageDraw.Draw(ship)
    edge = max(2, int(u * 0.7))

    def part(points, colour):
        k.polygon(poly(points), fill=rgba(INK), outline=rgba(INK), width=edge)
        s.polygon(poly(points), fill=rgba(colour))

    def line(points, colour, width, inked=True):
        if inked:
            k.line(poly(points), fill=rgba(INK), width=int(width * u) + edge)
        s.line(poly(points), fill=rgba(colour), width=max(1, int(width * u)))

    hull = [(6.6, 19.6), (25.6, 19.6), (24.2, 22.4), (22.6, 23.6), (9.6, 23.6), (8.0, 22.4)]
    line([(15.3, 3.2), (15.3, 20)], HULL_DARK, 0.55)                # main mast
    line([(10.4, 8.6), (10.4, 20)], HULL_DARK, 0.45)                # fore mast
    line([(25.2, 19.4), (28.6, 16.6)], HULL_DARK, 0.4)              # bowsprit
    main_sail = [(15.9, 5.4), (21.4, 6.6), (22.8, 11.8), (21.9, 18.6), (15.9, 18.6)]
    part(main_sail, SAIL)
    s.polygon(poly([(19.2, 6.1), (21.4, 6.6), (22.8, 11.8), (21.9, 18.6), (19.6, 18.6), (20.6, 12.2)]), fill=rgba(SAIL_SHADE))
    for y in (9.2, 12.6, 16.0):
        s.line(poly([(16.0, y), (21.8 + (0.6 if y < 13 else 0.2), y + 0.4)]), fill=rgba(SAIL_SHADE), width=max(1, int(u * 0.2)))
    fore_sail = [(10.0, 9.6), (14.7, 10.4), (14.7, 18.6), (8.4, 18.6), (9.2, 13.4)]
    part(fore_sail, SAIL)
    s.polygon(poly([(12.8, 10.1), (14.7, 10.4), (14.7, 18.6), (12.9, 18.6), (13.5, 13.6)]), fill=rgba(SAIL_SHADE))
    jib = [(24.6, 18.8), (28.2, 16.9), (22.4, 9.4)]
    part(jib, mix(SAIL, SAIL_SHADE, 0.3))
    part([(15.3, 1.6), (19.6, 2.6), (15.3, 3.6)], RED)               # pennant
    part([(10.4, 7.4), (12.8, 8.0), (10.4, 8.6)], RED)
    part([(14.2, 6.4), (16.4, 6.4), (16.0, 7.4), (14.6, 7.4)], HULL)  # crow's nest
    part(hull, HULL)
    s.polygon(poly([(8.0, 22.4), (24.2, 22.4), (22.6, 23.6), (9.6, 23.6)]), fill=rgba(HULL_DARK))
    for y in (20.9, 21.7):
        s.line(poly([(7.4, y), (25.0, y)]), fill=rgba(HULL_DARK), width=max(1, int(u * 0.15)))
    s.line(poly([(6.6, 19.7), (25.6, 19.7)]), fill=rgba(GOLD), width=max(1, int(u * 0.45)))
    for x in (10.5, 13.5, 16.5, 19.5, 22.2):
        s.ellipse([at(x - 0.45, 21.0), at(x + 0.45, 21.9)], fill=rgba(GOLD_LIGHT))
        s.ellipse([at(x - 0.25, 21.2), at(x + 0.25, 21.7)], fill=rgba(INK))
    rope = mix(HULL_DARK, SAIL_SHADE, 0.35)
    for a, b in (((15.3, 3.4), (7.0, 19.6)), ((15.3, 3.4), (24.6, 18.8)), ((10.4, 8.8), (6.8, 19.6)),
                 ((15.3, 3.4), (10.4, 8.8))):
        s.line([at(*a), at(*b)], fill=rgba(rope), width=max(1, int(u * 0.12)))
    img.alpha_composite(ink)
    img.alpha_composite(ship)
    # Spray at the bow and a wake behind the stern, over the hull's foot.
    fx = ImageDraw.Draw(img)
    for x, y, r in ((25.4, 22.6, 0.6), (26.4, 21.8, 0.45), (6.6, 23.0, 0.5), (5.2, 22.6, 0.35)):
        fx.ellipse([at(x - r, y - r), at(x + r, y + r)], fill=rgba((236, 246, 255)))
    return img.resize((size, size), Image.LANCZOS)

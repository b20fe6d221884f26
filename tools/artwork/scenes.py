"""The login scenes (512 x 346): one lakeside camp seen through the year. The default scene is a
summer night whose camp-fire place sits where the fire sprite is drawn.

The window shows a scene stretched to its full width, so it is much taller than the window: the
panels of the home view cover it from row PANEL_TOP down, the page's veil darkens it from about
row 130, and the hero logo stands over the middle of the upper part (LOGO). Each scene therefore
keeps its subject on a bank around row 160, beside or below the logo; the ground further down
only shows when a scene serves as a news picture."""
import math
import random

from PIL import Image, ImageDraw

from pixels import (bare_tree, dither_pick, dithered_gradient, disc, fill_below, glow, mix, new_layer,
                    outline, paste, pine, reflect, rgba, ridge, round_tree, stars)

W, H = 512, 346
HORIZON = 108      # the lake's far shore
SHORE = 140        # where the near bank begins
PANEL_TOP = 180    # the first row the home view's panels cover
LOGO = (155, 66, 357, 149)  # the hero logo's box over the scene
FIRE = (256, 184)  # the foot of the flames: the fire sprite's frames sit on this point


def moon(img, cx, cy, r, color, shade, crescent=False, halo=None):
    draw = ImageDraw.Draw(img)
    if halo is not None:
        glow(img, cx, cy, r * 3.2, halo, strength=0.35)
    disc(draw, cx, cy, r, color)
    for dx, dy, rr in ((-r // 3, -r // 4, r // 4), (r // 3, r // 5, r // 5), (-r // 6, r // 2, r // 7)):
        disc(draw, cx + dx, cy + dy, max(1, rr), shade)
    if crescent:
        disc(draw, cx + r // 2, cy - r // 4, r, (0, 0, 0, 0))


def lake(img, top, bottom, tint, amount=0.4):
    reflect(img, top, bottom, tint, amount)


def far_shore(img, heights, color, light=None):
    fill_below(img, heights, color, bottom=HORIZON, shade=light, shade_depth=1 if light else 0)


def near_bank(img, rng, grass, grass_light, grass_dark, soil=None):
    """The near bank: a gently curving edge with tufts, darker towards the bottom."""
    px = img.load()
    edge = [SHORE + int(6 * math.sin(x / 47.0) + 3 * math.sin(x / 13.0 + 1)) for x in range(W)]
    for x in range(W):
        for y in range(edge[x], H):
            t = (y - edge[x]) / (H - edge[x])
            c = grass_light if y - edge[x] < 2 else grass
            if t > 0.45 and dither_pick(x, y, (t - 0.45) * 2.2):
                c = grass_dark
            px[x, y] = rgba(c)
    draw = ImageDraw.Draw(img)
    for _ in range(260):
        x = rng.randrange(W)
        y = rng.randrange(edge[x] + 4, H)
        c = grass_light if rng.random() < 0.6 else grass_dark
        draw.line([(x, y), (x + rng.choice((-1, 0, 1)), y - rng.randint(2, 4))], fill=rgba(c))
    if soil is not None:
        # A trodden clearing around the camp-fire place.
        for y in range(SHORE - 6, H):
            for x in range(FIRE[0] - 110, FIRE[0] + 111):
                d = math.hypot((x - FIRE[0]) / 104.0, (y - FIRE[1] - 10) / 34.0)
                if d < 1 and y >= edge[x] and (d < 0.78 or dither_pick(x, y, (1 - d) * 4.5)):
                    px[x, y] = rgba(soil if d > 0.3 or dither_pick(x, y, 0.75) else mix(soil, (0, 0, 0), 0.15))
    return edge


def fire_place(img, lit=False):
    """A ring of stones round two crossed logs: the flames of the fire sprite rise from it."""
    draw = ImageDraw.Draw(img)
    fx, fy = FIRE
    draw.line([(fx - 14, fy + 3), (fx + 12, fy - 3)], fill=rgba((88, 56, 36)), width=4)
    draw.line([(fx - 12, fy - 3), (fx + 14, fy + 3)], fill=rgba((70, 44, 30)), width=4)
    draw.line([(fx - 12, fy - 4), (fx + 11, fy - 4)], fill=rgba((120, 80, 52)), width=1)
    if lit:
        for x in range(fx - 8, fx + 9, 3):
            draw.point((x, fy), fill=rgba((255, 140, 40)))
    for i in range(14):
        a = math.tau * i / 14
        sx = fx + int(math.cos(a) * 22)
        sy = fy + 2 + int(math.sin(a) * 7)
        draw.ellipse([sx - 4, sy - 3, sx + 4, sy + 3], fill=rgba((84, 84, 96)))
        draw.ellipse([sx - 3, sy - 3, sx + 2, sy], fill=rgba((128, 126, 136)))


def tent(img, x, base, cloth, cloth_dark, inner=(30, 22, 20), lit=None, size=1.0):
    """A ridge tent seen from the front: the lit side, the shaded side, the open flap and its
    guy lines."""
    draw = ImageDraw.Draw(img)
    half, high = int(30 * size), int(40 * size)
    draw.polygon([(x - half, base), (x + half, base), (x, base - high)], fill=rgba(cloth))
    draw.polygon([(x, base - high), (x + half, base), (x + int(6 * size), base)], fill=rgba(cloth_dark))
    for k in range(1, 4):  # seams down the lit side
        t = k / 4
        draw.line([(x, base - high), (x - int(half * t), base)], fill=rgba(mix(cloth, cloth_dark, 0.35)))
    door = (x - int(9 * size), base), (x + int(3 * size), base), (x - int(3 * size), base - int(22 * size))
    draw.polygon(door, fill=rgba(lit or inner))
    draw.line([door[0], door[2]], fill=rgba(mix(cloth, (255, 255, 255), 0.3)))
    draw.line([(x, base - high), (x, base - high - int(6 * size))], fill=rgba((90, 70, 50)))
    draw.line([(x - half, base), (x - half - int(8 * size), base + 3)], fill=rgba((150, 140, 120)))
    draw.line([(x + half, base), (x + half + int(8 * size), base + 3)], fill=rgba((150, 140, 120)))


def log_seat(img, x, y, bark, end):
    draw = ImageDraw.Draw(img)
    draw.rectangle([x, y, x + 34, y + 7], fill=rgba(bark))
    draw.line([(x, y), (x + 34, y)], fill=rgba(mix(bark, (255, 255, 255), 0.2)))
    draw.ellipse([x + 30, y, x + 38, y + 7], fill=rgba(end))
    draw.point((x + 34, y + 3), fill=rgba(mix(end, (0, 0, 0), 0.4)))


def tree_line(img, rng, heights_at, count, color, light, size_range, snow=None, x_range=(0, W)):
    draw = ImageDraw.Draw(img)
    for _ in range(count):
        x = rng.randrange(*x_range)
        pine(draw, x, heights_at(x) + 1, rng.randint(*size_range), color, light, snow)


def clouds(img, rng, count, box, color, shade):
    draw = ImageDraw.Draw(img)
    x0, y0, x1, y1 = box
    for _ in range(count):
        cx, cy = rng.randrange(x0, x1), rng.randrange(y0, y1)
        w = rng.randint(30, 60)
        parts = [(cx + rng.randint(-w // 2, w // 2), cy + rng.randint(-4, 2), rng.randint(6, 11)) for _ in range(6)]
        for px_, py, r in parts:
            draw.ellipse([px_ - r, py - r + 3, px_ + r, py + r // 2 + 3], fill=rgba(shade))
        for px_, py, r in parts:
            draw.ellipse([px_ - r, py - r, px_ + r, py + r // 2], fill=rgba(color))
        draw.rectangle([cx - w // 2 - 6, cy + 2, cx + w // 2 + 6, cy + 5], fill=rgba(shade))


def snowfall(img, rng, count, color):
    px = img.load()
    for _ in range(count):
        x, y = rng.randrange(W), rng.randrange(H)
        px[x, y] = mix(px[x, y], color, 0.85)
        if rng.random() < 0.3 and x + 1 < W and y + 1 < H:
            px[x + 1, y] = mix(px[x + 1, y], color, 0.5)
            px[x, y + 1] = mix(px[x, y + 1], color, 0.5)


def framing_pines(img, rng, edge, xs, colour, light, heights=(56, 84), snow=None):
    """Tall pines on the near bank at the picture's sides, framing the camp."""
    draw = ImageDraw.Draw(img)
    for x in xs:
        x = min(W - 1, max(0, x + rng.randint(-3, 3)))
        pine(draw, x, edge[x] + rng.randint(22, 46), rng.randint(*heights), colour, light, snow)


def canoe(img, x, y, hull, rim, length=44):
    """A canoe drawn up on the shore, its paddle across it."""
    draw = ImageDraw.Draw(img)
    half = length // 2
    draw.polygon([(x - half, y - 3), (x + half, y - 3), (x + half - 6, y + 3), (x - half + 6, y + 3)], fill=rgba(hull))
    draw.polygon([(x - half, y - 3), (x - half - 3, y - 6), (x - half + 4, y - 3)], fill=rgba(hull))
    draw.polygon([(x + half, y - 3), (x + half + 3, y - 6), (x + half - 4, y - 3)], fill=rgba(hull))
    draw.line([(x - half, y - 3), (x + half, y - 3)], fill=rgba(rim))
    draw.line([(x - half + 6, y + 3), (x + half - 6, y + 3)], fill=rgba(mix(hull, (0, 0, 0), 0.35)))
    for k in (-half // 2, 0, half // 2):
        draw.line([(x + k, y - 3), (x + k, y)], fill=rgba(mix(rim, (0, 0, 0), 0.3)))
    draw.line([(x - half + 8, y - 7), (x + half - 14, y + 1)], fill=rgba((150, 110, 70)))
    draw.ellipse([x + half - 17, y - 1, x + half - 11, y + 3], fill=rgba((150, 110, 70)))


def lantern_post(img, x, base, light, height=26):
    draw = ImageDraw.Draw(img)
    draw.line([(x, base), (x, base - height)], fill=rgba((70, 50, 40)), width=2)
    draw.line([(x, base - height), (x + 6, base - height)], fill=rgba((70, 50, 40)))
    glow(img, x + 6, base - height + 7, 18, light, 0.5)
    draw.rectangle([x + 4, base - height + 3, x + 8, base - height + 10], fill=rgba((40, 30, 30)))
    draw.rectangle([x + 5, base - height + 4, x + 7, base - height + 9], fill=rgba(mix(light, (255, 255, 255), 0.4)))


def shimmer(img, rng, cx, top, bottom, narrow, wide, colours, count=2):
    """A light's broken path on the water: short dashes that spread towards the viewer."""
    draw = ImageDraw.Draw(img)
    for y in range(top, bottom, 2):
        t = (y - top) / max(1, bottom - top)
        half = int(narrow + (wide - narrow) * t)
        for _ in range(count):
            x = cx + rng.randint(-half, half)
            length = rng.randint(2, 3 + half // 3)
            draw.line([(x - length // 2, y), (x + length // 2, y)], fill=rgba(rng.choice(colours)))


def default_scene():
    """Summer night: stars over the hills, the moon on the lake, a tent, a canoe and seats round the
    fire place."""
    rng = random.Random(7)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON), [(0, (10, 14, 44)), (0.55, (34, 40, 96)), (1, (86, 72, 130))], bands=12)
    stars(img, rng, 170, (0, 0, W, 76), [(255, 255, 255), (200, 210, 255), (255, 236, 190)])
    moon(img, 404, 40, 14, (246, 240, 214), (214, 206, 180), halo=(120, 120, 190))
    far = ridge(W, 76, 14, seed=3)
    fill_below(img, far, (52, 52, 104), bottom=HORIZON, shade=(74, 70, 126), shade_depth=1)
    near = ridge(W, 96, 7, seed=11)
    fill_below(img, near, (30, 42, 70), bottom=HORIZON)
    tree_line(img, rng, lambda x: near[x], 70, (18, 34, 48), (28, 50, 62), (10, 22))
    lake(img, HORIZON, SHORE + 12, (22, 36, 84), 0.42)
    draw = ImageDraw.Draw(img)
    shimmer(img, rng, 404, HORIZON + 2, SHORE - 4, 3, 10, [(112, 116, 160), (86, 92, 140)], count=1)
    edge = near_bank(img, rng, (34, 66, 52), (60, 102, 66), (22, 44, 40), soil=(74, 58, 50))
    framing_pines(img, rng, edge, list(range(4, 44, 13)) + list(range(474, 512, 12)), (16, 36, 40), (28, 58, 54))
    tent(img, 104, 162, (196, 104, 60), (140, 68, 44), lit=(255, 196, 110), size=1.15)
    glow(img, 100, 152, 30, (255, 190, 110), 0.3)
    lantern_post(img, 150, 164, (255, 210, 130))
    canoe(img, 404, edge[404] + 8, (150, 52, 40), (210, 120, 70))
    log_seat(img, 186, 162, (96, 62, 40), (168, 128, 86))
    log_seat(img, 296, 164, (96, 62, 40), (168, 128, 86))
    # A kettle on a tripod beside the fire, a pack against the seat.
    draw.line([(334, 168), (342, 146), (350, 168)], fill=rgba((70, 50, 40)))
    draw.line([(342, 146), (342, 156)], fill=rgba((120, 120, 130)))
    draw.ellipse([337, 155, 347, 163], fill=rgba((60, 64, 72)))
    draw.line([(338, 156), (345, 156)], fill=rgba((150, 150, 160)))
    draw.rectangle([226, 153, 236, 163], fill=rgba((60, 90, 70)))
    draw.rectangle([227, 154, 235, 157], fill=rgba((84, 120, 90)))
    fire_place(img)
    for _ in range(44):  # fireflies
        x, y = rng.randrange(20, W - 20), rng.randrange(104, 300)
        glow(img, x, y, 3, (230, 255, 140), 0.6)
        img.putpixel((x, y), (240, 255, 170, 255))
    return img


def cabin(img, cx, cb, size=1.0):
    """A log cabin under a snow-laden roof, its windows lit and smoke rising from the chimney."""
    draw = ImageDraw.Draw(img)
    hw, wall = int(34 * size), int(30 * size)
    draw.rectangle([cx - hw, cb - wall, cx + hw, cb], fill=rgba((108, 66, 42)))
    for y in range(cb - wall, cb, 5):
        draw.line([(cx - hw, y), (cx + hw, y)], fill=rgba((84, 50, 32)))
        draw.point([(cx - hw, y + 2), (cx + hw, y + 2)], fill=rgba((150, 104, 70)))
    roof = int(30 * size)
    draw.polygon([(cx - hw - 8, cb - wall + 2), (cx + hw + 8, cb - wall + 2), (cx, cb - wall - roof)], fill=rgba((236, 242, 252)))
    draw.polygon([(cx, cb - wall - roof), (cx + hw + 8, cb - wall + 2), (cx + hw - 4, cb - wall + 2)], fill=rgba((196, 208, 228)))
    draw.line([(cx - hw - 8, cb - wall + 3), (cx + hw + 8, cb - wall + 3)], fill=rgba((150, 168, 196)))
    for k in range(0, 2 * hw + 16, 7):  # icicles
        draw.line([(cx - hw - 6 + k, cb - wall + 4), (cx - hw - 6 + k, cb - wall + 4 + (k * 7) % 5)], fill=rgba((220, 236, 252)))
    chimney_x = cx + int(14 * size)
    draw.rectangle([chimney_x, cb - wall - roof - 6, chimney_x + 8, cb - wall - roof + 16], fill=rgba((90, 80, 84)))
    draw.rectangle([chimney_x - 1, cb - wall - roof - 8, chimney_x + 9, cb - wall - roof - 6], fill=rgba((236, 242, 252)))
    for wx in (cx - int(24 * size), cx + int(10 * size)):
        draw.rectangle([wx - 1, cb - 23, wx + 13, cb - 9], fill=rgba((70, 40, 26)))
        draw.rectangle([wx, cb - 22, wx + 12, cb - 10], fill=rgba((255, 206, 110)))
        draw.line([(wx + 6, cb - 22), (wx + 6, cb - 10)], fill=rgba((120, 70, 40)))
        draw.line([(wx, cb - 16), (wx + 12, cb - 16)], fill=rgba((120, 70, 40)))
        draw.line([(wx - 1, cb - 9), (wx + 13, cb - 9)], fill=rgba((240, 246, 255)))
        glow(img, wx + 6, cb - 16, 26, (255, 200, 110), 0.45)
    draw.rectangle([cx - 6, cb - 20, cx + 4, cb], fill=rgba((70, 40, 26)))
    draw.ellipse([cx - 8, cb - 16, cx - 2, cb - 10], fill=rgba((40, 110, 60)))  # a wreath on the door
    draw.point((cx - 5, cb - 10), fill=rgba((220, 50, 50)))
    for i in range(6):
        disc(draw, chimney_x + 4 + i * 3 + int(math.sin(i) * 3), cb - wall - roof - 12 - i * 7, 3 + i // 2,
             mix((190, 198, 216), (120, 150, 180), i / 6))


def christmas_scene():
    """December: snow on the camp, a lit cabin, a decorated pine and a snowman, the lake frozen."""
    rng = random.Random(12)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON), [(0, (14, 28, 58)), (0.6, (40, 76, 112)), (1, (120, 150, 176))], bands=12)
    stars(img, rng, 120, (0, 0, W, 80), [(255, 255, 255), (210, 230, 255)])
    # A faint green aurora over the far hills.
    px = img.load()
    for x in range(W):
        top = 24 + int(10 * math.sin(x / 41.0) + 6 * math.sin(x / 17.0 + 2))
        for y in range(top, top + 26):
            t = 1 - (y - top) / 26
            if dither_pick(x, y, 0.55 * t * (0.5 + 0.5 * math.sin(x / 29.0))):
                px[x, y] = mix(px[x, y], (110, 220, 170), 0.45)
    moon(img, 300, 34, 10, (240, 244, 255), (206, 216, 236), halo=(120, 160, 200))
    far = ridge(W, 74, 16, seed=5)
    fill_below(img, far, (150, 176, 206), bottom=HORIZON, shade=(226, 236, 250), shade_depth=3)
    near = ridge(W, 94, 7, seed=9)
    fill_below(img, near, (92, 118, 150), bottom=HORIZON, shade=(200, 214, 232), shade_depth=2)
    tree_line(img, rng, lambda x: near[x], 60, (24, 52, 64), (36, 72, 80), (10, 22), snow=(236, 244, 255))
    lake(img, HORIZON, SHORE + 12, (170, 200, 226), 0.62)
    draw = ImageDraw.Draw(img)
    for _ in range(30):  # cracks and skate marks on the ice
        x, y = rng.randrange(W), rng.randrange(HORIZON + 4, SHORE)
        draw.line([(x, y), (x + rng.randint(6, 22), y + rng.randint(-1, 1))], fill=rgba((226, 238, 250)))
    edge = near_bank(img, rng, (226, 234, 246), (250, 252, 255), (190, 204, 226))
    framing_pines(img, rng, edge, list(range(2, 30, 14)) + list(range(486, 512, 14)), (20, 54, 56), (34, 80, 72),
                  snow=(236, 244, 255))
    cabin(img, 84, 162, 1.1)
    # A sled leaning by the cabin.
    draw.line([(130, 164), (140, 144)], fill=rgba((200, 40, 40)), width=3)
    draw.line([(135, 166), (145, 146)], fill=rgba((120, 90, 60)))
    # The decorated pine and its lights.
    tx, tb = 424, 170
    pine(draw, tx, tb, 100, (22, 70, 52), (36, 98, 68), snow=(240, 248, 255))
    lights = [(255, 80, 80), (255, 210, 80), (110, 190, 255), (140, 240, 140)]
    for i in range(38):
        t = rng.random()
        y = tb - 16 - int(t * 72)
        half = int((1 - t) * 18) + 2
        x = tx + rng.randint(-half, half)
        c = lights[i % 4]
        glow(img, x, y, 5, c, 0.5)
        img.putpixel((x, y), rgba(c))
    star_y = tb - 104
    draw.polygon([(tx, star_y - 6), (tx + 2, star_y - 1), (tx + 6, star_y), (tx + 2, star_y + 2), (tx + 3, star_y + 7),
                  (tx, star_y + 4), (tx - 3, star_y + 7), (tx - 2, star_y + 2), (tx - 6, star_y), (tx - 2, star_y - 1)],
                 fill=rgba((255, 226, 96)))
    glow(img, tx, star_y, 16, (255, 230, 140), 0.5)
    for gx, colour in ((404, (200, 50, 60)), (444, (60, 120, 200)), (414, (240, 200, 80))):  # presents
        draw.rectangle([gx, 156, gx + 9, 164], fill=rgba(colour))
        draw.line([(gx + 4, 156), (gx + 4, 164)], fill=rgba((255, 240, 200)))
        draw.line([(gx, 159), (gx + 9, 159)], fill=rgba((255, 240, 200)))
    # A snowman under the logo, by the ice.
    sx, sb = 190, 162
    disc(draw, sx, sb - 9, 10, (214, 224, 240))
    disc(draw, sx - 1, sb - 10, 9, (244, 248, 255))
    disc(draw, sx, sb - 25, 7, (214, 224, 240))
    disc(draw, sx - 1, sb - 26, 6, (244, 248, 255))
    draw.rectangle([sx - 6, sb - 36, sx + 5, sb - 33], fill=rgba((30, 30, 40)))
    draw.rectangle([sx - 4, sb - 42, sx + 3, sb - 36], fill=rgba((30, 30, 40)))
    draw.point([(sx - 3, sb - 28), (sx + 2, sb - 28)], fill=rgba((30, 30, 40)))
    draw.line([(sx, sb - 25), (sx + 6, sb - 24)], fill=rgba((240, 130, 40)))
    draw.rectangle([sx - 7, sb - 20, sx + 7, sb - 18], fill=rgba((200, 40, 50)))
    draw.line([(sx + 5, sb - 19), (sx + 7, sb - 12)], fill=rgba((200, 40, 50)), width=2)
    draw.point([(sx, sb - 13), (sx, sb - 8)], fill=rgba((30, 30, 40)))
    draw.line([(sx - 9, sb - 14), (sx - 17, sb - 22)], fill=rgba((100, 70, 50)))
    draw.line([(sx + 9, sb - 14), (sx + 16, sb - 20)], fill=rgba((100, 70, 50)))
    snowfall(img, rng, 700, (255, 255, 255))
    return img


def hare(img, x, base, fur, fur_light, fur_dark):
    """A sitting hare facing right: haunch, chest, head, long ears with pink insides, a white tail."""
    draw = ImageDraw.Draw(img)
    draw.ellipse([x - 12, base - 16, x + 6, base], fill=rgba(fur_dark))
    draw.ellipse([x - 11, base - 17, x + 5, base - 1], fill=rgba(fur))
    draw.ellipse([x - 9, base - 15, x - 1, base - 8], fill=rgba(fur_light))
    draw.ellipse([x + 1, base - 20, x + 11, base - 2], fill=rgba(fur))
    draw.rectangle([x + 5, base - 4, x + 10, base], fill=rgba(fur_light))
    draw.ellipse([x + 4, base - 28, x + 16, base - 17], fill=rgba(fur))
    draw.ellipse([x + 11, base - 24, x + 17, base - 19], fill=rgba(fur_light))
    for ex, lean in ((x + 7, -3), (x + 11, 1)):
        draw.polygon([(ex - 2, base - 26), (ex + 2, base - 26), (ex + 1 + lean, base - 44), (ex - 1 + lean, base - 44)],
                     fill=rgba(fur))
        draw.line([(ex, base - 28), (ex + lean, base - 41)], fill=rgba((236, 160, 170)))
    draw.point((x + 12, base - 24), fill=rgba((40, 30, 30)))
    draw.point((x + 17, base - 21), fill=rgba((200, 110, 120)))
    draw.line([(x + 17, base - 20), (x + 21, base - 21)], fill=rgba(fur_light))
    disc(draw, x - 12, base - 6, 3, (255, 255, 255))


def egg(draw, x, y, body, band, size=5):
    """A painted egg standing in the grass: a band, dots and a shine."""
    draw.ellipse([x - size - 1, y - size - 3, x + size + 1, y + size + 1], fill=rgba((40, 90, 50)))
    draw.ellipse([x - size, y - size - 2, x + size, y + size], fill=rgba(body))
    draw.ellipse([x, y - size + 1, x + size, y + size], fill=rgba(mix(body, (0, 0, 0), 0.12)))
    draw.line([(x - size, y), (x + size, y)], fill=rgba(band))
    draw.line([(x - size + 1, y + 1), (x + size - 1, y + 1)], fill=rgba(band))
    for k in range(-size + 2, size - 1, 3):
        draw.point((x + k, y - 3), fill=rgba(band))
    draw.point([(x - size + 2, y - size), (x - size + 2, y - size + 1)], fill=rgba((255, 255, 255)))
    draw.line([(x - size - 2, y + size + 1), (x - size, y + size - 2)], fill=rgba((120, 200, 100)))
    draw.line([(x + size + 2, y + size + 1), (x + size, y + size - 3)], fill=rgba((120, 200, 100)))


def easter_scene():
    """April morning: blossom, painted eggs in the grass, a hare and a basket by a bright lake."""
    rng = random.Random(4)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON), [(0, (84, 150, 226)), (0.7, (150, 206, 240)), (1, (214, 236, 244))], bands=12)
    draw = ImageDraw.Draw(img)
    glow(img, 420, 44, 50, (255, 250, 210), 0.5)
    disc(draw, 420, 44, 14, (255, 246, 196))
    disc(draw, 420, 44, 11, (255, 252, 230))
    # Clouds keep clear of the corners, where the server status and the revision label stand.
    clouds(img, rng, 5, (110, 14, 380, 56), (255, 255, 255), (214, 226, 242))
    far = ridge(W, 76, 12, seed=21)
    fill_below(img, far, (132, 176, 170), bottom=HORIZON, shade=(164, 204, 186), shade_depth=2)
    near = ridge(W, 94, 7, seed=22)
    fill_below(img, near, (92, 156, 96), bottom=HORIZON, shade=(134, 192, 110), shade_depth=2)
    for _ in range(26):
        x = rng.randrange(W)
        round_tree(draw, rng, x, near[x] + 2, rng.randint(5, 8), (80, 150, 80), (130, 196, 100), (52, 110, 66))
    lake(img, HORIZON, SHORE + 12, (90, 160, 210), 0.35)
    for _ in range(50):  # sparkles on the water
        x, y = rng.randrange(W), rng.randrange(HORIZON + 3, SHORE)
        draw.line([(x, y), (x + 3, y)], fill=rgba((240, 250, 255)))
    edge = near_bank(img, rng, (96, 176, 84), (150, 214, 110), (64, 136, 70))
    for x in (26, 490):
        round_tree(draw, rng, x, edge[x] + rng.randint(36, 50), rng.randint(22, 26), (236, 170, 196), (255, 214, 228),
                   (196, 120, 156), trunk=(100, 70, 56), blossom=[(255, 255, 255), (255, 190, 214)])
    flower_colours = [(255, 255, 255), (255, 224, 90), (240, 120, 160), (170, 140, 240), (255, 160, 80)]
    for _ in range(360):
        x = rng.randrange(W)
        y = rng.randrange(edge[x] + 3, H)
        c = rng.choice(flower_colours)
        draw.point((x, y), fill=rgba(c))
        if rng.random() < 0.3:
            draw.point([(x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)], fill=rgba(mix(c, (255, 255, 255), 0.3)))
            draw.point((x, y), fill=rgba((255, 220, 80)))
    egg_colours = [((240, 110, 120), (255, 240, 200)), ((120, 170, 250), (255, 255, 255)), ((255, 208, 90), (240, 120, 60)),
                   ((150, 220, 130), (255, 255, 255)), ((200, 150, 240), (255, 230, 120))]
    spots = [(62, 156), (96, 162), (128, 152), (176, 162), (214, 156), (246, 166), (300, 158), (334, 164), (368, 152)]
    for i, (x, y) in enumerate(spots):
        body, band = egg_colours[i % len(egg_colours)]
        egg(draw, x + rng.randint(-3, 3), y, body, band, size=5 + i % 2)
    # The hare and a basket full of eggs.
    hare(img, 420, 162, (196, 160, 124), (236, 214, 186), (150, 114, 86))
    bx, by = 462, 160
    for i, (dx, dy) in enumerate(((-6, -6), (0, -8), (6, -6), (-3, -4), (3, -4))):
        body, band = egg_colours[i]
        draw.ellipse([bx + dx - 4, by + dy - 5, bx + dx + 4, by + dy + 4], fill=rgba(body))
        draw.line([(bx + dx - 3, by + dy), (bx + dx + 3, by + dy)], fill=rgba(band))
    draw.polygon([(bx - 13, by - 4), (bx + 13, by - 4), (bx + 10, by + 6), (bx - 10, by + 6)], fill=rgba((176, 124, 66)))
    for k in range(-12, 13, 4):
        draw.line([(bx + k, by - 4), (bx + int(k * 0.8), by + 6)], fill=rgba((136, 90, 46)))
    draw.line([(bx - 13, by - 1), (bx + 13, by - 1)], fill=rgba((210, 160, 90)))
    draw.arc([bx - 12, by - 22, bx + 12, by + 2], 180, 360, fill=rgba((136, 90, 46)), width=2)
    for _ in range(6):  # butterflies
        x, y = rng.randrange(40, W - 40), rng.randrange(114, 166)
        c = rng.choice(flower_colours[1:])
        draw.point([(x - 1, y), (x + 1, y), (x - 1, y - 1), (x + 1, y - 1)], fill=rgba(c))
        draw.point((x, y), fill=rgba((40, 30, 30)))
    return img


def pumpkin(img, x, y, r, face_index=0):
    draw = ImageDraw.Draw(img)
    glow(img, x, y, r * 4, (255, 140, 40), 0.45)
    draw.ellipse([x - r - 2, y - r + 1, x + r + 2, y + r], fill=rgba((186, 82, 20)))
    draw.ellipse([x - r, y - r, x + r, y + r - 1], fill=rgba((232, 118, 30)))
    draw.ellipse([x - r + 2, y - r + 1, x - r // 3, y - r // 3], fill=rgba((250, 150, 56)))
    draw.line([(x - r // 3, y - r + 1), (x - r // 3, y + r - 2)], fill=rgba((196, 92, 22)))
    draw.line([(x + r // 3, y - r + 1), (x + r // 3, y + r - 2)], fill=rgba((196, 92, 22)))
    draw.rectangle([x - 1, y - r - 4, x + 1, y - r], fill=rgba((90, 110, 40)))
    draw.line([(x + 1, y - r - 3), (x + 4, y - r - 5)], fill=rgba((90, 130, 40)))
    face = (255, 236, 120)
    draw.polygon([(x - r // 2 - 2, y - 1), (x - r // 2 + 2, y - 1), (x - r // 2, y - 4)], fill=rgba(face))
    draw.polygon([(x + r // 2 - 2, y - 1), (x + r // 2 + 2, y - 1), (x + r // 2, y - 4)], fill=rgba(face))
    draw.rectangle([x - r // 2, y + 2, x + r // 2, y + 3 + face_index % 2], fill=rgba(face))
    if face_index % 2:
        draw.point([(x - 1, y + 2), (x + 2, y + 3 + face_index % 2)], fill=rgba((186, 82, 20)))


def halloween_scene():
    """October dusk: a swollen orange moon, bats, bare trees, fog on the lake, lit pumpkins and a
    scarecrow by a crooked fence."""
    rng = random.Random(31)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON),
                      [(0, (26, 12, 46)), (0.45, (82, 30, 84)), (0.8, (196, 80, 60)), (1, (250, 150, 70))], bands=14)
    stars(img, rng, 60, (0, 0, W, 50), [(255, 230, 255), (255, 200, 160)])
    moon(img, 256, 70, 34, (255, 190, 90), (232, 150, 64), halo=(255, 150, 80))
    far = ridge(W, 78, 18, seed=41)
    fill_below(img, far, (60, 24, 62), bottom=HORIZON, shade=(96, 40, 80), shade_depth=1)
    near = ridge(W, 96, 7, seed=42)
    fill_below(img, near, (34, 14, 40), bottom=HORIZON)
    draw = ImageDraw.Draw(img)
    for _ in range(24):
        x = rng.randrange(W)
        bare_tree(draw, rng, x, near[x] + 1, rng.randint(16, 30), (26, 10, 30), depth=4)
    lake(img, HORIZON, SHORE + 12, (70, 30, 70), 0.45)
    px = img.load()
    for y in range(HORIZON - 8, SHORE + 8):  # fog drifting over the water
        strength = 0.35 * (1 - abs(y - (HORIZON + 12)) / 26)
        for x in range(W):
            s = strength * (0.6 + 0.4 * math.sin(x / 23.0 + y / 5.0))
            if s > 0 and dither_pick(x, y, s):
                px[x, y] = mix(px[x, y], (190, 150, 190), 0.5)
    edge = near_bank(img, rng, (44, 30, 52), (70, 50, 76), (28, 18, 36))
    for x, h, root in ((18, 150, 40), (494, 160, 44), (470, 96, 26)):
        bare_tree(draw, rng, x, edge[x] + root, h, (16, 6, 20), depth=7)
    # A crooked fence along the bank, and the scarecrow keeping it.
    for x in range(116, 186, 10):
        y = edge[x] + 24
        draw.line([(x, y), (x + rng.randint(-2, 2), y - 18)], fill=rgba((74, 50, 70)), width=2)
    draw.line([(112, edge[112] + 14), (188, edge[188] + 10)], fill=rgba((74, 50, 70)), width=2)
    draw.line([(112, edge[112] + 20), (188, edge[188] + 17)], fill=rgba((74, 50, 70)))
    sx, sb = 368, 166
    draw.line([(sx, sb), (sx, sb - 44)], fill=rgba((70, 46, 36)), width=2)
    draw.line([(sx - 16, sb - 32), (sx + 16, sb - 33)], fill=rgba((70, 46, 36)), width=2)
    draw.polygon([(sx - 7, sb - 34), (sx + 7, sb - 34), (sx + 9, sb - 14), (sx - 9, sb - 14)], fill=rgba((96, 60, 110)))
    draw.line([(sx - 16, sb - 32), (sx - 19, sb - 28)], fill=rgba((220, 180, 80)))
    draw.line([(sx + 16, sb - 33), (sx + 19, sb - 29)], fill=rgba((220, 180, 80)))
    draw.line([(sx - 4, sb - 14), (sx - 5, sb - 9)], fill=rgba((220, 180, 80)))
    draw.line([(sx + 4, sb - 14), (sx + 5, sb - 9)], fill=rgba((220, 180, 80)))
    disc(draw, sx, sb - 40, 6, (214, 190, 140))
    draw.polygon([(sx - 10, sb - 44), (sx + 10, sb - 44), (sx + 2, sb - 58), (sx - 1, sb - 52)], fill=rgba((30, 16, 34)))
    draw.point([(sx - 2, sb - 41), (sx + 2, sb - 41)], fill=rgba((30, 16, 34)))
    draw.line([(sx - 2, sb - 37), (sx + 2, sb - 37)], fill=rgba((30, 16, 34)))
    crow = [(sx + 15, sb - 38), (sx + 19, sb - 38), (sx + 20, sb - 36), (sx + 14, sb - 35)]
    draw.polygon(crow, fill=rgba((20, 8, 24)))
    draw.point((sx + 21, sb - 37), fill=rgba((220, 160, 60)))
    for i, (x, y, r) in enumerate(((58, 156, 12), (92, 162, 9), (30, 166, 8), (210, 160, 8), (318, 162, 9), (414, 156, 13),
                                    (446, 164, 9), (476, 156, 7))):
        pumpkin(img, x, y, r, i)
    for _ in range(14):  # bats against the sky
        x, y = rng.randrange(20, W - 20), rng.randrange(14, 100)
        s = rng.randint(3, 6)
        c = rgba((20, 8, 24))
        draw.polygon([(x - s * 2, y - s // 2), (x - s, y), (x - s // 2, y - 1), (x, y + 1), (x + s // 2, y - 1), (x + s, y),
                      (x + s * 2, y - s // 2), (x + s, y + s // 2), (x, y + 2), (x - s, y + s // 2)], fill=c)
    # A ghost over the fog, beside the logo.
    gx, gy = 124, 116
    draw.ellipse([gx - 9, gy - 12, gx + 9, gy + 6], fill=rgba((236, 230, 244)))
    draw.rectangle([gx - 9, gy - 2, gx + 9, gy + 10], fill=rgba((236, 230, 244)))
    draw.rectangle([gx + 4, gy - 9, gx + 8, gy + 10], fill=rgba((204, 196, 222)))
    for i in range(4):
        draw.point([(gx - 8 + i * 5, gy + 11), (gx - 7 + i * 5, gy + 11)], fill=rgba((236, 230, 244)))
    draw.rectangle([gx - 4, gy - 5, gx - 2, gy - 2], fill=rgba((40, 20, 50)))
    draw.rectangle([gx + 2, gy - 5, gx + 4, gy - 2], fill=rgba((40, 20, 50)))
    draw.ellipse([gx - 2, gy, gx + 1, gy + 4], fill=rgba((40, 20, 50)))
    return img


def dusk_scene():
    """Dusk: the sun setting behind the hills, lit clouds, its path on still water, a jetty and a
    rowing boat, reeds and pines in silhouette."""
    rng = random.Random(53)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON),
                      [(0, (46, 34, 92)), (0.3, (96, 52, 118)), (0.55, (186, 78, 112)), (0.8, (246, 140, 96)),
                       (1, (255, 214, 140))], bands=16)
    stars(img, rng, 30, (0, 0, W, 30), [(255, 230, 255), (220, 210, 255)])
    sun_x, sun_y = 300, 96
    glow(img, sun_x, sun_y, 120, (255, 200, 120), 0.55, squash=0.6)
    draw = ImageDraw.Draw(img)
    for r, c in ((22, (255, 196, 120)), (18, (255, 224, 160)), (14, (255, 244, 206))):
        disc(draw, sun_x, sun_y, r, c)
    # Long clouds, lit from below by the sun.
    for _ in range(9):
        cx, cy = rng.randrange(0, W), rng.randrange(18, 76)
        length = rng.randint(50, 120)
        lit = mix((255, 170, 120), (150, 70, 120), cy / 80)
        dark = mix(lit, (60, 30, 80), 0.55)
        for k in range(3):
            y = cy + k * 2
            x0 = cx - length // 2 + rng.randint(-8, 8) + k * 6
            draw.line([(x0, y), (x0 + length - k * 14, y)], fill=rgba(dark), width=2)
            draw.line([(x0 + 4, y + 1), (x0 + length - k * 14 - 6, y + 1)], fill=rgba(lit))
    for _ in range(6):  # birds going home
        x, y = rng.randrange(60, 460), rng.randrange(30, 70)
        draw.line([(x - 3, y - 1), (x, y + 1), (x + 3, y - 1)], fill=rgba((50, 24, 60)))
    far = ridge(W, 94, 12, seed=51)
    fill_below(img, far, (150, 72, 110), bottom=HORIZON, shade=(196, 104, 120), shade_depth=1)
    mid = ridge(W, 104, 8, seed=52)
    fill_below(img, mid, (96, 44, 96), bottom=HORIZON)
    tree_line(img, rng, lambda x: mid[x], 60, (64, 28, 76), (82, 38, 90), (8, 18))
    near = ridge(W, 112, 4, seed=54)
    fill_below(img, near, (52, 26, 64), bottom=HORIZON)
    lake(img, HORIZON, SHORE + 40, (58, 34, 84), 0.35)
    glow(img, sun_x, HORIZON + 14, 40, (255, 190, 120), 0.35, squash=0.5)
    shimmer(img, rng, sun_x, HORIZON + 1, SHORE + 34, 8, 30, [(255, 226, 160), (255, 190, 120), (246, 150, 110)])
    for _ in range(40):  # ripples catching the sky
        x, y = rng.randrange(W), rng.randrange(HORIZON + 4, SHORE + 36)
        draw.line([(x, y), (x + rng.randint(4, 12), y)], fill=rgba((150, 80, 120)))
    edge = [SHORE + 30 + int(8 * math.sin(x / 60.0) + 2 * math.sin(x / 9.0)) for x in range(W)]
    px = img.load()
    for x in range(W):  # the near meadow, its rim catching the last light, darkening towards us
        for y in range(edge[x], H):
            t = (y - edge[x]) / (H - edge[x])
            c = (64, 34, 70) if y == edge[x] else mix((46, 24, 58), (24, 12, 34), min(1.0, t * 1.6))
            if 0.2 < t < 0.7 and dither_pick(x, y, 0.25 * math.sin((t - 0.2) * math.pi * 2)):
                c = mix(c, (70, 36, 74), 0.5)
            px[x, y] = rgba(c)
    for _ in range(420):  # grass, lit towards the sun near the water
        x = rng.randrange(W)
        y = rng.randrange(edge[x] + 2, H)
        near_water = (y - edge[x]) < 26
        c = rng.choice([(150, 70, 90), (200, 110, 96)]) if near_water and rng.random() < 0.5 else (20, 10, 30)
        draw.line([(x, y), (x + rng.choice((-1, 0, 1)), y - rng.randint(2, 5))], fill=rgba(c))
    # A path from the jetty down through the meadow.
    for y in range(edge[170], H):
        t = (y - edge[170]) / (H - edge[170])
        cx = 170 + int(40 * math.sin(t * 2.4)) + int(t * 60)
        half = 3 + int(t * 14)
        for x in range(cx - half, cx + half):
            if dither_pick(x, y, 0.7 - 0.4 * t):
                px[x, y] = mix(px[x, y], (96, 56, 86), 0.6)
    # A tent on the far side of the meadow, lit from within.
    tent(img, 372, edge[372] + 34, (92, 50, 84), (60, 30, 62), lit=(255, 196, 110), size=0.9)
    glow(img, 370, edge[372] + 26, 26, (255, 180, 100), 0.35)
    # The jetty and its boat.
    draw.rectangle([118, SHORE + 16, 226, SHORE + 19], fill=rgba((40, 20, 44)))
    draw.line([(118, SHORE + 16), (226, SHORE + 16)], fill=rgba((150, 80, 90)))
    for x in range(124, 227, 17):
        draw.line([(x, SHORE + 19), (x, SHORE + 30)], fill=rgba((34, 16, 40)), width=2)
    boat_y = SHORE + 24
    draw.polygon([(232, boat_y - 4), (272, boat_y - 4), (266, boat_y + 2), (238, boat_y + 2)], fill=rgba((40, 20, 44)))
    draw.line([(232, boat_y - 4), (272, boat_y - 4)], fill=rgba((160, 90, 96)))
    draw.line([(226, SHORE + 17), (234, boat_y - 4)], fill=rgba((90, 50, 70)))
    for x, h in ((40, 92), (68, 72), (16, 60), (452, 104), (486, 80), (424, 62), (170, 48)):
        pine(draw, x, edge[x] + 6, h, (28, 14, 40), trunk=(28, 14, 40))
    for x in range(84, 410, 4):  # reeds along the bank
        if 110 < x < 236:
            continue
        y = edge[x] + 1
        tall = 6 + (x * 7) % 11
        top = (x + (x % 3) - 1, y - tall)
        draw.line([(x, y), top], fill=rgba((28, 14, 40)))
        if x % 12 == 0:
            draw.line([top, (top[0], top[1] + 3)], fill=rgba((60, 30, 40)), width=2)
    return img


def update_picture():
    """The first news article's picture (314 x 177): a sailing ship leaving harbour at sunrise."""
    w, h = 314, 177
    rng = random.Random(77)
    img = Image.new("RGBA", (w, h))
    dithered_gradient(img, (0, 0, w, 100), [(0, (64, 110, 190)), (0.6, (240, 170, 140)), (1, (255, 220, 150))], bands=10)
    draw = ImageDraw.Draw(img)
    glow(img, 236, 96, 50, (255, 236, 170), 0.6)
    draw.pieslice([220, 80, 252, 112], 180, 360, fill=rgba((255, 240, 190)))
    clouds(img, rng, 4, (10, 14, 300, 50), (255, 226, 214), (220, 160, 170))
    hills = ridge(w, 88, 8, seed=8, step=32)
    fill_below(img, hills, (96, 100, 150), bottom=100)
    draw.rectangle([0, 100, w, h], fill=rgba((40, 86, 150)))
    for y in range(101, h, 3):
        for x in range((y * 13) % 17, w, 17):
            draw.line([(x, y), (x + 5, y)], fill=rgba((84, 140, 200) if y < 130 else (62, 116, 180)))
    for i in range(8):
        y = 101 + i * 4
        draw.line([(236 - 20 + i * 2, y), (236 + 20 - i * 2, y)], fill=rgba((255, 222, 160)))
    # The harbour wall and its lighthouse on the left.
    draw.rectangle([0, 110, 70, h], fill=rgba((110, 96, 90)))
    for y in range(112, h, 6):
        for x in range((y // 6) % 2 * 6, 70, 12):
            draw.rectangle([x, y, x + 10, y + 4], outline=rgba((86, 74, 70)))
    draw.polygon([(24, 110), (44, 110), (40, 48), (28, 48)], fill=rgba((236, 230, 220)))
    for y in (60, 80, 98):
        draw.rectangle([27, y, 42, y + 6], fill=rgba((200, 60, 54)))
    draw.rectangle([26, 38, 42, 48], fill=rgba((60, 60, 70)))
    draw.rectangle([29, 40, 39, 46], fill=rgba((255, 230, 120)))
    draw.polygon([(24, 38), (44, 38), (34, 28)], fill=rgba((200, 60, 54)))
    # The ship.
    sx, sy = 170, 132
    draw.polygon([(sx - 50, sy), (sx + 56, sy), (sx + 44, sy + 16), (sx - 40, sy + 16)], fill=rgba((110, 62, 36)))
    draw.line([(sx - 50, sy), (sx + 56, sy)], fill=rgba((176, 112, 60)), width=2)
    draw.line([(sx - 44, sy + 7), (sx + 50, sy + 7)], fill=rgba((236, 196, 90)))
    for x in range(sx - 34, sx + 40, 12):
        draw.rectangle([x, sy + 9, x + 3, sy + 12], fill=rgba((50, 30, 22)))
    for mast, top, sail_w in ((sx - 22, sy - 72, 26), (sx + 14, sy - 86, 32)):
        draw.line([(mast, sy), (mast, top)], fill=rgba((80, 50, 32)), width=2)
        for k, (a, b) in enumerate(((top + 6, top + 30), (top + 34, top + 62))):
            widen = 4 * k
            draw.polygon([(mast - sail_w // 2 - widen, a), (mast + sail_w // 2 + widen, a),
                          (mast + sail_w // 2 + widen + 3, b), (mast - sail_w // 2 - widen - 3, b)], fill=rgba((246, 240, 226)))
            draw.line([(mast + 2, a), (mast + sail_w // 2 + widen + 3, b)], fill=rgba((214, 204, 190)))
        draw.polygon([(mast, top), (mast + 12, top + 3), (mast, top + 6)], fill=rgba((210, 60, 50)))
    draw.line([(sx + 56, sy - 2), (sx + 80, sy - 8)], fill=rgba((80, 50, 32)), width=2)
    draw.polygon([(sx + 16, sy - 80), (sx + 76, sy - 9), (sx + 24, sy - 9)], fill=rgba((238, 232, 218)))
    for i in range(6):  # the wake
        draw.line([(sx - 60 - i * 9, sy + 16 + i), (sx - 48 - i * 9, sy + 16 + i)], fill=rgba((220, 236, 250)))
    for _ in range(5):  # gulls
        x, y = rng.randrange(80, 300), rng.randrange(20, 70)
        draw.line([(x - 3, y - 1), (x, y + 1), (x + 3, y - 1)], fill=rgba((250, 250, 250)))
    return img

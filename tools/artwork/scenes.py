"""The login scenes (512 x 346): one lakeside camp seen through the year. The default scene is a
summer night whose camp-fire place sits where the fire sprite is drawn."""
import math
import random

from PIL import Image, ImageDraw

from pixels import (bare_tree, dither_pick, dithered_gradient, disc, fill_below, glow, mix, new_layer,
                    outline, paste, pine, reflect, rgba, ridge, round_tree, stars)

W, H = 512, 346
HORIZON = 150      # the lake's far shore
SHORE = 196        # where the near bank begins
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


def tent(img, x, base, cloth, cloth_dark, inner=(30, 22, 20), lit=None):
    draw = ImageDraw.Draw(img)
    draw.polygon([(x - 30, base), (x + 30, base), (x, base - 40)], fill=rgba(cloth))
    draw.polygon([(x, base - 40), (x + 30, base), (x + 6, base)], fill=rgba(cloth_dark))
    draw.polygon([(x - 9, base), (x + 3, base), (x - 3, base - 22)], fill=rgba(lit or inner))
    draw.line([(x, base - 40), (x, base - 46)], fill=rgba((90, 70, 50)))
    draw.line([(x - 30, base), (x - 38, base + 3)], fill=rgba((150, 140, 120)))
    draw.line([(x + 30, base), (x + 38, base + 3)], fill=rgba((150, 140, 120)))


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


def default_scene():
    """Summer night: stars over the hills, the moon on the lake, a tent beside the fire place."""
    rng = random.Random(7)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON), [(0, (10, 14, 44)), (0.55, (34, 40, 96)), (1, (86, 72, 130))], bands=12)
    stars(img, rng, 180, (0, 0, W, 110), [(255, 255, 255), (200, 210, 255), (255, 236, 190)])
    moon(img, 392, 46, 14, (246, 240, 214), (214, 206, 180), halo=(120, 120, 190))
    far = ridge(W, 112, 16, seed=3)
    fill_below(img, far, (52, 52, 104), bottom=HORIZON, shade=(74, 70, 126), shade_depth=1)
    near = ridge(W, 134, 9, seed=11)
    fill_below(img, near, (30, 42, 70), bottom=HORIZON)
    tree_line(img, rng, lambda x: near[x], 70, (18, 34, 48), (28, 50, 62), (12, 26))
    lake(img, HORIZON, SHORE + 12, (22, 36, 84), 0.42)
    edge = near_bank(img, rng, (34, 66, 52), (60, 102, 66), (22, 44, 40), soil=(74, 58, 50))
    draw = ImageDraw.Draw(img)
    for x in list(range(6, 120, 15)) + list(range(400, 508, 13)):
        pine(draw, x + rng.randint(-4, 4), edge[min(W - 1, x)] + rng.randint(8, 40), rng.randint(44, 78),
             (16, 36, 40), (28, 58, 54))
    tent(img, 150, 200, (176, 96, 64), (132, 66, 46))
    log_seat(img, 300, 204, (96, 62, 40), (168, 128, 86))
    log_seat(img, 196, 210, (96, 62, 40), (168, 128, 86))
    fire_place(img)
    for _ in range(40):  # fireflies
        x, y = rng.randrange(20, W - 20), rng.randrange(170, 320)
        glow(img, x, y, 3, (230, 255, 140), 0.6)
        img.putpixel((x, y), (240, 255, 170, 255))
    return img


def christmas_scene():
    """December: snow on the camp, a lit cabin and a decorated pine, the lake frozen."""
    rng = random.Random(12)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON), [(0, (14, 28, 58)), (0.6, (40, 76, 112)), (1, (120, 150, 176))], bands=12)
    stars(img, rng, 120, (0, 0, W, 90), [(255, 255, 255), (210, 230, 255)])
    moon(img, 96, 40, 11, (240, 244, 255), (206, 216, 236), halo=(120, 160, 200))
    far = ridge(W, 108, 18, seed=5)
    fill_below(img, far, (150, 176, 206), bottom=HORIZON, shade=(226, 236, 250), shade_depth=3)
    near = ridge(W, 132, 8, seed=9)
    fill_below(img, near, (92, 118, 150), bottom=HORIZON, shade=(200, 214, 232), shade_depth=2)
    tree_line(img, rng, lambda x: near[x], 60, (24, 52, 64), (36, 72, 80), (12, 24), snow=(236, 244, 255))
    lake(img, HORIZON, SHORE + 12, (170, 200, 226), 0.62)
    draw = ImageDraw.Draw(img)
    for _ in range(30):  # cracks and skate marks on the ice
        x, y = rng.randrange(W), rng.randrange(HORIZON + 4, SHORE)
        draw.line([(x, y), (x + rng.randint(6, 22), y + rng.randint(-1, 1))], fill=rgba((226, 238, 250)))
    edge = near_bank(img, rng, (226, 234, 246), (250, 252, 255), (190, 204, 226))
    # The cabin, its windows lit, smoke rising.
    cx, cb = 140, 214
    draw.rectangle([cx - 34, cb - 30, cx + 34, cb], fill=rgba((108, 66, 42)))
    for y in range(cb - 30, cb, 5):
        draw.line([(cx - 34, y), (cx + 34, y)], fill=rgba((84, 50, 32)))
    draw.polygon([(cx - 42, cb - 28), (cx + 42, cb - 28), (cx, cb - 58)], fill=rgba((236, 242, 252)))
    draw.polygon([(cx, cb - 58), (cx + 42, cb - 28), (cx + 30, cb - 28)], fill=rgba((196, 208, 228)))
    draw.rectangle([cx + 14, cb - 66, cx + 22, cb - 46], fill=rgba((90, 80, 84)))
    for wx in (cx - 24, cx + 10):
        draw.rectangle([wx, cb - 22, wx + 12, cb - 10], fill=rgba((255, 206, 110)))
        draw.line([(wx + 6, cb - 22), (wx + 6, cb - 10)], fill=rgba((120, 70, 40)))
        draw.line([(wx, cb - 16), (wx + 12, cb - 16)], fill=rgba((120, 70, 40)))
        glow(img, wx + 6, cb - 16, 26, (255, 200, 110), 0.45)
    draw.rectangle([cx - 6, cb - 20, cx + 4, cb], fill=rgba((70, 40, 26)))
    for i in range(8):
        disc(draw, cx + 18 + i * 2 + int(math.sin(i) * 3), cb - 70 - i * 7, 3 + i // 2, mix((180, 190, 210), (120, 150, 180), i / 8))
    # The decorated pine and its lights.
    tx, tb = 330, 232
    pine(draw, tx, tb, 96, (22, 70, 52), (36, 98, 68), snow=(240, 248, 255))
    lights = [(255, 80, 80), (255, 210, 80), (110, 190, 255), (140, 240, 140)]
    for i in range(34):
        t = rng.random()
        y = tb - 16 - int(t * 70)
        half = int((1 - t) * 18) + 2
        x = tx + rng.randint(-half, half)
        c = lights[i % 4]
        glow(img, x, y, 5, c, 0.5)
        img.putpixel((x, y), rgba(c))
    star_y = tb - 100
    draw.polygon([(tx, star_y - 6), (tx + 2, star_y - 1), (tx + 6, star_y), (tx + 2, star_y + 2), (tx + 3, star_y + 7),
                  (tx, star_y + 4), (tx - 3, star_y + 7), (tx - 2, star_y + 2), (tx - 6, star_y), (tx - 2, star_y - 1)],
                 fill=rgba((255, 226, 96)))
    glow(img, tx, star_y, 16, (255, 230, 140), 0.5)
    for x in list(range(10, 80, 17)) + list(range(420, 505, 16)):
        pine(draw, x, edge[x] + rng.randint(10, 50), rng.randint(48, 80), (20, 54, 56), (34, 80, 72), snow=(236, 244, 255))
    # A snowman by the lake.
    sx, sb = 430, 226
    disc(draw, sx, sb - 8, 9, (244, 248, 255))
    disc(draw, sx, sb - 22, 6, (244, 248, 255))
    draw.point([(sx - 2, sb - 24), (sx + 2, sb - 24)], fill=rgba((30, 30, 40)))
    draw.line([(sx, sb - 21), (sx + 5, sb - 20)], fill=rgba((240, 130, 40)))
    draw.rectangle([sx - 6, sb - 17, sx + 6, sb - 15], fill=rgba((200, 40, 50)))
    snowfall(img, rng, 700, (255, 255, 255))
    return img


def easter_scene():
    """April morning: blossom, a rainbow of eggs in the grass, lambs' clouds over a bright lake."""
    rng = random.Random(4)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON), [(0, (84, 150, 226)), (0.7, (150, 206, 240)), (1, (214, 236, 244))], bands=12)
    draw = ImageDraw.Draw(img)
    glow(img, 420, 38, 60, (255, 250, 210), 0.55)
    disc(draw, 420, 38, 14, (255, 246, 196))
    disc(draw, 420, 38, 11, (255, 252, 230))
    clouds(img, rng, 7, (20, 16, 500, 90), (255, 255, 255), (214, 226, 242))
    far = ridge(W, 112, 14, seed=21)
    fill_below(img, far, (132, 176, 170), bottom=HORIZON, shade=(164, 204, 186), shade_depth=2)
    near = ridge(W, 132, 8, seed=22)
    fill_below(img, near, (92, 156, 96), bottom=HORIZON, shade=(134, 192, 110), shade_depth=2)
    for _ in range(26):
        x = rng.randrange(W)
        round_tree(draw, rng, x, near[x] + 2, rng.randint(5, 9), (80, 150, 80), (130, 196, 100), (52, 110, 66))
    lake(img, HORIZON, SHORE + 12, (90, 160, 210), 0.35)
    for _ in range(60):  # sparkles on the water
        x, y = rng.randrange(W), rng.randrange(HORIZON + 3, SHORE)
        draw.line([(x, y), (x + 3, y)], fill=rgba((240, 250, 255)))
    edge = near_bank(img, rng, (96, 176, 84), (150, 214, 110), (64, 136, 70))
    for x in (40, 96, 440, 486):
        round_tree(draw, rng, x, edge[x] + rng.randint(30, 60), rng.randint(18, 26), (236, 170, 196), (255, 214, 228),
                   (196, 120, 156), trunk=(100, 70, 56), blossom=[(255, 255, 255), (255, 190, 214)])
    round_tree(draw, rng, 210, edge[210] + 10, 20, (80, 160, 80), (140, 206, 110), (48, 112, 64),
               blossom=[(255, 255, 255), (255, 236, 120)])
    flower_colours = [(255, 255, 255), (255, 224, 90), (240, 120, 160), (170, 140, 240), (255, 160, 80)]
    for _ in range(420):
        x = rng.randrange(W)
        y = rng.randrange(edge[x] + 3, H)
        c = rng.choice(flower_colours)
        draw.point((x, y), fill=rgba(c))
        if rng.random() < 0.3:
            draw.point([(x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)], fill=rgba(mix(c, (255, 255, 255), 0.3)))
            draw.point((x, y), fill=rgba((255, 220, 80)))
    egg_colours = [((240, 110, 120), (255, 240, 200)), ((120, 170, 250), (255, 255, 255)), ((255, 208, 90), (240, 120, 60)),
                   ((150, 220, 130), (255, 255, 255)), ((200, 150, 240), (255, 230, 120))]
    for i in range(11):
        x = 150 + i * 21 + rng.randint(-6, 6)
        y = 236 + int(26 * math.sin(i * 1.7)) + rng.randint(0, 30)
        body, band = egg_colours[i % len(egg_colours)]
        draw.ellipse([x - 5, y - 7, x + 5, y + 6], fill=rgba((40, 90, 50)))
        draw.ellipse([x - 4, y - 6, x + 4, y + 5], fill=rgba(body))
        draw.line([(x - 4, y), (x + 4, y)], fill=rgba(band))
        draw.point([(x - 3, y - 2), (x - 1, y - 2), (x + 1, y - 2), (x + 3, y - 2)], fill=rgba(band))
        draw.point((x - 2, y - 4), fill=rgba((255, 255, 255)))
        draw.line([(x - 6, y + 6), (x - 4, y + 3)], fill=rgba((120, 200, 100)))
        draw.line([(x + 6, y + 6), (x + 4, y + 2)], fill=rgba((120, 200, 100)))
    # A rabbit at the water's edge.
    rx, ry = 360, 214
    draw.ellipse([rx - 8, ry - 6, rx + 6, ry + 4], fill=rgba((236, 230, 222)))
    disc(draw, rx + 6, ry - 7, 4, (236, 230, 222))
    draw.line([(rx + 5, ry - 11), (rx + 4, ry - 18)], fill=rgba((236, 230, 222)), width=2)
    draw.line([(rx + 8, ry - 11), (rx + 9, ry - 18)], fill=rgba((236, 230, 222)), width=2)
    draw.point((rx + 8, ry - 8), fill=rgba((40, 30, 30)))
    disc(draw, rx - 8, ry - 2, 2, (255, 255, 255))
    for _ in range(5):  # butterflies
        x, y = rng.randrange(40, W - 40), rng.randrange(160, 300)
        c = rng.choice(flower_colours[1:])
        draw.point([(x - 1, y), (x + 1, y), (x - 1, y - 1), (x + 1, y - 1)], fill=rgba(c))
        draw.point((x, y), fill=rgba((40, 30, 30)))
    return img


def halloween_scene():
    """October dusk: a swollen orange moon, bats, bare trees, fog on the lake and lit pumpkins."""
    rng = random.Random(31)
    img = Image.new("RGBA", (W, H))
    dithered_gradient(img, (0, 0, W, HORIZON),
                      [(0, (26, 12, 46)), (0.45, (82, 30, 84)), (0.8, (196, 80, 60)), (1, (250, 150, 70))], bands=14)
    stars(img, rng, 60, (0, 0, W, 60), [(255, 230, 255), (255, 200, 160)])
    moon(img, 256, 74, 34, (255, 190, 90), (232, 150, 64), halo=(255, 150, 80))
    far = ridge(W, 110, 20, seed=41)
    fill_below(img, far, (60, 24, 62), bottom=HORIZON, shade=(96, 40, 80), shade_depth=1)
    near = ridge(W, 134, 8, seed=42)
    fill_below(img, near, (34, 14, 40), bottom=HORIZON)
    draw = ImageDraw.Draw(img)
    for _ in range(24):
        x = rng.randrange(W)
        bare_tree(draw, rng, x, near[x] + 1, rng.randint(18, 34), (26, 10, 30), depth=4)
    lake(img, HORIZON, SHORE + 12, (70, 30, 70), 0.45)
    px = img.load()
    for y in range(HORIZON - 8, SHORE + 14):  # fog drifting over the water
        strength = 0.35 * (1 - abs(y - (HORIZON + 16)) / 34)
        for x in range(W):
            s = strength * (0.6 + 0.4 * math.sin(x / 23.0 + y / 5.0))
            if s > 0 and dither_pick(x, y, s):
                px[x, y] = mix(px[x, y], (190, 150, 190), 0.5)
    edge = near_bank(img, rng, (44, 30, 52), (70, 50, 76), (28, 18, 36))
    for x, h in ((48, 150), (470, 160), (120, 100), (400, 110)):
        bare_tree(draw, rng, x, edge[x] + rng.randint(20, 60), h, (16, 6, 20), depth=7)
    # A crooked fence and a lantern.
    for x in range(160, 250, 12):
        y = edge[x] + 22
        draw.line([(x, y), (x + rng.randint(-1, 1), y - 16)], fill=rgba((40, 26, 40)), width=2)
    draw.line([(158, edge[160] + 12), (250, edge[250] + 14)], fill=rgba((40, 26, 40)), width=2)
    for i, (x, y, r) in enumerate(((300, 250, 12), (336, 262, 9), (272, 276, 14), (380, 244, 8), (210, 296, 11))):
        glow(img, x, y, r * 4, (255, 140, 40), 0.45)
        draw.ellipse([x - r - 2, y - r + 1, x + r + 2, y + r], fill=rgba((186, 82, 20)))
        draw.ellipse([x - r, y - r, x + r, y + r - 1], fill=rgba((232, 118, 30)))
        draw.line([(x - r // 3, y - r + 1), (x - r // 3, y + r - 2)], fill=rgba((196, 92, 22)))
        draw.line([(x + r // 3, y - r + 1), (x + r // 3, y + r - 2)], fill=rgba((196, 92, 22)))
        draw.rectangle([x - 1, y - r - 4, x + 1, y - r], fill=rgba((90, 110, 40)))
        face = (255, 236, 120)
        draw.polygon([(x - r // 2 - 2, y - 1), (x - r // 2 + 2, y - 1), (x - r // 2, y - 4)], fill=rgba(face))
        draw.polygon([(x + r // 2 - 2, y - 1), (x + r // 2 + 2, y - 1), (x + r // 2, y - 4)], fill=rgba(face))
        draw.rectangle([x - r // 2, y + 2, x + r // 2, y + 3 + i % 2], fill=rgba(face))
    for _ in range(14):  # bats against the sky
        x, y = rng.randrange(20, W - 20), rng.randrange(14, 120)
        s = rng.randint(3, 6)
        c = rgba((20, 8, 24))
        draw.polygon([(x - s * 2, y - s // 2), (x - s, y), (x - s // 2, y - 1), (x, y + 1), (x + s // 2, y - 1), (x + s, y),
                      (x + s * 2, y - s // 2), (x + s, y + s // 2), (x, y + 2), (x - s, y + s // 2)], fill=c)
    # A ghost over the fog.
    gx, gy = 116, 170
    draw.ellipse([gx - 9, gy - 12, gx + 9, gy + 6], fill=rgba((236, 230, 244)))
    draw.rectangle([gx - 9, gy - 2, gx + 9, gy + 10], fill=rgba((236, 230, 244)))
    for i in range(4):
        draw.point([(gx - 8 + i * 5, gy + 11), (gx - 7 + i * 5, gy + 11)], fill=rgba((236, 230, 244)))
    draw.rectangle([gx - 4, gy - 5, gx - 2, gy - 2], fill=rgba((40, 20, 50)))
    draw.rectangle([gx + 2, gy - 5, gx + 4, gy - 2], fill=rgba((40, 20, 50)))
    return img


def dusk_scene():
    """Dusk: flat bands of a setting sun over still water, hills and trees in silhouette."""
    img = Image.new("RGBA", (W, H))
    draw = ImageDraw.Draw(img)
    bands = [(46, 34, 92), (78, 46, 110), (128, 58, 118), (186, 78, 112), (232, 112, 96), (250, 160, 96), (255, 206, 128)]
    band_h = HORIZON // len(bands)
    for i, c in enumerate(bands):
        draw.rectangle([0, i * band_h, W, (i + 1) * band_h + 1], fill=rgba(c))
    draw.rectangle([0, len(bands) * band_h, W, HORIZON], fill=rgba(bands[-1]))
    for r, c in ((34, (255, 184, 110)), (26, (255, 214, 140)), (20, (255, 238, 190))):
        draw.ellipse([300 - r, 116 - r, 300 + r, 116 + r], fill=rgba(c))
    far = ridge(W, 122, 14, seed=51)
    fill_below(img, far, (90, 44, 96), bottom=HORIZON)
    near = ridge(W, 140, 6, seed=52)
    fill_below(img, near, (52, 26, 64), bottom=HORIZON)
    draw.rectangle([0, HORIZON, W, H], fill=rgba((58, 34, 84)))
    for i in range(1, 12):  # the sun's path on the water
        y = HORIZON + i * 7
        half = 30 - i * 2
        draw.line([(300 - half, y), (300 + half, y)], fill=rgba((255, 196, 120)))
        draw.line([(300 - half // 2 - 20, y + 3), (300 - half // 2, y + 3)], fill=rgba((180, 100, 120)))
    for y in range(HORIZON + 4, SHORE + 30, 9):
        draw.line([(20 + (y * 37) % 200, y), (60 + (y * 37) % 200, y)], fill=rgba((86, 50, 106)))
    edge = [SHORE + 30 + int(8 * math.sin(x / 60.0)) for x in range(W)]
    fill_below(img, edge, (28, 14, 40))
    for x, h in ((40, 90), (70, 70), (450, 100), (486, 76), (170, 50)):
        pine(draw, x, edge[x] + 4, h, (28, 14, 40), trunk=(28, 14, 40))
    for x in range(90, 420, 5):  # reeds along the bank
        y = edge[x] + 1
        tall = 6 + (x * 7) % 9
        draw.line([(x, y), (x + (x % 3) - 1, y - tall)], fill=rgba((28, 14, 40)))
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

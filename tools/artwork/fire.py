"""The camp fire of the default scene: a 16-frame loop on a 4 x 4 sheet, each frame drawn in four
layers (glow, coals, flames, embers), and its description in the sprite editor's array form."""
import json
import math
import random

from PIL import Image

from pixels import BAYER4, mix, rgba

FRAMES = 16
FRAME_W, FRAME_H = 472, 145
COLUMNS = 4
SCENE_W, SCENE_H = 512, 346
OFFSET = (20, 42)          # where a frame lies in the scene
FOOT = (236, 142)          # the flames' foot inside a frame: the fire place of the scene
DURATION_MS = 70
LAYERS = ["Glow", "Coals", "Flames", "Embers"]

FLAME_COLOURS = [(118, 22, 14), (186, 42, 16), (232, 92, 20), (252, 150, 36), (255, 206, 84), (255, 244, 190)]
FLAME_LEVELS = [0.18, 0.3, 0.44, 0.58, 0.72, 0.86]


class LoopingNoise:
    """Value noise that scrolls upwards and repeats after exactly one loop of the animation."""

    def __init__(self, seed, columns, rows, cell):
        rng = random.Random(seed)
        self.columns, self.rows, self.cell = columns, rows, cell
        self.grid = [[rng.random() for _ in range(columns)] for _ in range(rows)]

    def at(self, x, y, phase):
        gx = x / self.cell
        gy = (y / self.cell + phase * self.rows) % self.rows
        x0, y0 = int(math.floor(gx)), int(math.floor(gy))
        fx, fy = gx - x0, gy - y0
        fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)

        def g(cx, cy):
            return self.grid[cy % self.rows][cx % self.columns]

        top = g(x0, y0) * (1 - fx) + g(x0 + 1, y0) * fx
        bottom = g(x0, y0 + 1) * (1 - fx) + g(x0 + 1, y0 + 1) * fx
        return top * (1 - fy) + bottom * fy


def glow_layer(frame, phase):
    px = frame.load()
    pulse = 1 + 0.08 * math.sin(math.tau * phase) + 0.04 * math.sin(math.tau * phase * 3 + 1)
    cx, cy = FOOT[0], FOOT[1] - 14
    for y in range(FRAME_H):
        for x in range(FRAME_W):
            d = math.hypot((x - cx) / (170 * pulse), (y - cy) / (80 * pulse))
            if d >= 1:
                continue
            strength = (1 - d) ** 1.6
            steps = strength * 5
            level = math.floor(steps)
            if (steps - level) * 16 > BAYER4[y % 4][x % 4] + 0.5:
                level += 1
            if level:
                px[x, y] = rgba((255, 128, 44), min(84, level * 16))


def coals_layer(frame, phase, rng_seed=5):
    rng = random.Random(rng_seed)
    px = frame.load()
    for _ in range(70):
        x = FOOT[0] + int(rng.gauss(0, 7))
        y = FOOT[1] - rng.randint(0, 4)
        flicker = 0.5 + 0.5 * math.sin(math.tau * (phase * rng.choice((1, 2, 3)) + rng.random()))
        colour = mix((150, 30, 16), (255, 190, 70), flicker * rng.uniform(0.6, 1.0))
        px[x, y] = colour
        if rng.random() < 0.4:
            px[x + 1, y] = colour


def flames_layer(frame, phase, noise, fine):
    px = frame.load()
    fx, fy = FOOT
    height = 84
    sway = 2.5 * math.sin(math.tau * phase)
    for cy in range(fy - height, fy + 1, 2):          # 2 x 2 pixels: chunky flames
        v = (fy - cy) / height
        half = 17 * (1 - v) ** 0.8 + 2
        for cx in range(fx - 32, fx + 33, 2):
            lean = sway * v * v * 2
            u = (cx - fx - lean) / half
            if abs(u) > 1.6:
                continue
            n = 0.65 * noise.at(cx, cy, phase) + 0.35 * fine.at(cx, cy, phase * 2)
            heat = (1.08 - v * 1.1) * (1 - 0.85 * u * u) + (n - 0.5) * 0.95 - v * 0.12
            level = -1
            for i, threshold in enumerate(FLAME_LEVELS):
                if heat > threshold:
                    level = i
            if level < 0:
                continue
            colour = rgba(FLAME_COLOURS[level])
            for dx in (0, 1):
                for dy in (0, 1):
                    if 0 <= cx + dx < FRAME_W and 0 <= cy + dy < FRAME_H:
                        px[cx + dx, cy + dy] = colour


def embers_layer(frame, phase, rng_seed=9):
    rng = random.Random(rng_seed)
    px = frame.load()
    for _ in range(30):
        start = rng.random()
        x0 = FOOT[0] + rng.uniform(-22, 22)
        rise = rng.uniform(90, 136)
        wobble = rng.uniform(3, 9)
        turns = rng.choice((1, 2))
        p = (phase + start) % 1.0  # each spark climbs once per loop, so the loop closes
        if p > 0.92:
            continue
        x = int(round(x0 + math.sin(math.tau * (p * turns + start)) * wobble + p * rng.uniform(-14, 14)))
        y = int(round(FOOT[1] - 12 - p * rise))
        if not (0 <= x < FRAME_W - 1 and 0 <= y < FRAME_H - 1):
            continue
        colour = mix((255, 236, 150), (200, 60, 20), p)
        px[x, y] = colour
        if p < 0.35:
            px[x + 1, y] = colour


def fire_frames():
    noise = LoopingNoise(seed=3, columns=64, rows=10, cell=8)
    fine = LoopingNoise(seed=4, columns=128, rows=20, cell=4)
    frames = []
    for n in range(FRAMES):
        phase = n / FRAMES
        frame = Image.new("RGBA", (FRAME_W, FRAME_H), (0, 0, 0, 0))
        for draw_layer in (lambda f: glow_layer(f, phase), lambda f: coals_layer(f, phase),
                           lambda f: flames_layer(f, phase, noise, fine), lambda f: embers_layer(f, phase)):
            layer = Image.new("RGBA", (FRAME_W, FRAME_H), (0, 0, 0, 0))
            draw_layer(layer)
            frame.alpha_composite(layer)
        frames.append(frame)
    return frames


def fire_sheet(frames):
    rows = (len(frames) + COLUMNS - 1) // COLUMNS
    sheet = Image.new("RGBA", (FRAME_W * COLUMNS, FRAME_H * rows), (0, 0, 0, 0))
    for n, frame in enumerate(frames):
        sheet.paste(frame, (FRAME_W * (n % COLUMNS), FRAME_H * (n // COLUMNS)))
    return sheet


def compact(value):
    """One JSON object on one line with a blank after each colon and comma, as the editor writes
    its small objects."""
    return json.dumps(value, separators=(", ", ": "))


def fire_description(image_name="login-default-fire.png"):
    """The sheet's description in the sprite editor's array form, laid out as the editor writes it."""
    lines = ['{ "frames": [']
    for n in range(FRAMES):
        frame = {"x": FRAME_W * (n % COLUMNS), "y": FRAME_H * (n // COLUMNS), "w": FRAME_W, "h": FRAME_H}
        lines += [
            "   {",
            f'    "filename": "login-default-fire {n}.aseprite",',
            f'    "frame": {compact(frame).replace("{", "{ ").replace("}", " }")},',
            '    "rotated": false,',
            '    "trimmed": true,',
            f'    "spriteSourceSize": {{ "x": {OFFSET[0]}, "y": {OFFSET[1]}, "w": {FRAME_W}, "h": {FRAME_H} }},',
            f'    "sourceSize": {{ "w": {SCENE_W}, "h": {SCENE_H} }},',
            f'    "duration": {DURATION_MS}',
            "   }" + ("," if n < FRAMES - 1 else ""),
        ]
    sheet_h = FRAME_H * ((FRAMES + COLUMNS - 1) // COLUMNS)
    lines += [
        " ],",
        ' "meta": {',
        '  "app": "https://www.aseprite.org/",',
        '  "version": "1.3.18.6-x64",',
        f'  "image": "{image_name}",',
        '  "format": "RGBA8888",',
        f'  "size": {{ "w": {FRAME_W * COLUMNS}, "h": {sheet_h} }},',
        '  "scale": "1",',
        '  "frameTags": [',
        f'   {{ "name": "burn", "from": 0, "to": {FRAMES - 1}, "direction": "forward", "color": "#000000ff" }}',
        "  ],",
        '  "layers": [',
    ]
    for i, name in enumerate(LAYERS):
        lines.append(f'   {{ "name": "{name}", "opacity": 255, "blendMode": "normal" }}' + ("," if i < len(LAYERS) - 1 else ""))
    lines += ["  ],", '  "slices": [', "  ]", " }", "}"]
    return "\n".join(lines) + "\n"

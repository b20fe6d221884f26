"""Small pixel-art helpers shared by the picture scripts: dithered gradients, outlines, ridges,
trees and the like, all drawn at the picture's own resolution without smoothing."""
import math
import random

from PIL import Image, ImageDraw

BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    t = max(0.0, min(1.0, t))
    out = tuple(int(round(lerp(a, b, t))) for a, b in zip(c1, c2))
    if len(out) == 3:
        out += (255,)
    return out


def rgba(c, alpha=255):
    return tuple(c[:3]) + (alpha,)


def ramp(stops, t):
    """The colour at `t` (0..1) along a list of (position, colour) stops."""
    t = max(0.0, min(1.0, t))
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            return mix(c0, c1, 0 if p1 == p0 else (t - p0) / (p1 - p0))
    return rgba(stops[-1][1])


def dithered_gradient(img, box, stops, bands=10, vertical=True):
    """Fills `box` with a gradient quantised into `bands` steps, blended by ordered dithering:
    the banded look of hand-made pixel skies."""
    x0, y0, x1, y1 = box
    px = img.load()
    span = (y1 - y0) if vertical else (x1 - x0)
    for y in range(y0, y1):
        for x in range(x0, x1):
            t = ((y - y0) if vertical else (x - x0)) / max(1, span - 1)
            level = t * bands
            base = math.floor(level)
            frac = level - base
            if frac * 16 > BAYER4[y % 4][x % 4] + 0.5:
                base += 1
            px[x, y] = ramp(stops, min(base, bands) / bands)


def dither_pick(x, y, t):
    """True on a share `t` of the pixels, spread by the ordered-dither pattern."""
    return t * 16 > BAYER4[y % 4][x % 4] + 0.5


def ridge(width, base, amplitude, seed, roughness=0.55, step=64):
    """A mountain or hill line by midpoint displacement: one height per column."""
    rng = random.Random(seed)
    points = {0: base + rng.uniform(-amplitude, amplitude)}
    x = 0
    while x < width:
        points[x + step] = base + rng.uniform(-amplitude, amplitude)
        x += step
    size, amp = step, amplitude
    while size > 1:
        half = size // 2
        for x0 in range(0, width, size):
            if x0 + size in points:
                points[x0 + half] = (points[x0] + points[x0 + size]) / 2 + rng.uniform(-amp, amp)
        size, amp = half, amp * roughness
    return [int(round(points[x])) for x in range(width)]


def fill_below(img, heights, color, bottom=None, shade=None, shade_depth=0):
    """Fills every column from its height down (to `bottom`); with `shade`, the first rows below
    the line take a lighter rim colour."""
    px = img.load()
    bottom = img.height if bottom is None else bottom
    for x, top in enumerate(heights):
        if x >= img.width:
            break
        for y in range(max(0, top), bottom):
            if shade is not None and y - top < shade_depth:
                px[x, y] = rgba(shade)
            else:
                px[x, y] = rgba(color)


def outline(layer, color, diagonal=False):
    """Draws a one-pixel outline around everything opaque in `layer` (in place)."""
    w, h = layer.size
    src = layer.copy().load()
    px = layer.load()
    steps = [(1, 0), (-1, 0), (0, 1), (0, -1)]
    if diagonal:
        steps += [(1, 1), (-1, -1), (1, -1), (-1, 1)]
    for y in range(h):
        for x in range(w):
            if src[x, y][3] != 0:
                continue
            for dx, dy in steps:
                nx, ny = x + dx, y + dy
                if 0 <= nx < w and 0 <= ny < h and src[nx, ny][3] > 0:
                    px[x, y] = rgba(color)
                    break


def paste(base, layer, at=(0, 0)):
    base.alpha_composite(layer, at)


def new_layer(size):
    return Image.new("RGBA", size, (0, 0, 0, 0))


def pine(draw, x, base, height, color, light=None, snow=None, trunk=(60, 40, 30)):
    """A layered pine: tiers of triangles narrowing upwards, optionally lit on one side and
    capped with snow."""
    tiers = max(2, height // 9)
    width = max(5, int(height * 0.42))
    draw.rectangle([x - 1, base - max(2, height // 8), x + 1, base], fill=rgba(trunk))
    for i in range(tiers):
        t = i / tiers
        tier_bottom = base - max(2, height // 8) - int(t * height * 0.78)
        tier_top = tier_bottom - int(height * 0.42)
        half = int(width * (1 - t * 0.7) / 2) + 1
        draw.polygon([(x - half, tier_bottom), (x + half, tier_bottom), (x, tier_top)], fill=rgba(color))
        if light is not None:
            draw.polygon([(x + 1, tier_bottom), (x + half, tier_bottom), (x + 1, tier_top + 2)], fill=rgba(light))
        if snow is not None:
            draw.line([(x - half + 1, tier_bottom), (x - half // 2, tier_bottom - 1), (x, tier_bottom - 1),
                       (x + half // 2, tier_bottom - 1), (x + half - 1, tier_bottom)], fill=rgba(snow))
            draw.point([(x, tier_top), (x, tier_top + 1)], fill=rgba(snow))


def round_tree(draw, rng, x, base, size, leaf, leaf_light, leaf_dark, trunk=(92, 60, 40), blossom=None):
    """A broadleaf tree: a trunk and a clumpy crown of overlapping blobs, lit from the top left."""
    draw.rectangle([x - 1, base - size, x + 1, base], fill=rgba(trunk))
    draw.line([(x, base - size // 2), (x - size // 3, base - size + 2)], fill=rgba(trunk))
    cy = base - size - size // 3
    blobs = [(x + rng.randint(-size // 2, size // 2), cy + rng.randint(-size // 3, size // 3), rng.randint(size // 3, size // 2 + 1))
             for _ in range(6)]
    for bx, by, r in blobs:
        draw.ellipse([bx - r, by - r, bx + r, by + r], fill=rgba(leaf_dark))
    for bx, by, r in blobs:
        draw.ellipse([bx - r + 1, by - r, bx + r - 2, by + r - 2], fill=rgba(leaf))
    for bx, by, r in blobs:
        draw.ellipse([bx - r + 2, by - r + 1, bx, by - 1], fill=rgba(leaf_light))
    if blossom is not None:
        for _ in range(size * 3):
            bx, by, r = rng.choice(blobs)
            a = rng.uniform(0, math.tau)
            d = rng.uniform(0, r)
            draw.point((int(bx + math.cos(a) * d), int(by + math.sin(a) * d)), fill=rgba(rng.choice(blossom)))


def bare_tree(draw, rng, x, base, height, color, depth=6):
    """A leafless tree of forking branches, thinning towards the tips."""
    def branch(x0, y0, angle, length, width, level):
        x1 = x0 + math.cos(angle) * length
        y1 = y0 - math.sin(angle) * length
        draw.line([(x0, y0), (x1, y1)], fill=rgba(color), width=max(1, int(width)))
        if level == 0 or length < 3:
            return
        for turn in (-1, 1):
            branch(x1, y1, angle + turn * rng.uniform(0.3, 0.7), length * rng.uniform(0.62, 0.8), width * 0.66, level - 1)
        if rng.random() < 0.3:
            branch(x1, y1, angle + rng.uniform(-0.2, 0.2), length * 0.6, width * 0.6, level - 1)

    branch(x, base, math.pi / 2 + rng.uniform(-0.08, 0.08), height * 0.38, max(2, height / 14), depth)


def stars(img, rng, count, box, colors):
    px = img.load()
    x0, y0, x1, y1 = box
    for _ in range(count):
        x, y = rng.randrange(x0, x1), rng.randrange(y0, y1)
        c = rng.choice(colors)
        px[x, y] = rgba(c)
        if rng.random() < 0.08 and x0 < x < x1 - 1 and y0 < y < y1 - 1:  # a bright one with a cross
            dim = mix(px[x + 1, y], c, 0.5)
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                px[x + dx, y + dy] = dim


def disc(draw, cx, cy, r, color):
    draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=rgba(color))


def glow(img, cx, cy, radius, color, strength=0.5, squash=1.0):
    """Adds dithered light around a point: strong in the middle, fading out by `radius`."""
    px = img.load()
    for y in range(max(0, int(cy - radius * squash)), min(img.height, int(cy + radius * squash) + 1)):
        for x in range(max(0, int(cx - radius)), min(img.width, int(cx + radius) + 1)):
            d = math.hypot(x - cx, (y - cy) / squash) / radius
            if d >= 1:
                continue
            t = (1 - d) ** 2 * strength
            level = math.floor(t * 6) / 6
            if dither_pick(x, y, (t * 6) % 1):
                level += 1 / 6
            if level <= 0:
                continue
            px[x, y] = mix(px[x, y], color, min(1.0, level))


def reflect(img, horizon, bottom, tint, tint_amount=0.35, ripple=True):
    """Mirrors what stands above `horizon` into the water below it, darkened and broken into
    ripples."""
    src = img.copy().load()
    px = img.load()
    for y in range(horizon, bottom):
        depth = y - horizon
        sy = horizon - 1 - depth
        if sy < 0:
            sy = 0
        shift = int(round(math.sin(y * 0.9) * (1 + depth / 30))) if ripple else 0
        for x in range(img.width):
            sx = min(img.width - 1, max(0, x + shift))
            c = mix(src[sx, sy], tint, tint_amount + depth / (bottom - horizon + 1) * 0.25)
            if ripple and (y + x // 7) % 5 == 0 and depth > 2:
                c = mix(c, tint, 0.3)
            px[x, y] = c

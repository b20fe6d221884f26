#!/usr/bin/python3
"""Checks every picture, the sprite description, the world icons, the tune and the bundle icons
that tools/artwork writes: format, size and the fields the pages and the bundle rely on. Writes
one contact sheet of every picture for a reviewer to look at.

    artwork_test.py SOURCE_ROOT CONTACT_SHEET_PNG
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

ROOT = sys.argv[1]
SHEET = sys.argv[2]
PUBLIC = os.path.join(ROOT, "ui", "public")
ICONS = os.path.join(ROOT, "icons")

PICTURES = {  # path under ui/public or the root -> (width, height)
    "logo-icon.png": (128, 128),
    "emblem.png": (64, 64),
    "scenes/login-logo.png": (240, 100),
    "scenes/login-default.png": (512, 346),
    "scenes/login-christmas.png": (512, 346),
    "scenes/login-easter.png": (512, 346),
    "scenes/login-halloween.png": (512, 346),
    "scenes/login-dusk.png": (512, 346),
    "scenes/update.png": (314, 177),
    "scenes/login-default-fire.png": (1888, 580),
}
BUNDLE_PNGS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
WORLD_ICONS = ["worlds/members_world_icon.webp", "worlds/beta_testing_world_icon.webp"]

passed, failures = 0, []


def check(name, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(f"{name}: {detail}")
        print(f"FAIL {name}: {detail}", flush=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def png_header(data):
    """(width, height, bit depth, colour type, interlace) from the IHDR chunk."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBBBBB", data[16:29])[:4] + (data[28],)


def check_png(name, data, width, height):
    header = png_header(data)
    check(name, header is not None, "not a PNG")
    if header:
        w, h, depth, colour, interlace = header
        check(name, (w, h) == (width, height), f"{w} x {h}, not {width} x {height}")
        check(name, (depth, colour, interlace) == (8, 6, 0),
              f"bit depth {depth}, colour type {colour}, interlace {interlace}: not RGBA 8-bit, plain")


def check_pictures():
    for path, (w, h) in PICTURES.items():
        check_png(path, read(os.path.join(PUBLIC, path)), w, h)


def check_fire_description():
    name = "scenes/login-default-fire.json"
    sprite = json.loads(read(os.path.join(PUBLIC, name)))
    check(name, list(sprite) == ["frames", "meta"], f"members {list(sprite)}")
    frames = sprite["frames"]
    check(name, len(frames) == 16, f"{len(frames)} frames")
    keys = ["filename", "frame", "rotated", "trimmed", "spriteSourceSize", "sourceSize", "duration"]
    for n, frame in enumerate(frames):
        expected = {
            "filename": f"login-default-fire {n}.aseprite",
            "frame": {"x": 472 * (n % 4), "y": 145 * (n // 4), "w": 472, "h": 145},
            "rotated": False,
            "trimmed": True,
            "spriteSourceSize": {"x": 20, "y": 42, "w": 472, "h": 145},
            "sourceSize": {"w": 512, "h": 346},
            "duration": 70,
        }
        check(f"{name} frame {n}", list(frame) == keys and frame == expected, json.dumps(frame))
    meta = sprite["meta"]
    check(name, meta.get("app", "").startswith("https://"), "meta.app is not a web address")
    expected_meta = {
        "version": "1.3.18.6-x64",
        "image": "login-default-fire.png",
        "format": "RGBA8888",
        "size": {"w": 1888, "h": 580},
        "scale": "1",
        "frameTags": [{"name": "burn", "from": 0, "to": 15, "direction": "forward", "color": "#000000ff"}],
        "layers": [{"name": n, "opacity": 255, "blendMode": "normal"} for n in ("Glow", "Coals", "Flames", "Embers")],
        "slices": [],
    }
    for key, value in expected_meta.items():
        check(f"{name} meta.{key}", meta.get(key) == value, json.dumps(meta.get(key)))
    check(name, list(meta) == ["app"] + list(expected_meta), f"meta members {list(meta)}")


def check_world_icons():
    for path in WORLD_ICONS:
        data = read(os.path.join(PUBLIC, path))
        check(path, data[:4] == b"RIFF" and data[8:12] == b"WEBP", "not a WebP file")
        check(path, struct.unpack("<I", data[4:8])[0] == len(data) - 8, "RIFF length does not match the file")
        check(path, data[12:16] == b"VP8L", f"chunk {data[12:16]!r}: not lossless")
        if data[12:16] == b"VP8L" and data[20] == 0x2F:
            bits = struct.unpack("<I", data[21:25])[0]
            w, h, alpha = (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, (bits >> 28) & 1
            check(path, (w, h) == (16, 16), f"{w} x {h}")
            check(path, alpha == 1, "no alpha")


def syncsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def check_tune():
    name = "music/theme.mp3"
    data = read(os.path.join(PUBLIC, name))
    check(name, data[:3] == b"ID3" and data[3] == 4, f"starts {data[:5]!r}: no ID3v2.4 tag")
    start = 10 + syncsafe(data[6:10])
    header = struct.unpack(">I", data[start:start + 4])[0]
    check(name, header >> 21 == 0x7FF, "no frame right after the tag")
    version, layer = (header >> 19) & 3, (header >> 17) & 3
    rate_index, mode = (header >> 10) & 3, (header >> 6) & 3
    check(name, (version, layer) == (3, 1), f"version bits {version}, layer bits {layer}: not MPEG-1 Layer III")
    check(name, rate_index == 1, f"sample rate index {rate_index}: not 48 kHz")
    check(name, mode != 3, "mono")
    xing = data[start + 36:start + 40]  # after the header and MPEG-1 stereo side information
    check(name, xing == b"Xing", f"first frame carries {xing!r}, not a VBR Xing header")
    if xing == b"Xing":
        flags = struct.unpack(">I", data[start + 40:start + 44])[0]
        frames = struct.unpack(">I", data[start + 44:start + 48])[0] if flags & 1 else 0
        seconds = frames * 1152 / 48000
        check(name, seconds >= 120, f"{frames} frames: {seconds:.1f} s")
    lame = shutil.which("lame")
    if not lame:
        print("note: lame is missing; the loop seam is not checked")
        return
    with tempfile.TemporaryDirectory() as folder:
        decoded = os.path.join(folder, "theme.wav")
        subprocess.run([lame, "--quiet", "--decode", os.path.join(PUBLIC, name), decoded], check=True)
        with wave.open(decoded) as wav:
            rate, channels = wav.getframerate(), wav.getnchannels()
            check(name, (rate, channels) == (48000, 2), f"{rate} Hz, {channels} channels")
            samples = wav.getnframes()
            head = struct.unpack(f"<{int(rate * 0.002) * channels}h", wav.readframes(int(rate * 0.002)))
            wav.setpos(samples - int(rate * 0.05))
            tail = struct.unpack(f"<{int(rate * 0.05) * channels}h", wav.readframes(int(rate * 0.05)))
    # Both ends of the loop are all but silent, so the jump from the end back to the start does
    # not click.
    check(name, max(map(abs, head)) < 0.05 * 32768, f"loud start: {max(map(abs, head))}")
    check(name, max(map(abs, tail)) < 0.01 * 32768, f"loud end: {max(map(abs, tail))}")


def check_bundle_icons():
    for file, size in BUNDLE_PNGS.items():
        check_png("icons/" + file, read(os.path.join(ICONS, file)), size, size)
    ico = read(os.path.join(ICONS, "icon.ico"))
    reserved, kind, count = struct.unpack("<HHH", ico[:6])
    check("icons/icon.ico", (reserved, kind, count) == (0, 1, 6), f"header {reserved} {kind} {count}")
    sizes = []
    for i in range(count):
        w, h, _, _, _, bpp, length, offset = struct.unpack("<BBBBHHII", ico[6 + 16 * i:22 + 16 * i])
        sizes.append(w or 256)
        check("icons/icon.ico", bpp == 32 and ico[offset:offset + 8] == b"\x89PNG\r\n\x1a\n",
              f"image {i}: {bpp} bits, not a 32-bit PNG")
        check("icons/icon.ico", offset + length <= len(ico), f"image {i} runs past the file")
    check("icons/icon.ico", sorted(sizes) == [16, 24, 32, 48, 64, 256], f"sizes {sizes}")
    icns = read(os.path.join(ICONS, "icon.icns"))
    check("icons/icon.icns", icns[:4] == b"icns" and struct.unpack(">I", icns[4:8])[0] == len(icns),
          "not an icns container of its own length")


# Where a login scene shows at 1120 by 700: stretched over the window's inner width from 6 px below
# its top, covered by the home view's panels from 400 px down and by the hero logo (440 px wide,
# centred, from 150 px) over the middle of what is left. In the picture's own pixels:
SCALE = 1118 / 512
PANELS_ROW = int((400 - 6) / SCALE)
LOGO_BOX = (int((1118 - 440) / 2 / SCALE), int((150 - 6) / SCALE),
            int((1118 + 440) / 2 / SCALE) + 1, int((150 - 6 + 440 * 100 / 240) / SCALE) + 1)
NAV_ROW = int((93 - 6) / SCALE)  # above it the title and navigation bars' shade lies over the scene

# What each season's scene is about, by a colour of it (with a little room for dithering and
# glow): enough of it must stand where the player sees it, not behind the panels.
SCENE_SUBJECTS = {
    "scenes/login-default.png": [("the tent", (176, 96, 64))],
    "scenes/login-christmas.png": [("the cabin's lit windows", (255, 206, 110))],
    "scenes/login-easter.png": [("the eggs", (240, 110, 120)), ("the hare", (196, 160, 124))],
    "scenes/login-halloween.png": [("the pumpkins", (232, 118, 30))],
}
SUBJECT_PIXELS = 40


def visible_band(img):
    """The scene's pixels that show above the panels, outside the logo, below the bars."""
    x0, y0, x1, y1 = LOGO_BOX
    for y in range(NAV_ROW, PANELS_ROW):
        for x in range(img.width):
            if not (x0 <= x < x1 and y0 <= y < y1):
                yield x, y, img.getpixel((x, y))


def near(c1, c2, room=24):
    return sum((a - b) ** 2 for a, b in zip(c1[:3], c2[:3])) <= room * room


def check_scene_pictures():
    try:
        from PIL import Image
    except ImportError:
        check("scenes", False, "Pillow is missing (scripts/setup installs python3-pil)")
        return
    for path in [p for p in PICTURES if p.startswith("scenes/login-") and p != "scenes/login-logo.png"
                 and not p.endswith("-fire.png")]:
        img = Image.open(os.path.join(PUBLIC, path)).convert("RGB")
        # A picture of flat bands has a few dozen colours; the drawn scenes have hundreds.
        colours = len(img.getcolors(1 << 20))
        check(path, colours >= 150, f"only {colours} colours: flat, without the detail of the other scenes")
        if path not in SCENE_SUBJECTS:
            continue
        band = list(visible_band(img))
        # The ground strip just above the panels carries the scene, not water or sky alone: a good
        # share of it stands apart from its row's most common colour.
        strip = [(x, y, c) for x, y, c in band if y >= PANELS_ROW - 40]
        common = {}
        for y in {y for _, y, _ in strip}:
            row = [c for _, yy, c in strip if yy == y]
            common[y] = max(set(row), key=row.count)
        apart = sum(1 for _, y, c in strip if not near(c, common[y], 48)) / len(strip)
        check(path, apart >= 0.12, f"the strip above the panels is nearly uniform ({apart:.0%} apart from its rows)")
        for name, colour in SCENE_SUBJECTS[path]:
            shown = sum(1 for _, _, c in band if near(c, colour))
            check(path, shown >= SUBJECT_PIXELS, f"{name} does not show above the panels ({shown} pixels)")


def blown_up(img):
    """True when every 2 x 2 block of the picture is one colour: a smaller picture scaled up."""
    px = img.load()
    for y in range(0, img.height - 1, 2):
        for x in range(0, img.width - 1, 2):
            if not px[x, y] == px[x + 1, y] == px[x, y + 1] == px[x + 1, y + 1]:
                return False
    return True


def check_large_icons_drawn():
    """The large bundle icons carry detail of their own, not the 32-pixel design blown up."""
    try:
        from PIL import Image
    except ImportError:
        check("icons", False, "Pillow is missing (scripts/setup installs python3-pil)")
        return
    for file, size in BUNDLE_PNGS.items():
        if size >= 128:
            img = Image.open(os.path.join(ICONS, file)).convert("RGBA")
            check("icons/" + file, not blown_up(img), "a blow-up of a smaller icon")
    ico = Image.open(os.path.join(ICONS, "icon.ico"))
    ico.size = (256, 256)
    check("icons/icon.ico", not blown_up(ico.convert("RGBA")), "the 256 px image is a blow-up of a smaller icon")


def contact_sheet():
    try:
        from PIL import Image, ImageDraw
    except ImportError:
        print("note: Pillow is missing; no contact sheet")
        return
    entries = [(p, os.path.join(PUBLIC, p)) for p in PICTURES] + [(p, os.path.join(PUBLIC, p)) for p in WORLD_ICONS]
    entries += [("icons/" + f, os.path.join(ICONS, f)) for f in BUNDLE_PNGS]
    tiles = []
    for label, path in entries:
        try:
            img = Image.open(path).convert("RGBA")
        except OSError as error:
            print(f"note: cannot show {label}: {error}")
            continue
        if img.width < 64:  # small icons, scaled up by whole pixels
            img = img.resize((img.width * 4, img.height * 4), Image.NEAREST)
        if img.width > 944:
            img = img.resize((img.width // 2, img.height // 2), Image.NEAREST)
        tiles.append((label, img))
    width = 1060
    x, y, row_h, placed = 12, 12, 0, []
    for label, img in tiles:
        if x + img.width > width - 12:
            x, y, row_h = 12, y + row_h + 28, 0
        placed.append((label, img, x, y))
        x += max(img.width, 7 * len(label)) + 16
        row_h = max(row_h, img.height)
    sheet = Image.new("RGBA", (width, y + row_h + 40), (11, 16, 38, 255))
    draw = ImageDraw.Draw(sheet)
    for label, img, px, py in placed:
        sheet.alpha_composite(img, (px, py))
        draw.text((px, py + img.height + 4), label, fill=(200, 210, 240, 255))
    os.makedirs(os.path.dirname(os.path.abspath(SHEET)), exist_ok=True)
    sheet.save(SHEET)
    print("contact sheet:", SHEET)


check_pictures()
check_fire_description()
check_world_icons()
check_tune()
check_bundle_icons()
check_scene_pictures()
check_large_icons_drawn()
contact_sheet()
print(f"artwork: {passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

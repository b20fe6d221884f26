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
contact_sheet()
print(f"artwork: {passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

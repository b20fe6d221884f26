#!/usr/bin/python3
"""Draws every picture of the launcher and writes it where the build takes it from:
ui/public (the pages' pictures, the fire sprite and its description) and icons/ (the bundle's
icons). Run from anywhere; the output is committed, so the build needs neither Pillow nor cwebp.

    tools/artwork/make_pictures.py
"""
import io
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fire  # noqa: E402
import marks  # noqa: E402
import scenes  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PUBLIC = os.path.join(ROOT, "ui", "public")
ICONS = os.path.join(ROOT, "icons")
ICO_SIZES = [16, 24, 32, 48, 64, 256]


def save_png(img, *path):
    target = os.path.join(*path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    # 8 bits per channel with alpha, not interlaced, whatever the picture holds.
    img.convert("RGBA").save(target, "PNG", optimize=True)
    print("wrote", os.path.relpath(target, ROOT))


def save_lossless_webp(img, *path):
    target = os.path.join(*path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.png")
        img.convert("RGBA").save(source, "PNG")
        subprocess.run(["cwebp", "-quiet", "-lossless", "-exact", "-z", "9", "-alpha_filter", "best",
                        source, "-o", target], check=True)
    print("wrote", os.path.relpath(target, ROOT))


LARGE_ICON = 64  # from this size up the badge is drawn at its size, with the detail it can carry
_drawn = {}


# One PNG element per size. Pillow's own writer would add a 1024 blown up from the 512 and copies
# under the retina types, ten times the file for nothing a sharper icon could show.
ICNS_TYPES = {16: b"icp4", 32: b"icp5", 64: b"ic12", 128: b"ic07", 256: b"ic08", 512: b"ic09"}


def save_icns(images, *path):
    elements = b""
    for size, img in images.items():
        buffer = io.BytesIO()
        img.convert("RGBA").save(buffer, "PNG", optimize=True)
        data = buffer.getvalue()
        elements += ICNS_TYPES[size] + struct.pack(">I", 8 + len(data)) + data
    target = os.path.join(*path)
    with open(target, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(elements)) + elements)
    print("wrote", os.path.relpath(target, ROOT))


def icon_at(size, ship):
    """The ship badge at `size`. The small sizes show the 32-pixel design, sharp at 32 and
    resampled below; the large ones are drawn at their own size rather than blown up."""
    if size >= LARGE_ICON:
        if size not in _drawn:
            _drawn[size] = marks.ship_badge(size)
        return _drawn[size]
    if size == 32:
        return ship
    return marks.scaled(ship, 8).resize((size, size), Image.LANCZOS)


def main():
    ship = marks.ship_icon()
    save_png(marks.scaled(ship, 4), PUBLIC, "logo-icon.png")
    save_png(marks.scaled(marks.compass_emblem(), 2), PUBLIC, "emblem.png")
    save_png(marks.logo(), PUBLIC, "scenes", "login-logo.png")
    save_png(scenes.default_scene(), PUBLIC, "scenes", "login-default.png")
    save_png(scenes.christmas_scene(), PUBLIC, "scenes", "login-christmas.png")
    save_png(scenes.easter_scene(), PUBLIC, "scenes", "login-easter.png")
    save_png(scenes.halloween_scene(), PUBLIC, "scenes", "login-halloween.png")
    save_png(scenes.dusk_scene(), PUBLIC, "scenes", "login-dusk.png")
    save_png(scenes.update_picture(), PUBLIC, "scenes", "update.png")
    save_png(fire.fire_sheet(fire.fire_frames()), PUBLIC, "scenes", "login-default-fire.png")
    with open(os.path.join(PUBLIC, "scenes", "login-default-fire.json"), "w", encoding="utf-8", newline="\n") as f:
        f.write(fire.fire_description())
    print("wrote ui/public/scenes/login-default-fire.json")
    save_lossless_webp(marks.members_world_icon(), PUBLIC, "worlds", "members_world_icon.webp")
    save_lossless_webp(marks.beta_world_icon(), PUBLIC, "worlds", "beta_testing_world_icon.webp")

    save_png(icon_at(32, ship), ICONS, "32x32.png")
    save_png(icon_at(128, ship), ICONS, "128x128.png")
    save_png(icon_at(256, ship), ICONS, "128x128@2x.png")
    sizes = [icon_at(size, ship) for size in ICO_SIZES]
    sizes[-1].save(os.path.join(ICONS, "icon.ico"), format="ICO", sizes=[(s, s) for s in ICO_SIZES],
                   append_images=sizes[:-1])
    print("wrote icons/icon.ico")
    save_icns({size: icon_at(size, ship) for size in ICNS_TYPES}, ICONS, "icon.icns")


if __name__ == "__main__":
    main()

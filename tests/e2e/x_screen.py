"""What the X server shows and what a player's keyboard sends, for the end-to-end runs.

The WebDriver screenshot is the engine's own fresh rendering of the page, made for the driver: it
shows what the page holds even where the window on the screen was never repainted. The pictures
here are the X server's own (XGetImage on the root window), the pixels a player sees; the key
presses go through XTest, the road a real keyboard takes through the toolkit to the page.

Only the display named by DISPLAY is opened, through the system's libX11 and libXtst.
"""
import ctypes
import ctypes.util
import os
import struct
import time
import zlib
from pathlib import Path

ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
REVERT_TO_POINTER_ROOT = 1
CURRENT_TIME = 0


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixel masks.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
XA_CARDINAL = 6
XA_WINDOW = 33
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    # Xlib's XEvent is 24 longs long, whichever kind of event it holds.
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window can go between listing it and asking about it: the failed request answers nothing, where
# Xlib's default handler would end the run.
_ignore_errors = _ERROR_HANDLER(lambda _display, _event: 0)


class Shown:
    """A shown top-level window: its id, place and size on the screen, its depth, and whether it is a
    pop-up that no window manager places (a tooltip, a menu)."""

    def __init__(self, window, attributes):
        self.id = window
        self.x, self.y, self.width, self.height = attributes.x, attributes.y, attributes.width, attributes.height
        self.depth = attributes.depth
        self.popup = bool(attributes.override_redirect)


def _library(name):
    path = ctypes.util.find_library(name)
    if not path:
        raise OSError(f"lib{name} is not installed")
    return ctypes.CDLL(path)


class Picture:
    """A rectangle of the screen: `width` by `height` pixels, each an (r, g, b) tuple, row by row."""

    def __init__(self, x, y, width, height, pixels):
        self.x, self.y, self.width, self.height, self.pixels = x, y, width, height, pixels

    def at(self, col, row):
        return self.pixels[row * self.width + col]

    def crop(self, x, y, width, height):
        """The part at (x, y) relative to this picture, cut to it."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        rows = [self.pixels[r * self.width + x0:r * self.width + x1] for r in range(y0, max(y0, y1))]
        return Picture(self.x + x0, self.y + y0, max(0, x1 - x0), max(0, y1 - y0), [p for row in rows for p in row])

    def count(self, near, tolerance=40):
        """Pixels within `tolerance` of the colour `near` in every channel."""
        r, g, b = near
        return sum(1 for (pr, pg, pb) in self.pixels
                   if abs(pr - r) <= tolerance and abs(pg - g) <= tolerance and abs(pb - b) <= tolerance)

    def colours(self, limit=64):
        """How many different colours the picture holds, counted up to `limit`."""
        seen = set()
        for pixel in self.pixels:
            seen.add(pixel)
            if len(seen) >= limit:
                break
        return len(seen)

    def differing(self, other):
        """Pixels that differ from those at the same place of `other`, a picture of the same size."""
        return sum(1 for a, b in zip(self.pixels, other.pixels) if a != b)

    def save_png(self, path):
        """Writes the picture as an 8-bit RGB PNG."""
        raw = b"".join(b"\x00" + bytes(c for pixel in self.pixels[r * self.width:(r + 1) * self.width] for c in pixel)
                       for r in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        Path(path).write_bytes(b"\x89PNG\r\n\x1a\n"
                               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                               + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Screen:
    """The X display of DISPLAY: pictures of its root window, and key presses through XTest."""

    def __init__(self):
        self.x11 = _library("X11")
        self.xtst = _library("Xtst")
        x11, xtst = self.x11, self.xtst
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                           ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        x11.XSetErrorHandler.restype = ctypes.c_void_p
        x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_ulong)]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        name = os.environ.get("DISPLAY", "")
        self.display = x11.XOpenDisplay(name.encode())
        if not self.display:
            raise OSError(f"cannot open the X display {name!r}")
        self.root = x11.XDefaultRootWindow(self.display)
        x11.XSetErrorHandler(_ignore_errors)
        self.wm_pid = x11.XInternAtom(self.display, b"_NET_WM_PID", 0)
        self.client_list = x11.XInternAtom(self.display, b"_NET_CLIENT_LIST", 0)
        self.active_window = x11.XInternAtom(self.display, b"_NET_ACTIVE_WINDOW", 0)
        self.close_window = x11.XInternAtom(self.display, b"_NET_CLOSE_WINDOW", 0)

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def grab(self, x, y, width, height):
        """The screen's pixels in the rectangle, as the X server holds them now."""
        image = self.x11.XGetImage(self.display, self.root, int(x), int(y), int(width), int(height), ALL_PLANES.value,
                                   ZPIXMAP)
        if not image:
            raise OSError(f"no picture of the screen at {x},{y} {width}x{height}")
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise OSError(f"the screen has {img.bits_per_pixel} bits per pixel, not 32")
            shifts = [(mask & -mask).bit_length() - 1 for mask in (img.red_mask, img.green_mask, img.blue_mask)]
            data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            order = "<" if img.byte_order == 0 else ">"
            pixels = []
            for row in range(img.height):
                words = struct.unpack_from(f"{order}{img.width}I", data, row * img.bytes_per_line)
                pixels += [((w >> shifts[0]) & 0xFF, (w >> shifts[1]) & 0xFF, (w >> shifts[2]) & 0xFF) for w in words]
            return Picture(int(x), int(y), img.width, img.height, pixels)
        finally:
            self.x11.XDestroyImage(image)

    def top_windows(self):
        """The root window's children, bottom first."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self.x11.XFree(children)
        return found

    def size(self):
        """The screen's width and height in pixels."""
        attributes = _XWindowAttributes()
        if not self.x11.XGetWindowAttributes(self.display, self.root, ctypes.byref(attributes)):
            raise OSError("no size of the screen's root window")
        return attributes.width, attributes.height

    def popups(self):
        """The shown pop-up windows (tooltips, menus), bottom first."""
        found = []
        for window in self.top_windows():
            attributes = _XWindowAttributes()
            if self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)) \
                    and attributes.map_state == IS_VIEWABLE and attributes.override_redirect:
                found.append(Shown(window, attributes))
        return found

    def _windows_property(self, window, atom):
        """The windows listed in the XA_WINDOW property `atom` of `window`; none when it has none."""
        kind, form, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        found = []
        if self.x11.XGetWindowProperty(self.display, window, atom, 0, 4096, 0, XA_WINDOW, ctypes.byref(kind),
                                       ctypes.byref(form), ctypes.byref(items), ctypes.byref(after),
                                       ctypes.byref(data)) == 0 and data.value:
            if form.value == 32:
                found = [ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[i] for i in range(items.value)]
            self.x11.XFree(data)
        return found

    def _shown(self, window):
        """`window` as Shown, its place on the screen whatever frame a window manager put around
        it; None unless it shows."""
        attributes = _XWindowAttributes()
        if not self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)) \
                or attributes.map_state != IS_VIEWABLE:
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if self.x11.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                          ctypes.byref(child)):
            attributes.x, attributes.y = x.value, y.value
        return Shown(window, attributes)

    def windows_of(self, pid):
        """The shown top-level windows of the process `pid` (by the _NET_WM_PID the toolkit sets), the
        ones a window manager manages (inside its frames) too."""
        found = []
        for window in self.top_windows() + self._windows_property(self.root, self.client_list):
            kind, form, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.c_void_p()
            owner = None
            if self.x11.XGetWindowProperty(self.display, window, self.wm_pid, 0, 1, 0, XA_CARDINAL, ctypes.byref(kind),
                                           ctypes.byref(form), ctypes.byref(items), ctypes.byref(after),
                                           ctypes.byref(data)) == 0 and data.value:
                if items.value == 1 and form.value == 32:
                    owner = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
                self.x11.XFree(data)
            shown = self._shown(window) if owner == pid else None
            if shown and all(other.id != window for other in found):
                found.append(shown)
        return found

    def active(self):
        """The window the window manager says is active; None without one."""
        listed = self._windows_property(self.root, self.active_window)
        return listed[0] if listed and listed[0] else None

    def close_by_window_manager(self, window):
        """Asks the window manager to close `window`, as its close button or key does."""
        event = _XClientMessageEvent(type=CLIENT_MESSAGE, window=window, message_type=self.close_window, format=32)
        event.data[0] = CURRENT_TIME
        event.data[1] = 2  # from a pager or a tool acting for the user
        padded = _XEvent(xclient=event)
        self.x11.XSendEvent(self.display, self.root, 0, SUBSTRUCTURE_REDIRECT | SUBSTRUCTURE_NOTIFY, ctypes.byref(padded))
        self.x11.XSync(self.display, 0)

    def focus(self, window):
        """Gives `window` the keyboard, as a window manager does with the window it activates."""
        self.x11.XSetInputFocus(self.display, window, REVERT_TO_POINTER_ROOT, CURRENT_TIME)
        self.x11.XSync(self.display, 0)

    def move_pointer(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), CURRENT_TIME)
        self.x11.XSync(self.display, 0)

    def press(self, *names):
        """Keys pressed together (X key names: "Return", "Tab", "Shift_L", "a"), let go in reverse order."""
        codes = []
        for name in names:
            code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
            if not code:
                raise OSError(f"no key for {name!r}")
            codes.append(code)
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, CURRENT_TIME)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, CURRENT_TIME)
        self.x11.XSync(self.display, 0)

    def type(self, text):
        """Lower-case letters, digits and '-' typed key by key."""
        for char in text:
            self.press({"-": "minus"}.get(char, char))


def wait_for_picture(screen, rect, good, limit):
    """Grabs `rect` (x, y, width, height) until `good(picture)` holds, polling within `limit`
    seconds; answers (picture, whether it held). The last picture is answered either way, so that a
    failure can be looked at."""
    deadline = time.monotonic() + limit
    while True:
        picture = screen.grab(*rect)
        if good(picture):
            return picture, True
        if time.monotonic() > deadline:
            return picture, False
        time.sleep(0.1)


def popup_place(popup):
    """What tells one tooltip window of the toolkit from another: a window is reused, so its place
    and size count too."""
    return (popup.id, popup.x, popup.y, popup.width, popup.height)


def box_on_screen(session, window, selector, margin=0):
    """The page element's box on the screen (x, y, width, height), `margin` pixels wider on every
    side; `window` is the Shown window whose page the WebDriver `session` drives."""
    left, top, right, bottom = session.execute(
        "const b = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.floor(b.left), Math.floor(b.top), Math.ceil(b.right), Math.ceil(b.bottom)];", [selector])
    return (window.x + left - margin, window.y + top - margin, right - left + 2 * margin, bottom - top + 2 * margin)


def window_showing_page(screen, pids, size, limit):
    """The shown top-level window of `size` (width, height) that one of `pids` owns, once the
    screen shows more than a plain colour in it: with automation the window can show its
    background colour alone for seconds after the page has loaded. Answers (window, None), or
    (None, why) when `limit` seconds pass first; a window that shows nothing leaves its picture
    in the answer's text."""
    deadline = time.monotonic() + limit
    window = None
    while window is None:
        window = next((w for pid in pids() for w in screen.windows_of(pid) if (w.width, w.height) == tuple(size)), None)
        if window is None:
            if time.monotonic() > deadline:
                return None, "no window of that size on the screen"
            time.sleep(0.1)
    if window.depth != 24:
        return None, f"the window has depth {window.depth}: the screen's pictures of it would be undefined"
    _, painted = wait_for_picture(screen, (window.x, window.y, window.width, window.height),
                                  lambda p: p.colours() >= 16, max(1.0, deadline - time.monotonic()))
    return (window, None) if painted else (None, "the window shows no more than a plain colour")


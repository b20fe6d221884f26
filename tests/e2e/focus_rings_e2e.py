#!/usr/bin/env python3
"""The focus indicator a keyboard player sees on every Tab stop of the real launcher, measured on
the X server's screen: driven through WebKitWebDriver, keys pressed and pictures taken at the X
server, with a window manager (openbox) beside the private X server.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/focus_rings_e2e.py BUILD_DIR [OUT_DIR]

Four accounts are saved, and an unsigned Plugin Hub on this machine lists two plugins: one not
installed (its Install button) and one installed from the hub a version behind (its update, Remove
and on/off switch). The home view, the settings page (with the hub's rows, which the walk must
reach), the repair question, the news page, the login gate (before and after a wrong password) and
the game window are walked by Tab until the focus comes round; at each stop the box around the control is taken twice from the screen, focused and with the
focus taken away. A pixel belongs to the indicator where its colour in the two pictures differs by
3:1 or more (the contrast ratio of their relative luminances). Across each side of the control (its
middle half), every line crossing the edge must hold such a run of at least 2 pixels: a side where a
quarter of the lines or more holds none is cut (by a container, a caption, the window's edge) or
drawn too faint; fewer may cross a speck of a busy picture that matches one of the ring's tones. The
table of every stop (thickness, contrast, cut sides) goes to OUT_DIR/focus-rings.txt, and the
pictures of a stop that fails beside it. At each stop the engine's accessible name of the control
is taken through the driver, as a reader would hear it: a stop without one fails, and so does one
that does not say what it acts on (object_fault: a choice control's arrow its setting, a row's
button its plugin or account, a world row its parts apart); the list of every stop with its name
goes to OUT_DIR/names.txt. The game window's page is the game client's own; the
demo client shipped here draws the launcher's ring and names its controls, and is judged as the
launcher's views are. Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import json
import shutil
import statistics
import time

from e2e_support import ENTER, TIME_LIMIT, Session, draw_as_a_player, fail, profile_env, run_folders, say, start_demo_services, \
    start_keyring, stop_process, wait_for, write_launcher_config
from keyboard_e2e import start_window_manager
from plugin_hub import NEW_PLUGIN, OLD_PLUGIN, install_old_plugin, make_plugin_hub
from x_screen import Picture, Screen, window_showing_page

# The hub's controls the settings page's walk must reach (the plugin's switch by its two arrows), by
# the start of their text and the row they belong to.
HUB_STOPS = [('"Install ', NEW_PLUGIN), ('"Update ', OLD_PLUGIN), ('"Remove ', OLD_PLUGIN),
             ('"Previous choice for', f"plugin:{OLD_PLUGIN}"), ('"Next choice for', f"plugin:{OLD_PLUGIN}")]
# What a choice control's arrow on the settings page is called: the way it steps and the setting.
ARROW_NAMES = ("Previous choice for ", "Next choice for ")
ACCOUNTS = [(f"3f1c2a52-5a7e-4c55-9d43-0d1b8c1f0e0{n}", name) for n, name in enumerate(["Ann", "Bob", "Cai", "Dee"], 1)]
MARGIN = 7  # pixels looked at outside the control's box (a ring 2px out and 2px wide ends at 4)
DEPTH = 6  # and inside it (a ring drawn inside the control, or a field's border)
SCREEN_LIMIT = 10.0  # a repaint takes a frame or two: the limit only stops a wait for one that never comes
LEAST_CONTRAST = 3.0
LEAST_THICKNESS = 2
LEAST_COVER = 0.75  # a cut takes a side's ring away whole; a speck of the picture, a line or two

# The focused control: a name for the table, its box in the window, and a mark that tells it from
# the others when the focus comes round. The page's own tip is kept out of the pictures: it shows a
# tooltip below the focused control, not the focus.
FOCUSED = """
const f = document.activeElement;
if (!f || f === document.body || !f.matches(':focus-visible')) return null;
f.__ringMark ??= (window.__ringCount = (window.__ringCount ?? 0) + 1);
const text = (f.getAttribute('aria-label') || f.textContent || f.getAttribute('placeholder') || f.value || '')
  .replace(/\\s+/g, ' ').trim().slice(0, 28);
// The row a selector's arrow or a plugin's button belongs to: the plugins' rows look alike.
const owner = f.closest('.selector[data-key]')?.dataset.key || f.dataset.install || f.dataset.remove || f.dataset.forget;
const name = f.tagName.toLowerCase() + (f.id ? '#' + f.id : '') + (f.classList.length ? '.' + [...f.classList].join('.') : '')
  + (text ? ' "' + text + '"' : '') + (owner ? ' [' + owner + ']' : '');
// What the control acts on, which its name must say: the plugin or account of its row, the world
// of a world row; where the screen shows it beside the control, not in it.
const row = f.closest('.plugin-row, .account-row');
const object = row ? row.querySelector('.row-name').firstChild.textContent.trim()
  : f.matches('.world') ? f.querySelector('.world-name > span:not(.world-icon)').textContent.trim() : null;
const kind = f.matches('.world') ? 'world' : f.matches('.brand') ? 'brand' : f.matches('#switch button') ? 'switch'
  : f.closest('.row[data-key="client"]') ? 'client' : f.matches('[data-folder]') ? 'folder'
  : f.matches('#news-refresh') ? 'news' : null;
const b = f.getBoundingClientRect();
const radius = parseFloat(getComputedStyle(f).borderTopLeftRadius) || 0;
return {mark: f.__ringMark, name, object, kind,
        box: [Math.round(b.left), Math.round(b.top), Math.round(b.right), Math.round(b.bottom)],
        round: radius * 2 >= Math.min(b.width, b.height) - 1};
"""
HIDE_TIP = """
if (!document.getElementById('ring-check')) {
  const s = document.createElement('style'); s.id = 'ring-check';
  s.textContent = '.focus-tip { visibility: hidden !important; } * { caret-color: transparent !important; }';
  document.head.append(s);
}"""
# The focus taken away from the control for its plain picture: to a place off the window (inside the
# login gate while it holds the keyboard), not to the page's body, which the page gives a control.
AWAY = """
window.__ringHeld = document.activeElement;
let sink = document.getElementById('ring-sink');
if (!sink) {
  sink = document.createElement('div'); sink.id = 'ring-sink'; sink.tabIndex = -1;
  sink.style.cssText = 'position: fixed; left: -60px; top: -60px; width: 4px; height: 4px;';
}
const home = window.__ringHeld.closest('#login-gate, dialog[open]') || document.body;
if (sink.parentElement !== home) home.append(sink);
sink.focus({preventScroll: true});
return document.activeElement === sink;
"""

# The transitions under way ended (a slide moving in, a row's colour) and two frames drawn after
# them: the next grab can show the page as it stands. A transition in a view that is not drawn (the
# home view behind the settings page) does not move on, and is not waited for.
STILL = """
const done = arguments[arguments.length - 1];
const ending = document.getAnimations()
  .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity
    && (!a.effect.target || a.effect.target.checkVisibility({contentVisibilityAuto: true})));
Promise.allSettled(ending.map((a) => a.finished))
  .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""


def luminance(pixel):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in pixel)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def grab_in(screen, window, rect):
    """The screen's picture of `rect` (x, y, width, height), black where it passes the window's
    edges: what the window does not show, no indicator can be drawn on."""
    x, y, width, height = rect
    x0, y0 = max(x, window.x), max(y, window.y)
    x1, y1 = min(x + width, window.x + window.width), min(y + height, window.y + window.height)
    pixels = [(0, 0, 0)] * (width * height)
    if x1 > x0 and y1 > y0:
        inside = screen.grab(x0, y0, x1 - x0, y1 - y0)
        for row in range(inside.height):
            at = (y0 - y + row) * width + (x0 - x)
            pixels[at:at + inside.width] = inside.pixels[row * inside.width:(row + 1) * inside.width]
    return Picture(x, y, width, height, pixels)


def settled(screen, window, rect, unlike=None):
    """The screen's picture of `rect` once two grabs in a row agree, and, when `unlike` is given,
    once it differs from that picture (within SCREEN_LIMIT: a change that never shows is measured
    as none). A frame the page has drawn can reach the screen a little later."""
    deadline = time.monotonic() + SCREEN_LIMIT
    last = grab_in(screen, window, rect)
    while unlike is not None and last.pixels == unlike.pixels and time.monotonic() < deadline:
        time.sleep(0.05)
        last = grab_in(screen, window, rect)
    while time.monotonic() < deadline:
        time.sleep(0.05)
        picture = grab_in(screen, window, rect)
        if picture.pixels == last.pixels:
            return picture
        last = picture
    return last


def measure(focused, plain, width, height, round_control):
    """Per side of a control of `width` by `height` whose box lies MARGIN pixels inside the two
    pictures: the thickness of the indicator (the median of the longest run of changed pixels on
    the lines that cross the edge), its contrast (the median of the weakest changed pixel of each
    run) and the share of lines that hold a run of LEAST_THICKNESS pixels. The lines cross the
    middle half of each side; on a round control, whose ring bends away from straight lines and
    blends into its neighbours, its middle two fifths."""
    def line(points):
        ratios = [contrast(focused.at(x, y), plain.at(x, y)) for x, y in points]
        best, run = (0, []), []
        for ratio in ratios + [0]:
            if ratio >= LEAST_CONTRAST:
                run.append(ratio)
            else:
                if len(run) > best[0]:
                    best = (len(run), run)
                run = []
        return best

    span = 0.3 if round_control else 0.25
    sides = {}
    across = range(-MARGIN, DEPTH)  # from outside the box inwards
    for side in ("top", "bottom", "left", "right"):
        length = width if side in ("top", "bottom") else height
        along = range(int(length * span), max(int(length * (1 - span)), int(length * span) + 1))
        runs = []
        for a in along:
            if side == "top":
                points = [(MARGIN + a, MARGIN + d) for d in across]
            elif side == "bottom":
                points = [(MARGIN + a, MARGIN + height - 1 - d) for d in across]
            elif side == "left":
                points = [(MARGIN + d, MARGIN + a) for d in across]
            else:
                points = [(MARGIN + width - 1 - d, MARGIN + a) for d in across]
            runs.append(line(points))
        thickness = statistics.median(n for n, _ in runs)
        weakest = [min(run) for n, run in runs if n > 0]
        sides[side] = (thickness, statistics.median(weakest) if weakest else 1.0,
                       sum(1 for n, _ in runs if n >= LEAST_THICKNESS) / len(runs))
    return sides


def object_fault(stop, name):
    """What is wrong with `name` for the Tab stop `stop`, or None: a name must say what the control
    acts on where the screen shows that beside it. An arrow of a settings choice control names its
    setting; a control in a plugin's or an account's row names the plugin or the account ("Forget
    Ann", "Update Harbour Bell to 1.0.0"); a world row reads its parts apart ("Harbour, F2P, 812
    online, 3 ms"); the brand button says it leads home; the game window's switch says to what; the
    client row's buttons name the game client, a folder button the folder, the news refresh the news."""
    if not name:
        return "no name"
    if ".selector-step" in stop["name"] and not name.startswith(ARROW_NAMES):
        return f"named {name!r}, not after its setting"
    if stop["object"] and stop["object"] not in name:
        return f"named {name!r}, without {stop['object']!r}, which it acts on"
    if stop["kind"] == "world" and not name.startswith(f"{stop['object']}, "):
        return f"named {name!r}, its parts run together"
    if stop["kind"] == "brand" and "home" not in name.lower():
        return f"named {name!r}, not after where it leads"
    if stop["kind"] == "switch" and not name.startswith("Switch to"):
        return f"named {name!r}, not after what it does"
    # The client row's buttons act on the game client, a folder button opens a folder, the refresh
    # button on the slides fetches the news.
    thing = {"client": "game client", "folder": "folder", "news": "news"}.get(stop["kind"])
    if thing and thing not in name.lower():
        return f"named {name!r}, without the {thing} it acts on"
    return None


def accessible_name(session):
    """The name the engine gives the focused element, as a reader hears it ("" for none)."""
    focused = next(iter(session.command("GET", "/element/active").values()))
    return " ".join((session.command("GET", f"/element/{focused}/computedlabel") or "").split())


def main():
    build, out, root = run_folders("focus-rings-e2e")
    services = session = manager = None
    screen = Screen()
    rows, faults, names = [], [], []
    try:
        env = profile_env(root)
        say(f"the pages are drawn {draw_as_a_player(env)}")
        start_keyring(env)
        manager = start_window_manager(env, screen)
        services, demo = start_demo_services(build, root, env, "--plugin-hub", make_plugin_hub(root))
        settings = write_launcher_config(env, demo, siteUrl=demo, updateUrl=f"{demo}/client/manifest.json",
                                         pluginHubUrl=f"{demo}/plugins/hub/index.json", enabledPlugins=[OLD_PLUGIN])
        install_old_plugin(settings)
        (settings / "profiles.json").write_text(json.dumps([
            {"id": id, "label": label, "username": label.lower(), "script": None, "args": None} for id, label in ACCOUNTS
        ], indent=2))
        session = Session(build / "vessmark-launcher", env)
        wait_for("the start-up update's end", lambda: session.text("#progress-label") == "Ready")
        wait_for("the world list", lambda: session.execute("return document.querySelectorAll('.world').length > 0;"))
        wait_for("the news", lambda: session.execute("return document.querySelectorAll('.slide').length > 0;"))
        window, why = window_showing_page(screen, session.launcher_pids, (1120, 700), TIME_LIMIT)
        if window is None:
            fail(f"the main window on the screen: {why}")
        screen_width, screen_height = screen.size()
        # The pointer stays off the window: nothing shows what lies under it.
        screen.move_pointer(screen_width - 1, screen_height - 1)
        session.execute(HIDE_TIP)
        screen.focus(window.id)
        wait_for("the main window to take the keyboard", lambda: screen.active() == window.id or
                 session.execute("return document.hasFocus();"))

        def walk(view, shown=window):
            """Tab round the part of the page that holds the keyboard, measuring every stop of the
            page `shown` on the screen; a stop that shows no full indicator fails the run."""
            first = None
            for _ in range(200):
                before = session.execute("return document.activeElement && document.activeElement.__ringMark || 0;")
                screen.press("Tab")
                stop = wait_for("the next Tab stop", lambda: (lambda f: f if f and f["mark"] != before else None)(
                    session.execute(FOCUSED)))
                if first is None:
                    first = stop["mark"]
                elif stop["mark"] == first:
                    return
                measure_stop(view, stop, shown)
                name_stop(view, stop)
            fail(f"Tab did not come round on the {view}")

        def name_stop(view, stop):
            """The stop's accessible name, into the list; a stop without one is a fault, as is one
            without what it acts on (see object_fault)."""
            name = accessible_name(session)
            names.append((view, stop["name"], name))
            fault = object_fault(stop, name)
            if fault:
                faults.append(f"{view}: {stop['name']}: {fault}")

        def measure_stop(view, stop, window):
            for attempt in range(3):
                session.execute_async(STILL)
                # The page hands a slide's focus to the slide that comes into view; while the check
                # held the focus off the page the carousel moved on without it.
                session.execute("const f = document.activeElement, shown = document.querySelector('.slide.active');"
                                "if (f && f.matches('.slide:not(.active)') && shown) shown.focus({preventScroll: true});")
                session.execute_async(STILL)
                stop = session.execute(FOCUSED) or stop
                left, top, right, bottom = stop["box"]
                width, height = right - left, bottom - top
                rect = (window.x + left - MARGIN, window.y + top - MARGIN, width + 2 * MARGIN, height + 2 * MARGIN)
                first = grab_in(screen, window, rect)
                if not session.execute(AWAY):
                    fail(f"the focus cannot be taken from {stop['name']}")
                session.execute_async(STILL)
                plain = settled(screen, window, rect, unlike=first)
                session.execute("window.__ringHeld.focus({preventScroll: true});")
                wait_for("the focus back", lambda: session.execute(
                    "return document.activeElement === window.__ringHeld && "
                    "window.__ringHeld.matches(':focus-visible');"))
                session.execute_async(STILL)
                focused = settled(screen, window, rect, unlike=plain)
                sides = measure(focused, plain, width, height, stop["round"])
                thickness = min(s[0] for s in sides.values())
                shade = min(s[1] for s in sides.values())
                cut = [side for side, s in sides.items() if s[2] < LEAST_COVER]
                good = thickness >= LEAST_THICKNESS and shade >= LEAST_CONTRAST and not cut
                # A slide moving on, the fire or the clock may change a picture between the two
                # grabs: a stop that fails is looked at again.
                if good or attempt == 2:
                    break
            rows.append((view, stop["name"], thickness, shade, cut))
            say(f"{view}: {stop['name']}: {thickness} px at {shade:.1f}:1, cut: {', '.join(cut) or 'none'}")
            if not good:
                faults.append(f"{view}: {stop['name']}: {thickness} px at {shade:.1f}:1, cut: {', '.join(cut) or 'none'}")
                tag = f"{view}-{len(rows)}".replace(" ", "-")
                focused.save_png(out / f"{tag}-focused.png")
                plain.save_png(out / f"{tag}-plain.png")

        def press_on(selector):
            """Return on the control, as a keyboard player opens a view: a click by the driver would
            leave the page's pointer over it, and its look under the pointer in every picture."""
            session.execute("document.querySelector(arguments[0]).focus();", [selector])
            screen.press("Return")

        walk("home")
        # The repair question, as the repair button asks it; Escape declines it.
        press_on("#repair")
        wait_for("the repair question", lambda: session.execute("return document.getElementById('ask').open;"))
        walk("repair question")
        screen.press("Escape")
        wait_for("the question to close", lambda: not session.execute("return document.getElementById('ask').open;"))
        press_on("#win-settings")
        wait_for("the settings page", lambda: session.visible("#settings"))
        wait_for("the plugin rows", lambda: "Checking the Plugin Hub" not in (session.text("#plugin-rows") or ""))
        hub_error = session.execute("return document.querySelector('#plugin-rows .row-help.bad')?.textContent ?? null;")
        if hub_error:
            fail(f"the Plugin Hub reports {hub_error!r}")
        walk("settings and hub")
        missing = [f"{text}\" [{owner}]" for text, owner in HUB_STOPS
                   if not any(f" {text}" in name and name.endswith(f"[{owner}]") for view, name, *_ in rows
                              if view == "settings and hub")]
        if missing:
            faults.append(f"the walk of the settings page did not reach the hub's {', '.join(missing)}")
        press_on("#win-settings")
        wait_for("the home view", lambda: session.visible("#home"))
        press_on("#nav-news")
        wait_for("the news page", lambda: session.visible("#news-page"))
        walk("news")
        press_on(".brand")
        wait_for("the home view", lambda: session.visible("#home"))
        # "Add an account…" in the character list opens the login gate.
        session.execute("const s = document.getElementById('character-select');"
                        "s.value = s.options[s.options.length - 1].value; s.dispatchEvent(new Event('change'));")
        wait_for("the login gate", lambda: session.visible("#login-gate"))
        walk("login gate")
        # A wrong password: the gate with its error line.
        session.type("#gate-user", "ann")
        session.type("#gate-pass", "not-the-password" + ENTER)
        wait_for("the wrong password's answer", lambda: session.text("#gate-error") not in ("", None))
        walk("login gate after a failed login")
        # The game window, opened as Play opens it (a saved account without its password would ask
        # for it first). Its page is the game client's (here the demo client shipped beside the
        # launcher).
        main_handle = session.window()
        world = next(w for w in session.invoke("fetch_worlds") if w["host"] == "127.0.0.1")
        session.invoke("launch_game", {"request": {
            "world": world, "profile": {"id": "e2e", "label": "E2E", "username": "tester"}, "password": "demo"}})
        handles = wait_for("the game window", lambda: (lambda h: h if len(h) == 2 else None)(session.window_handles()))
        game = wait_for("the game window to be active", lambda: next(
            (w for pid in session.launcher_pids() for w in screen.windows_of(pid)
             if w.id == screen.active() and w.id != window.id), None))
        session.switch_to(next(h for h in handles if h != main_handle))
        wait_for("the game client's page", lambda: session.execute(
            "return document.readyState === 'complete' && document.hasFocus() && !!document.querySelector('input, button');"))
        session.execute(HIDE_TIP)
        walk("game window", game)
        screen.close_by_window_manager(game.id)
        wait_for("the game window to close", lambda: len(session.window_handles()) == 1)
        session.switch_to(main_handle)
        wait_for("the main window to be active again", lambda: screen.active() == window.id)

        table = [f"{'view':<16} {'Tab stop':<64} {'px':>4} {'contrast':>9}  cut"]
        table += [f"{view:<16} {name:<64} {thickness:>4g} {shade:>8.1f}:1  {', '.join(cut) or 'none'}"
                  for view, name, thickness, shade, cut in rows]
        (out / "focus-rings.txt").write_text("\n".join(table) + "\n")
        say(f"{len(rows)} Tab stops measured; the table is in {out / 'focus-rings.txt'}")
        listed = [f"{'view':<32} {'Tab stop':<64} accessible name"]
        listed += [f"{view:<32} {stop:<64} {name!r}" for view, stop, name in names]
        (out / "names.txt").write_text("\n".join(listed) + "\n")
        say(f"{sum(1 for *_, name in names if name)} of {len(names)} Tab stops named; the list is in {out / 'names.txt'}")
        if faults:
            fail(f"{len(faults)} faults on {len(rows)} Tab stops (no full indicator, no name, a hub control not "
                 f"reached):\n  " + "\n  ".join(faults))
        say("passed")
    finally:
        if session:
            session.close()
        stop_process(services)
        stop_process(manager)
        screen.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A keyboard player's place in the real launcher under a window manager, driven through
WebKitWebDriver, with keys pressed and pictures taken at the X server.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/keyboard_e2e.py BUILD_DIR [OUT_DIR]

A window manager (openbox) runs beside the private X server, a small service in front of the demo
web services names the first world "Harbourwatch" and 150 wide letters, and two accounts are saved:
  1. the long-named world's row under the pointer shows the toolkit's tooltip, no wider than the
     screen (screen-row-tooltip.png);
  2. the same row reached by Tab shows its tooltip too, in the page's own tip, inside the window
     (screen-focus-tip.png);
  3. on the settings page, Return on the second account's Forget and on the question's Forget
     leaves the ring on the first account's Forget, where the page stood (screen-forget.png); the
     first account forgotten in turn hands it to the next control below;
  4. Return on Play opens the game window; closed by the window manager, it hands the focus back to
     Play, the one ring on the screen (screen-back-from-game.png).
Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import json
import shutil
import subprocess
import threading
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from e2e_support import TIME_LIMIT, Session, draw_as_a_player, fail, profile_env, run_folders, say, start_demo_services, \
    start_keyring, stop_process, wait_for, write_launcher_config
from x_screen import Screen, box_on_screen, wait_for_picture, window_showing_page

SCREEN_LIMIT = 10.0  # a repaint takes a frame or two: the limit only stops a wait for one that never comes
RING_BLUE = (0x3C, 0xB0, 0xFD)  # the focus ring
LONG_NAME = "Harbourwatch" + "mwmwmwmwmw" * 15  # 150 wide letters
ACCOUNTS = [("3f1c2a52-5a7e-4c55-9d43-0d1b8c1f0e01", "Ann"), ("3f1c2a52-5a7e-4c55-9d43-0d1b8c1f0e02", "Bob")]


def start_front(demo_base):
    """The service in front of the demo services, which gives the first world a long name; answers
    it and its base address."""
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            with urllib.request.urlopen(demo_base + self.path, timeout=30) as answer:
                body = answer.read()
                kind = answer.headers.get("Content-Type", "application/json")
            if self.path.split("?")[0] == "/api/worlds":
                data = json.loads(body)
                listed = data["worlds"] if isinstance(data, dict) else data
                listed[0]["name"] = LONG_NAME
                body = json.dumps(data).encode()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def start_window_manager(env, screen):
    """openbox on the run's display, once it has taken the screen over."""
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    check = screen.x11.XInternAtom(screen.display, b"_NET_SUPPORTING_WM_CHECK", 0)

    def running():
        if manager.poll() is not None:
            fail(f"the window manager ended with {manager.returncode}")
        return bool(screen._windows_property(screen.root, check))

    wait_for("the window manager", running)
    return manager


def focused(session):
    return session.execute("const f = document.activeElement;"
                           "return f ? (f.id || f.getAttribute('data-forget') || f.getAttribute('data-folder')"
                           " || f.getAttribute('data-world') || f.tagName) : null;")


def ringed(session):
    return session.execute("return document.activeElement.matches(':focus-visible');")


def rings_on(screen, box):
    return screen.grab(*box).count(RING_BLUE)


def ring_around(screen, session, window, selector):
    """Pixels of the ring's blue in the band 1 to 4 pixels outside the element, where its ring is
    drawn (a blue button's own colours lie inside)."""
    x, y, width, height = box_on_screen(session, window, selector, margin=4)
    picture = screen.grab(x, y, width, height)
    band = [picture.crop(0, 0, width, 3), picture.crop(0, height - 3, width, 3),
            picture.crop(0, 3, 3, height - 6), picture.crop(width - 3, 3, 3, height - 6)]
    return sum(part.count(RING_BLUE, 24) for part in band)


def main():
    build, out, root = run_folders("keyboard-e2e")
    services = front = session = manager = None
    screen = Screen()
    try:
        env = profile_env(root)
        say(f"the pages are drawn {draw_as_a_player(env)}")
        start_keyring(env)
        manager = start_window_manager(env, screen)
        services, demo = start_demo_services(build, root, env)
        front, base = start_front(demo)
        settings = write_launcher_config(env, base, siteUrl=demo, updateUrl=f"{demo}/client/manifest.json")
        (settings / "profiles.json").write_text(json.dumps([
            {"id": id, "label": label, "username": label.lower(), "script": None, "args": None} for id, label in ACCOUNTS
        ], indent=2))
        session = Session(build / "vessmark-launcher", env)
        wait_for("the start-up update's end", lambda: session.text("#progress-label") == "Ready")
        wait_for("the long-named world", lambda: session.execute(
            "return !!document.querySelector('.world[title^=\"Harbourwatch\"]');"))
        window, why = window_showing_page(screen, session.launcher_pids, (1120, 700), TIME_LIMIT)
        if window is None:
            fail(f"the main window on the screen: {why}")
        screen_width, screen_height = screen.size()
        row = session.execute("return document.querySelector('.world[title^=\"Harbourwatch\"]').dataset.world;")
        row_selector = f'.world[data-world="{row}"]'

        # 1. The toolkit's tooltip of the long-named row, under the pointer.
        left, top, width, height = box_on_screen(session, window, row_selector)
        place = lambda popup: (popup.id, popup.x, popup.y, popup.width, popup.height)
        before = {place(popup) for popup in screen.popups()}
        looks = iter(range(1_000_000))

        def tooltip_shown():
            shown = next((popup for popup in screen.popups() if place(popup) not in before), None)
            look = next(looks)
            # The toolkit shows it once the pointer has moved over the view and rested half a second.
            if shown is None and look % 20 == 0:
                screen.move_pointer(left + 30 + look // 20 % 2, top + height // 2)
            return shown

        tooltip = wait_for("the row's tooltip", tooltip_shown)
        screen.grab(0, 0, screen_width, screen_height).save_png(out / "screen-row-tooltip.png")
        say(f"the row's tooltip: {tooltip.width}x{tooltip.height} at {tooltip.x},{tooltip.y}")
        if tooltip.x < 0 or tooltip.x + tooltip.width > screen_width or tooltip.y + tooltip.height > screen_height:
            fail(f"the row's tooltip runs past the screen: {tooltip.width}x{tooltip.height} at {tooltip.x},{tooltip.y}")
        # The pointer leaves the window, and the toolkit's tooltip with it.
        screen.move_pointer(screen_width - 2, screen_height - 2)
        wait_for("the row's tooltip to go", lambda: all(place(p) != place(tooltip) for p in screen.popups()))

        # 2. The same row reached by Tab: its tooltip in the page's own tip, inside the window.
        screen.focus(window.id)
        # The focus goes to the control before the row, whence Tab leads to it.
        session.execute("const stops = [...document.querySelectorAll('button, input, select, a[href], [tabindex]')]"
                        ".filter((e) => e.tabIndex >= 0 && !e.disabled && e.checkVisibility());"
                        "stops[stops.indexOf(document.querySelector(arguments[0])) - 1].focus();", [row_selector])
        screen.press("Tab")
        wait_for("the long-named row to take the focus", lambda: focused(session) == row)
        tip = session.execute("const t = document.querySelector('.focus-tip'); if (!t || t.hidden) return null;"
                              "const b = t.getBoundingClientRect();"
                              "return {text: t.textContent, left: b.left, top: b.top, right: b.right, bottom: b.bottom};")
        if tip is None:
            fail("the row reached by Tab shows no tooltip")
        if tip["text"].replace("\u200b", "") != session.execute(
                f"return document.querySelector('{row_selector}').title;").replace("\u200b", ""):
            fail(f"the tip shows {tip['text']!r}, not the row's tooltip")
        if tip["left"] < 0 or tip["top"] < 0 or tip["right"] > window.width or tip["bottom"] > window.height:
            fail(f"the tip runs past the window: {tip!r}")
        tip_box = box_on_screen(session, window, ".focus-tip")
        # The tip is drawn dark over the scene, its text white: the screen shows it (the place where
        # the toolkit's tooltip stood may still be dark, without the text, until it is repainted).
        picture, shown = wait_for_picture(
            screen, tip_box, lambda p: p.count((0, 0, 0), 40) > p.width * p.height // 3 and p.count((255, 255, 255), 30) > 200,
            SCREEN_LIMIT)
        screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-focus-tip.png")
        if not shown:
            fail("the screen does not show the tip")
        say(f"the tip: {tip_box[2]}x{tip_box[3]} at {tip_box[0]},{tip_box[1]} on the screen")

        # 3. Forget from the keyboard on the settings page.
        session.execute("document.getElementById('win-settings').focus();")
        screen.press("Return")
        wait_for("the settings page", lambda: session.visible("#settings"))
        wait_for("the plugin rows", lambda: "Checking the Plugin Hub" not in (session.text("#plugin-rows") or ""))

        def forget(id, heir):
            session.execute("const f = document.querySelector(`[data-forget=\"${arguments[0]}\"]`);"
                            "f.scrollIntoView({block: 'center'}); f.focus();", [id])
            where = "return [document.getElementById('settings-scroll').scrollTop, " \
                    "document.activeElement.getBoundingClientRect().top];"
            scrolled, stood = session.execute(where)
            screen.press("Return")
            wait_for("the question", lambda: session.execute("return document.getElementById('ask').open;"))
            # The question opens on Cancel; Tab leads to its Forget.
            screen.press("Tab")
            wait_for("the question's Forget to take the focus", lambda: focused(session) == "ask-yes")
            screen.press("Return")
            wait_for(f"the account {id} to go", lambda: session.execute(
                "return !document.querySelector(`[data-forget=\"${arguments[0]}\"]`);", [id]))
            now = focused(session)
            if now != heir or not ringed(session):
                fail(f"after Forget the focus is on {now!r} (ringed: {ringed(session)}), not on {heir!r}")
            # The page holds still but for the room the row took, which a page scrolled to its end
            # gives back; the focus stays within a couple of rows of where it stood.
            scroll, top = session.execute(where)
            say(f"forgot {id}: scrolled {scrolled} -> {scroll} px; the focus from {stood} to {top} px in the window")
            if abs(scroll - scrolled) > 60 or abs(top - stood) > 120:
                fail(f"the settings page moved when the account went: scrolled {scrolled} -> {scroll} px, the focus "
                     f"from {stood} to {top} px")
            shows = session.execute(
                "const f = document.activeElement.getBoundingClientRect();"
                "const s = document.getElementById('settings-scroll').getBoundingClientRect();"
                "return f.top >= s.top && f.bottom <= s.bottom;")
            if not shows:
                fail(f"the focused {now!r} lies outside what the settings page shows")

        first, second = ACCOUNTS[0][0], ACCOUNTS[1][0]
        forget(second, first)
        heir = f'[data-forget="{first}"]'
        shown = wait_for("the ring on the first account's Forget on the screen",
                         lambda: ring_around(screen, session, window, heir) > 40, SCREEN_LIMIT)
        screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-forget.png")
        say("after Forget the ring is on the other account's Forget")
        forget(first, "screenshots")
        session.execute("document.getElementById('settings-cancel').focus();")
        screen.press("Return")
        wait_for("the home view", lambda: session.visible("#home"))

        # 4. Play by the keyboard, and the game window closed by the window manager.
        wait_for("Play", lambda: session.execute("return !document.getElementById('play').disabled;"))
        controls = box_on_screen(session, window, ".window-controls", margin=4)
        session.execute("document.getElementById('play').focus();")
        wait_for("the ring on Play before the launch", lambda: ring_around(screen, session, window, "#play") > 40,
                 SCREEN_LIMIT)
        unringed = rings_on(screen, controls)
        main_handle = session.window()
        screen.press("Return")
        wait_for("the game window", lambda: len(session.window_handles()) == 2)
        game = wait_for("the game window to be active",
                        lambda: next((w for pid in session.launcher_pids() for w in screen.windows_of(pid)
                                      if w.id == screen.active() and (w.width, w.height) != (1120, 700)), None))
        screen.close_by_window_manager(game.id)
        wait_for("the game window to close", lambda: len(session.window_handles()) == 1)
        session.switch_to(main_handle)
        wait_for("the main window to be active again", lambda: screen.active() == window.id)
        wait_for("the focus back on Play", lambda: focused(session) == "play" and ringed(session))
        wait_for("the ring on Play on the screen", lambda: ring_around(screen, session, window, "#play") > 40,
                 SCREEN_LIMIT)
        screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-back-from-game.png")
        if rings_on(screen, controls) > unringed + 10:
            fail(f"a second ring shows in the title bar: {rings_on(screen, controls)} pixels of its blue, "
                 f"{unringed} before")
        say("back from the game window the one ring is on Play")
        say("passed")
    finally:
        if session:
            session.close()
        if front:
            front.shutdown()
        stop_process(services)
        stop_process(manager)
        screen.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

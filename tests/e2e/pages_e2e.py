#!/usr/bin/env python3
"""The main road through the launcher's own pages, in the real launcher, driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/pages_e2e.py BUILD_DIR [OUT_DIR]

It starts a Secret Service (gnome-keyring, unlocked, in a temporary HOME), the demo web services and
the launcher (VESSMARK_WEBDRIVER=1) with temporary XDG folders whose launcher.json points at them:
  1. the first start has no profiles: the login gate opens (gate.png) and holds the keyboard: Tab
     and Shift+Tab go round its controls, and Play behind it, ready to launch, takes neither the
     focus nor Enter (gate-focus.png);
  2. keys pressed at the X server: Enter with no password and then a wrong password each show the
     gate's error line on the screen itself (the X server's picture, not the driver's rendering;
     screen-gate-no-password.png, screen-gate-wrong-password.png), and Tab onto Continue shows its
     focus ring there (screen-gate-continue-focus.png); the right password saves a profile whose
     password lands in the Secret Service, the gate closes and gives up the focus, and the status
     line's message is on the screen (screen-status-line.png);
  3. the world list fills and shows latency; a world is picked and the music muted (home.png);
  4. Play opens the game window on the demo client, logged in as the account (game-window.png);
  5. after a restart the game window keeps its place (the main window's is never kept), and the
     chosen world, the account and the muted music stay.
Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import json
import re
import shutil
from pathlib import Path

from e2e_support import SHIFT, TAB, TIME_LIMIT, Session, fail, profile_env, read_text, run_folders, say, \
    start_demo_services, start_keyring, stop_process, wait_for, write_launcher_config
from x_screen import Screen, box_on_screen, wait_for_picture, window_showing_page

PASSWORD = "harbour-light"
WRONG_TEXT = "That username and password don\u2019t match an account."
MAIN_WINDOW = (1120, 700)
ERROR_RED = (0xFF, 0x6B, 0x5E)  # the gate's error text
RING_BLUE = (0x3C, 0xB0, 0xFD)  # the focus ring
CONTINUE_GOLD = (0xCC, 0xA7, 0x61)  # the middle of Continue's gradient
STATUS_GREY = (0xCF, 0xD4, 0xE8)  # the status line's text
RING_MARGIN = 6  # the ring lies 2 to 4 pixels outside its control
# A repaint takes a frame or two: the limit only stops a wait for one that never comes.
SCREEN_LIMIT = 10.0


def page_on_screen(screen, session):
    """The launcher's main window on the X screen, once the screen shows the gate in it."""
    window, why = window_showing_page(screen, session.launcher_pids, MAIN_WINDOW, TIME_LIMIT)
    if window is None:
        fail(f"the main window on the screen: {why}")
    button = box_on_screen(session, window, "#gate-continue")
    _, painted = wait_for_picture(screen, button, lambda p: p.count(CONTINUE_GOLD) > p.width * p.height // 2,
                                  TIME_LIMIT)
    if not painted:
        fail("the screen does not show the gate's Continue where the page has it")
    return window


def card_on_screen(screen, session, window, path):
    """Keeps the screen's picture of the login card, to be looked at."""
    screen.grab(*box_on_screen(session, window, ".login-card")).save_png(path)


def error_on_screen(screen, session, window, path, before=None):
    """Waits until the screen shows the gate's error line in its colour (changed from `before`, the
    line's earlier picture); keeps the card's picture. Answers the line's picture."""
    line = box_on_screen(session, window, "#gate-error")
    picture, shown = wait_for_picture(
        screen, line, lambda p: p.count(ERROR_RED) and (before is None or p.differing(before)), SCREEN_LIMIT)
    card_on_screen(screen, session, window, path)
    if not shown:
        fail(f"the screen does not show the gate's error {session.text('#gate-error')!r}: "
             f"{picture.count(ERROR_RED)} pixels of its colour in its line ({path.name})")
    return picture


def main():
    build, out, root = run_folders("pages-e2e")
    services = None
    session = None
    try:
        env = profile_env(root)
        start_keyring(env)
        services, base = start_demo_services(build, root, env, "--password", PASSWORD)
        settings = write_launcher_config(env, base)

        # 1. The first start: no profiles, so the gate opens with the focus in the user name.
        session = Session(build / "vessmark-launcher", env)
        wait_for("the login gate", lambda: session.visible("#login-gate"))
        if session.text("#gate-lead") != "Log in with your Vessmark account.":
            fail(f"gate lead: {session.text('#gate-lead')!r}")
        wait_for("the first world list", lambda: session.execute("return document.querySelectorAll('.world').length;"))
        session.screenshot(out / "gate.png")

        # The start-up client update clears the status line as it starts and while it runs: the
        # login's message is looked for once that update has ended.
        wait_for("the start-up client update", lambda: session.text("#revision").startswith("client "))
        say("the gate is open")
        # The gate holds the keyboard while Play behind it could launch the game without an account.
        wait_for("Play behind the gate", lambda: session.execute("return !document.getElementById('play').disabled;"))
        if session.focused() != "gate-user":
            fail(f"the gate opened with the focus on {session.focused()!r}")
        gate_round = ["gate-pass", "gate-continue", "gate-create", "gate-skip", "gate-user"]
        for keys, expected in (((TAB,), gate_round + gate_round[:2]),
                               ((SHIFT, TAB), ["gate-skip", "gate-create", "gate-continue", "gate-pass", "gate-user",
                                               "gate-skip"])):
            session.execute("document.getElementById('gate-user').focus();")
            walked = []
            for _ in expected:
                session.press(*keys)
                walked.append(session.focused())
            if walked != expected:
                fail(f"{'Shift+' if len(keys) > 1 else ''}Tab from the user name walked {walked}")
        session.screenshot(out / "gate-focus.png")
        # Play cannot be given the focus; Enter with the focus where it stays goes to the gate.
        if session.execute("document.getElementById('play').focus(); return document.activeElement.id;") == "play":
            fail("Play behind the gate took the focus")
        session.execute("document.getElementById('gate-user').focus();")
        # From here on the keys are the player's own, pressed at the X server, and what the gate
        # answers must be on the screen, not only in the page.
        screen = Screen()
        window = page_on_screen(screen, session)
        screen.focus(window.id)
        screen.type("ann")
        screen.press("Return")
        wait_for("the gate's own answer to Enter",
                 lambda: session.text("#gate-error") == "Enter your username and password.")
        if len(session.window_handles()) != 1 or "game window" in (session.text("#progress-detail") or ""):
            fail(f"Enter behind the gate launched: {session.text('#progress-detail')!r}")
        asked = error_on_screen(screen, session, window, out / "screen-gate-no-password.png")
        say("the gate holds the keyboard and shows its answer")
        # 2. A wrong password, then the right one.
        screen.press("Tab")
        screen.type("not-the-password")
        screen.press("Return")
        wait_for("the wrong-password text", lambda: session.text("#gate-error") == WRONG_TEXT)
        error_on_screen(screen, session, window, out / "screen-gate-wrong-password.png", asked)
        # Continue, reached by Tab from the password, shows the focus ring on the screen.
        ring = box_on_screen(session, window, "#gate-continue", RING_MARGIN)
        unfocused = screen.grab(*ring)
        screen.press("Tab")
        wait_for("Continue to take the focus", lambda: session.focused() == "gate-continue")
        if not session.execute("return document.getElementById('gate-continue').matches(':focus-visible');"):
            fail("Continue, reached by Tab, is not focused from the keyboard")
        # More of the ring's blue than before, not only a change: a line painted late (the error
        # above) changes the pixels around Continue too.
        focused, shown = wait_for_picture(
            screen, ring, lambda p: p.differing(unfocused) and p.count(RING_BLUE) > unfocused.count(RING_BLUE),
            SCREEN_LIMIT)
        card_on_screen(screen, session, window, out / "screen-gate-continue-focus.png")
        if not shown:
            fail(f"the focus on Continue is not on the screen: {focused.differing(unfocused)} pixels around it "
                 f"changed, {focused.count(RING_BLUE)} in the ring's colour")
        # This time Enter in the password field logs in, as a player at the keyboard would.
        session.type("#gate-pass", PASSWORD + "\ue007")
        wait_for("the gate to close", lambda: not session.visible("#login-gate"))
        # The focus goes on to Play, or to the world list while Play waits: never left in the
        # hidden gate, where Enter would log in again unseen.
        focused = session.execute("const f = document.activeElement;"
                                  "return f.id === 'play' || f.classList.contains('world') ? 'shown' : f.id || f.tagName;")
        if focused != "shown":
            fail(f"the focus is on {focused!r} after the login")
        profiles = json.loads((settings / "profiles.json").read_text())
        saved = profiles if isinstance(profiles, list) else profiles.get("profiles", [])
        if [p.get("username") for p in saved] != ["ann"]:
            fail(f"profiles.json: {profiles!r}")
        if PASSWORD in (settings / "profiles.json").read_text():
            fail("profiles.json holds the password")
        # hasPassword is read back from the Secret Service.
        listed = session.call("load_profiles")
        if not isinstance(listed.get("ok"), list) or [p.get("hasPassword") for p in listed["ok"]] != [True]:
            fail(f"load_profiles after the login: {listed!r}")
        wait_for("the login message", lambda: session.text("#progress-detail") == "Logged in as ann.")
        # The status line, written as the gate closes, is on the screen too.
        status = box_on_screen(session, window, "#progress-detail")
        line, shown = wait_for_picture(screen, status, lambda p: p.count(STATUS_GREY), SCREEN_LIMIT)
        line.save_png(out / "screen-status-line.png")
        if not shown:
            fail("the screen does not show the status line 'Logged in as ann.'")
        screen.close()
        if session.execute("const s = document.getElementById('character-select');"
                           "return s.selectedOptions[0].textContent;") != "ann":
            fail("the character select does not show the new account")

        say("logged in")
        # 3. Latency, a picked world, muted music.
        wait_for("world latency", lambda: re.fullmatch(r"\d+ ms", session.text('.world[data-world="5"] .ping') or ""))
        session.click('.world[data-world="5"]')
        wait_for("the pick", lambda: session.execute(
            "return document.querySelector('.world.selected')?.dataset.world === '5';"))
        session.click("#win-music")
        if session.execute("return document.getElementById('win-music').dataset.tip;") != "Play music":
            fail("the music button does not offer to play")
        wait_for("Play", lambda: session.execute("return !document.getElementById('play').disabled;"))
        if session.execute("return document.getElementById('play').dataset.tip;") != "Play on Tidewater":
            fail("the Play button's tooltip")
        session.screenshot(out / "home.png")

        say("world picked")
        # 4. Play: the game window opens on the demo client, logged in as the account.
        logs = root / "data" / "net.vessmark.launcher" / "logs" / "game.log"
        session.click("#play")
        wait_for("the launch message", lambda: session.text("#progress-detail") == "Tidewater: logging in as ann.")
        wait_for("the demo client's login", lambda: "login received for ann" in read_text(logs))
        main_handle = session.window()

        def loaded_game_page():
            for handle in session.window_handles():
                session.switch_to(handle)
                if session.execute("return document.body && document.body.dataset.loaded;") == "true":
                    return handle
            return None

        wait_for("the game page to confirm the launch", loaded_game_page)
        session.screenshot(out / "game-window.png")
        # The game window's place is kept across runs (the main window's is not).
        place = session.command("POST", "/window/rect", {"x": 60, "y": 40})
        session.switch_to(main_handle)

        say("the game window is open")
        # 5. A restart keeps the game window's place, the chosen world and the muted music.
        if not session.close():
            fail("the launcher did not end with its session")
        states = json.loads((settings / ".window-state.json").read_text())
        if "main" in states or (states.get("game", {}).get("x"), states.get("game", {}).get("y")) != (60, 40):
            fail(f"window state at the end: {states!r}")
        session = Session(build / "vessmark-launcher", env)
        wait_for("the world list after the restart", lambda: session.execute(
            "return document.querySelector('.world.selected')?.dataset.world;") == "5")
        if session.visible("#login-gate"):
            fail("the gate opened although a profile exists")
        if session.execute("return document.getElementById('win-music').dataset.tip;") != "Play music":
            fail("the music is not muted after the restart")
        if session.execute("return document.getElementById('character-select').selectedOptions[0].textContent;") != "ann":
            fail("the account is not selected after the restart")
        wait_for("Play after the restart", lambda: session.execute("return !document.getElementById('play').disabled;"))
        session.click("#play")
        wait_for("the game window after the restart", lambda: len(session.window_handles()) == 2)
        main_handle = session.window()
        game = next(h for h in session.window_handles() if h != main_handle)
        session.switch_to(game)
        again = session.command("GET", "/window/rect")
        if (again["x"], again["y"], again["width"], again["height"]) != (place["x"], place["y"], place["width"], place["height"]):
            fail(f"the game window moved from {place} to {again}")
        say("passed")
    finally:
        if session:
            session.close()
        stop_process(services)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

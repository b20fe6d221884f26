#!/usr/bin/env python3
"""A keyboard player's place in the real launcher under a window manager, driven through
WebKitWebDriver, with keys pressed and pictures taken at the X server.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/keyboard_e2e.py BUILD_DIR [OUT_DIR]

A window manager (openbox) runs beside the private X server, a small service in front of the demo
web services names the first world "Harbourwatch" and 150 wide letters, two accounts are saved, and
an unsigned Plugin Hub on this machine lists two plugins with long names, one installed a version
behind:
  1. the long-named world's row under the pointer shows its tooltip in the page's own tip, inside
     the window, and the toolkit shows none (screen-row-tooltip.png); eight tips, each shown right
     after a tip at an edge of the window (Close, Minimize, Settings, the revision label, Play,
     repair), stand where they stand alone and have the size they have alone: the box the page
     gives the tip, and its text on the screen (screen-tip-after-*.png);
  2. the same row reached by Tab shows its tooltip too, in the page's own tip, inside the window
     (screen-focus-tip.png); the pointer then resting on the next row shows that row's tooltip
     alone: no grab of the screen shows two tips (screen-one-tip.png); the page's refresh taking
     that world away leaves no tip naming it, and the row now under the pointer shows its own;
  3. on the settings page, the action bar's status line, cut, shows the whole message of a plugin's
     install in its tip under the resting pointer; Return on the other plugin's update puts the
     update's message in the line, and the pointer nudged shows that message in the tip, which a
     reader hears too (screen-status-tip.png); with the pointer resting on, a message that fits
     takes the tip away and a long one brings it back (screen-status-tip-back.png); Return on the
     second account's Forget and on the question's Forget
     leaves the ring on the first account's Forget, where the page stood (screen-forget.png); the
     first account forgotten in turn hands it to the next control below;
  4. Return on Play opens the game window; closed by the window manager, it hands the focus back to
     Play, the one ring on the screen (screen-back-from-game.png).
Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import json
import shutil
import subprocess

from e2e_support import TIME_LIMIT, Session, draw_as_a_player, fail, profile_env, run_folders, say, start_demo_services, \
    start_keyring, start_worlds_front, stop_process, wait_for, write_launcher_config
from plugin_hub import NEW_PLUGIN, OLD_PLUGIN, install_old_plugin, make_plugin_hub
from x_screen import Screen, box_on_screen, popup_place, wait_for_picture, window_showing_page

SCREEN_LIMIT = 10.0  # a repaint takes a frame or two: the limit only stops a wait for one that never comes
RING_BLUE = (0x3C, 0xB0, 0xFD)  # the focus ring
LONG_NAME = "Harbourwatch" + "mwmwmwmwmw" * 15  # 150 wide letters
ACCOUNTS = [("3f1c2a52-5a7e-4c55-9d43-0d1b8c1f0e01", "Ann"), ("3f1c2a52-5a7e-4c55-9d43-0d1b8c1f0e02", "Bob")]
# The hub's plugins, named so that a message about either is cut in the settings page's status line.
PLUGIN_NAMES = {NEW_PLUGIN: "Tide Clock of the Northern Harbour and the Eastern Fens",
                OLD_PLUGIN: "Harbour Bell of the Old Lighthouse on the Western Cliffs"}
# Pairs of tips: the first stands at an edge of the window (the title bar's and the revision label
# at the right, Play and repair at the bottom right), the second is wider than the room the first
# leaves beside it. "long row" is the long-named world's row, "next row" the row below it.
TIP_PAIRS = [("#win-close", "#revision"), ("#win-close", "long row"), ("#play", "next row"),
             ("#win-close", "#win-music"), ("#win-minimize", "#play"), ("#revision", "long row"),
             ("#repair", "#news-refresh"), ("#win-settings", "next row")]
# A place over the scene where no control has a tooltip, in the window.
BARE = (560, 230)


def start_front(demo_base, gone):
    """The service in front of the demo services, which gives the first world a long name and
    leaves out the worlds whose ids `gone` holds; answers it and its base address."""
    return start_worlds_front(demo_base, lambda listed: [
        dict(world, name=LONG_NAME) if at == 0 else world for at, world in enumerate(listed) if world["id"] not in gone])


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


def page_tips(session):
    """The texts of the page's shown tips."""
    return session.execute("return [...document.querySelectorAll('[role=tooltip]')]"
                           ".filter((t) => !t.hidden && t.checkVisibility()).map((t) => t.textContent);")


def toolkit_tooltips(screen, before):
    """The toolkit's tooltip windows shown now that were not there (at that place and size) before."""
    return [popup for popup in screen.popups() if popup_place(popup) not in before]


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
    # What the tips show that a player must not see; told at the end, so the run shows them all.
    faults = []
    screen = Screen()
    try:
        env = profile_env(root)
        say(f"the pages are drawn {draw_as_a_player(env)}")
        start_keyring(env)
        manager = start_window_manager(env, screen)
        services, demo = start_demo_services(build, root, env, "--plugin-hub", make_plugin_hub(root, PLUGIN_NAMES))
        gone = set()
        front, base = start_front(demo, gone)
        settings = write_launcher_config(env, base, siteUrl=demo, updateUrl=f"{demo}/client/manifest.json",
                                         pluginHubUrl=f"{demo}/plugins/hub/index.json", enabledPlugins=[OLD_PLUGIN])
        install_old_plugin(settings, PLUGIN_NAMES[OLD_PLUGIN])
        (settings / "profiles.json").write_text(json.dumps([
            {"id": id, "label": label, "username": label.lower(), "script": None, "args": None} for id, label in ACCOUNTS
        ], indent=2))
        session = Session(build / "vessmark-launcher", env)
        wait_for("the start-up update's end", lambda: session.text("#progress-label") == "Ready")
        wait_for("the long-named world", lambda: session.execute(
            "return !!document.querySelector('.world[data-tip^=\"Harbourwatch\"]');"))
        window, why = window_showing_page(screen, session.launcher_pids, (1120, 700), TIME_LIMIT)
        if window is None:
            fail(f"the main window on the screen: {why}")
        screen_width, screen_height = screen.size()
        row = session.execute("return document.querySelector('.world[data-tip^=\"Harbourwatch\"]').dataset.world;")
        row_selector = f'.world[data-world="{row}"]'

        row_tip = session.execute(f"return document.querySelector('{row_selector}').dataset.tip;")
        popups_before = {popup_place(popup) for popup in screen.popups()}

        def page_tip():
            return session.execute("const t = document.querySelector('.focus-tip'); if (!t || t.hidden) return null;"
                                   "const b = t.getBoundingClientRect();"
                                   "return {text: t.textContent, left: b.left, top: b.top, right: b.right, bottom: b.bottom};")

        # 1. The long-named row under the pointer: its tooltip in the page's tip, inside the window.
        left, top, width, height = box_on_screen(session, window, row_selector)
        screen.move_pointer(left + 30, top + height // 2)
        pointed = wait_for("the row's tooltip under the pointer", lambda: (lambda t: t if t and t["text"] == row_tip else None)(
            page_tip()))
        tip_on_screen = box_on_screen(session, window, ".focus-tip")
        wait_for_picture(screen, tip_on_screen, lambda p: p.count((255, 255, 255), 30) > 200, SCREEN_LIMIT)
        screen.grab(0, 0, screen_width, screen_height).save_png(out / "screen-row-tooltip.png")
        say(f"the row's tooltip: {tip_on_screen[2]}x{tip_on_screen[3]} at {tip_on_screen[0]},{tip_on_screen[1]}")
        if pointed["left"] < 0 or pointed["top"] < 0 or pointed["right"] > window.width or pointed["bottom"] > window.height:
            fail(f"the row's tooltip runs past the window: {pointed!r}")
        if toolkit_tooltips(screen, popups_before):
            fail("the toolkit shows a tooltip of its own beside the page's")
        # The pointer leaves the window, and the tip with it.
        screen.move_pointer(screen_width - 2, screen_height - 2)
        wait_for("the row's tooltip to go", lambda: page_tip() is None)

        # Each tip of a pair, after the first, stands where it stands alone, at the size it has alone.
        wait_for("Play", lambda: session.execute("return !document.getElementById('play').disabled;"))
        next_row = session.execute("const rows = [...document.querySelectorAll('.world')];"
                                   "return rows[rows.indexOf(document.querySelector(arguments[0])) + 1].dataset.world;",
                                   [row_selector])
        controls = {"long row": row_selector, "next row": f'.world[data-world="{next_row}"]'}
        if session.execute("const e = document.elementFromPoint(arguments[0], arguments[1]);"
                           "return !!(e && e.closest('[data-tip]'));", list(BARE)):
            fail(f"the place {BARE} meant to show no tip lies over a control with a tooltip")

        def rest_on(selector):
            """The pointer rests on the middle of the control: its tip, as the page places it."""
            left, top, width, height = box_on_screen(session, window, selector)
            screen.move_pointer(left + width // 2, top + height // 2)
            wanted = session.execute("return document.querySelector(arguments[0]).dataset.tip;", [selector])
            return wait_for(f"the tip of {selector}", lambda: (lambda t: t if t and t["text"] == wanted else None)(page_tip()))

        def on_screen(tip):
            """The tip's box (left, top, width, height in the window) once the screen shows its text there."""
            box = (round(tip["left"]), round(tip["top"]), round(tip["right"] - tip["left"]),
                   round(tip["bottom"] - tip["top"]))
            _, drawn = wait_for_picture(screen, (window.x + box[0], window.y + box[1], box[2], box[3]),
                                        lambda p: p.count((255, 255, 255), 30) > 20, SCREEN_LIMIT)
            if not drawn:
                fail(f"the screen shows no tip at {box}")
            return box

        def bare():
            screen.move_pointer(window.x + BARE[0], window.y + BARE[1])
            wait_for("no tip", lambda: page_tip() is None)

        alone = {}
        for _, second in TIP_PAIRS:
            selector = controls.get(second, second)
            if selector in alone:
                continue
            # Alone: the tip as it stands before any tip has shown on the page.
            bare()
            session.execute("document.querySelector('.focus-tip').removeAttribute('style');")
            alone[selector] = on_screen(rest_on(selector))
        misplaced = []
        for number, (first, second) in enumerate(TIP_PAIRS, 1):
            selector = controls.get(second, second)
            bare()
            rest_on(controls.get(first, first))
            box = on_screen(rest_on(selector))
            screen.grab(window.x, window.y, window.width, window.height).save_png(out / f"screen-tip-after-{number}.png")
            figures = f"{first} then {second}: {box[2]}x{box[3]} at {box[0]},{box[1]}; alone {alone[selector][2]}x" \
                      f"{alone[selector][3]} at {alone[selector][0]},{alone[selector][1]}"
            say(figures)
            if any(abs(a - b) > 1 for a, b in zip(box, alone[selector])):
                misplaced.append(figures)
        say(f"{len(TIP_PAIRS) - len(misplaced)} of {len(TIP_PAIRS)} tips after another stand and measure as alone")
        if misplaced:
            faults.append(f"{len(misplaced)} of {len(TIP_PAIRS)} tips after another stand or measure otherwise than "
                          f"alone:\n    " + "\n    ".join(misplaced))
        screen.move_pointer(screen_width - 2, screen_height - 2)
        wait_for("the tip to go", lambda: page_tip() is None)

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
                f"return document.querySelector('{row_selector}').dataset.tip;").replace("\u200b", ""):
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

        # The pointer resting on the next row: that row's tooltip alone, the keyboard's gone.
        next_id = session.execute("const rows = [...document.querySelectorAll('.world')];"
                                  "return rows[rows.indexOf(document.querySelector(arguments[0])) + 1].dataset.world;",
                                  [row_selector])
        next_selector = f'.world[data-world="{next_id}"]'
        next_tip = session.execute(f"return document.querySelector('{next_selector}').dataset.tip;")
        left, top, width, height = box_on_screen(session, window, next_selector)
        pointer = (left + 30, top + height // 2)
        screen.move_pointer(*pointer)
        grabs = two = 0

        def one_tip_named(text):
            nonlocal grabs, two
            grabs += 1
            shown = page_tips(session)
            if len(shown) + len(toolkit_tooltips(screen, popups_before)) > 1:
                two += 1
            return shown == [text]

        wait_for("the next row's tooltip under the pointer", lambda: one_tip_named(next_tip))
        wait_for_picture(screen, box_on_screen(session, window, ".focus-tip"),
                         lambda p: one_tip_named(next_tip) and p.count((255, 255, 255), 30) > 200, SCREEN_LIMIT)
        screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-one-tip.png")
        say(f"with the focus on one row and the pointer on the next: {two} of {grabs} looks show two tips")
        if two:
            fail(f"{two} of {grabs} looks show two tips")

        # The page's refresh takes the world under the pointer away; no tip names it from then on.
        gone.add(int(next_id))
        named_gone = looks = 0

        def went():
            nonlocal named_gone, looks
            looks += 1
            on = not session.execute(f"return !document.querySelector('{next_selector}');")
            if not on and next_tip in page_tips(session):
                named_gone += 1
            return not on

        wait_for("the periodic refresh without the world under the pointer", went)
        under = session.execute("const e = document.elementFromPoint(arguments[0], arguments[1]);"
                                "const r = e && e.closest('[data-tip]'); return r ? r.dataset.tip : '';",
                                [pointer[0] - window.x, pointer[1] - window.y])
        wait_for("the tooltip of the row now under the pointer",
                 lambda: went() and page_tips(session) == ([under] if under else []))
        now = repr(under[:40]) if under else "nothing (the row now under the pointer is disabled and takes no pointer)"
        say(f"after the world under the pointer went: {named_gone} of {looks} looks show a tip naming it; the tip names {now}")
        if named_gone or toolkit_tooltips(screen, popups_before):
            fail(f"a tooltip names the world that went ({named_gone} looks) or the toolkit shows its own")
        screen.move_pointer(screen_width - 2, screen_height - 2)

        # 3. Forget from the keyboard on the settings page.
        session.execute("document.getElementById('win-settings').focus();")
        screen.press("Return")
        wait_for("the settings page", lambda: session.visible("#settings"))
        wait_for("the plugin rows", lambda: "Checking the Plugin Hub" not in (session.text("#plugin-rows") or ""))

        # The status line of the action bar, cut, shows its message whole in its tip, and the next
        # message once it has come: Return on a plugin's install, then on the other's update.
        status = "#settings-status"

        def message_of(plugin, install):
            """Return on the plugin's Install (or update) button: the message it leaves in the line."""
            session.execute("const b = document.querySelector(arguments[0]); b.scrollIntoView({block: 'center'});"
                            "b.focus();", [f'[data-install="{plugin}"]'])
            screen.press("Return")
            return wait_for(f"the message of {plugin}'s {'install' if install else 'update'}", lambda: (
                lambda t: t if t and t.startswith(PLUGIN_NAMES[plugin]) else None)(session.text(status)))

        def status_tip():
            """What the line's tip shows (its breaks taken out), once it shows either message."""
            return wait_for("the status line's tip", lambda: (lambda t: t["text"].replace("\u200b", "") if t and
                            t["text"].replace("\u200b", "") in (installed, updated) else None)(page_tip()))

        installed, updated = message_of(NEW_PLUGIN, True), None
        if session.execute("const l = document.querySelector(arguments[0]); return l.scrollWidth <= l.clientWidth;",
                           [status]):
            fail(f"the status line is not cut: {installed!r}")
        left, top, width, height = box_on_screen(session, window, status)
        screen.move_pointer(left + 20, top + height // 2)
        if status_tip() != installed:
            fail("the status line's tip does not show the install's message")
        updated = message_of(OLD_PLUGIN, False)
        screen.move_pointer(left + 21, top + height // 2)
        shown = status_tip()
        wait_for_picture(screen, box_on_screen(session, window, ".focus-tip"),
                         lambda p: p.count((255, 255, 255), 30) > 200, SCREEN_LIMIT)
        screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-status-tip.png")
        heard = session.execute("return document.querySelector(arguments[0]).getAttribute('aria-description');", [status])
        say(f"the status line reads {updated[:40]!r}...; its tip {shown[:40]!r}...; a reader hears {(heard or '')[:40]!r}...")
        if shown != updated or heard != updated:
            faults.append(f"after the update the status line's tip shows {shown[:60]!r}... and a reader hears "
                          f"{(heard or '')[:60]!r}..., not {updated[:60]!r}...")

        # The pointer rests on: a message that fits takes the tip away, and one cut again brings it
        # back without the pointer moving. Both come from "Check for beta updates": with no beta
        # manifest the answer is short; with one at an address nothing answers, it is long.
        def beta_check(address):
            config = session.invoke("get_config")
            session.invoke("set_config", {"config": dict(config, betaUpdateUrl=address)})
            session.execute("document.querySelector('[data-action=\"beta-update\"]').focus();")
            before = session.text(status)
            screen.press("Return")
            return wait_for("the beta check's message", lambda: (lambda t: t if t and t != before else None)(
                session.text(status)))

        fits = beta_check("")
        if not session.execute("const l = document.querySelector(arguments[0]); return l.scrollWidth <= l.clientWidth;",
                               [status]):
            fail(f"the short message is cut: {fits!r}")
        wait_for("the tip to go with the cut", lambda: page_tip() is None)
        cut = beta_check("http://127.0.0.1:9/" + "beta-manifest-of-the-harbour/" * 4 + "manifest.json")
        back = wait_for("the tip of the line cut again, the pointer resting", lambda: (
            lambda t: t if t and t["text"].replace("\u200b", "") == cut else None)(page_tip()))
        _, drawn = wait_for_picture(screen, box_on_screen(session, window, ".focus-tip"),
                                    lambda p: p.count((255, 255, 255), 30) > 200, SCREEN_LIMIT)
        screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-status-tip-back.png")
        say(f"the line fitted ({fits!r}), then was cut again: its tip shows {back['text'][:40]!r}... "
            f"under the resting pointer{'' if drawn else ', though not on the screen'}")
        if not drawn:
            faults.append("the screen does not show the tip of the line cut again")
        session.invoke("set_config", {"config": dict(session.invoke("get_config"), betaUpdateUrl="")})
        screen.move_pointer(screen_width - 2, screen_height - 2)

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
        if faults:
            fail("\n  ".join(faults))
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

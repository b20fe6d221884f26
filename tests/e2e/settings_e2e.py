#!/usr/bin/env python3
"""The news, the settings page and a client repair in the real launcher, driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/settings_e2e.py BUILD_DIR [OUT_DIR]

It starts a Secret Service, the demo web services and the launcher (VESSMARK_WEBDRIVER=1) with
temporary XDG folders, one saved account, a user plugin that cannot run (it asks for a permission
there is no such thing as) and a launcher.json that points at the services and enables that plugin:
  1. the home view shows the demo news as slides (home-news.png), the news page as cards
     (news-page.png) whose texts the X screen shows (screen-news-page.png);
  2. the settings page (settings-page.png), opened and saved with keys pressed at the X server,
     saves a changed choice and text field, which launcher.json then holds; the focus goes back to
     the title bar's settings button, whose ring the screen shows on the home view
     (screen-save-focus.png); the plugin that cannot run shows no switch
     (settings-plugin-problem.png) and stays enabled;
  3. the settings page's Repair runs a client repair whose progress the home view shows, ending in
     "client repaired";
  4. a second launcher run gets a broken news answer (articles holding null among good ones):
     the slides show the good ones and the start-up goes on to its client update (bad-news.png);
  5. an update manifest saved with a long address that has no place to break: the status line,
     cut, shows the failure whole in its tooltip, in the page's own tip, which wraps within the
     window, and the toolkit shows none (screen-long-tooltip.png).
Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import json
import shutil
from pathlib import Path

from e2e_support import TIME_LIMIT, Session, fail, profile_env, run_folders, say, start_demo_services, \
    start_keyring, stop_process, wait_for, write_launcher_config
from x_screen import Screen, box_on_screen, popup_place, wait_for_picture, window_showing_page

SCREEN_LIMIT = 10.0  # a repaint takes a frame or two: the limit only stops a wait for one that never comes
RING_BLUE = (0x3C, 0xB0, 0xFD)  # the focus ring
# An address with no place where the toolkit's tooltip breaks a line, on a port no address has.
LONG_ADDRESS = "http://127.0.0.1:99999/client/manifest-" + "0123456789abcdef" * 12 + ".json"


def main():
    build, out, root = run_folders("settings-e2e")
    services = None
    session = None
    try:
        env = profile_env(root)
        start_keyring(env)
        news_file = root / "news.json"
        services, base = start_demo_services(build, root, env, "--news-file", news_file)
        settings = write_launcher_config(env, base, enabledPlugins=["odd-compass"])
        # A plugin the player put in by hand that cannot run: its row shows why, and no switch.
        odd = settings / "plugins" / "odd-compass"
        odd.mkdir(parents=True)
        (odd / "main.js").write_text("kvo.log('never loaded');\n")
        (odd / "manifest.json").write_text(json.dumps({
            "id": "odd-compass", "name": "Odd Compass", "version": "0.1.0", "author": "", "description": "Points north.",
            "main": "main.js", "permissions": ["teleport"]}, indent=2))
        (settings / "profiles.json").write_text(json.dumps([
            {"id": "7d1c2a52-5a7e-4c55-9d43-0d1b8c1f0e11", "label": "Ann", "username": "ann", "script": None, "args": None},
        ], indent=2))

        # 1. News: slides on the home view once the start-up update is over, cards on the news page.
        session = Session(build / "vessmark-launcher", env)
        wait_for("the news slides", lambda: session.execute(
            "return document.querySelectorAll('.slide').length > 1 && !document.getElementById('dots').hidden;"))
        wait_for("the start-up client update", lambda: session.text("#revision").startswith("client "))
        wait_for("the start-up update's end", lambda: session.text("#progress-label") == "Ready")
        titles = session.execute("return [...document.querySelectorAll('.slide h3')].map((h) => h.textContent);")
        session.screenshot(out / "home-news.png")
        session.click("#nav-news")
        wait_for("the news page", lambda: session.visible("#news-page"))
        cards = session.execute("return [...document.querySelectorAll('.news-card h3')].map((h) => h.textContent.trim());")
        if cards != titles:
            fail(f"news page cards {cards!r} differ from the slides {titles!r}")
        session.screenshot(out / "news-page.png")
        # The cards' texts are on the screen itself, not only in the page (screen-news-page.png).
        screen = Screen()
        window, why = window_showing_page(screen, session.launcher_pids, (1120, 700), TIME_LIMIT)
        if window is None:
            fail(f"the main window on the screen: {why}")
        for selector, colour in ((".news-card h3", (0xFF, 0xFF, 0xFF)), (".news-card p", (0xCF, 0xD4, 0xE8))):
            box = box_on_screen(session, window, selector)
            _, shown = wait_for_picture(screen, box, lambda p, c=colour: p.count(c, 24), SCREEN_LIMIT)
            if not shown:
                screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-news-page.png")
                fail(f"the screen does not show the first {selector!r}: {session.text(selector)!r}")
        screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-news-page.png")

        # 2. Settings from the keyboard: a stepped choice and a changed text field reach launcher.json.
        # The settings button as the screen shows it without the focus, before it takes it.
        gear = box_on_screen(session, window, "#win-settings")
        unfocused = screen.grab(*gear)
        screen.focus(window.id)
        session.execute("document.getElementById('win-settings').focus();")
        screen.press("Return")
        wait_for("the settings page", lambda: session.visible("#settings"))
        wait_for("the plugin rows", lambda: "Checking the Plugin Hub" not in (session.text("#plugin-rows") or ""))
        session.screenshot(out / "settings-page.png")
        problem = session.text(".plugin-row .row-help.bad")
        if problem != 'Can\'t run: it asks for an unknown permission "teleport"':
            fail(f"the plugin that cannot run says {problem!r}")
        if session.execute("return !!document.querySelector('.selector[data-key=\"plugin:odd-compass\"]');"):
            fail("the plugin that cannot run shows a switch")
        session.execute("document.querySelector('.plugin-row').scrollIntoView({block: 'center'});")
        session.screenshot(out / "settings-plugin-problem.png")
        session.execute("document.querySelector('.settings-scroll').scrollTop = 0;")
        session.click('.selector[data-key="afterLaunch"] [data-step="1"]')
        # The field lies under the action bar until scrolled; the page reads it only at "Save".
        session.execute("const f = document.querySelector('input[data-config=\"discordAppId\"]');"
                        "f.scrollIntoView({block: 'center'}); f.value = arguments[0];", ["  123456789012345678  "])
        # Save, reached by Tab and pressed with Return: the home view shows and the focus goes back to
        # the settings button, ringed on the screen, not down with Save into the hidden page.
        session.execute("document.getElementById('settings-cancel').focus();")
        screen.press("Tab")
        wait_for("Save to take the focus", lambda: session.focused() == "settings-save")
        screen.press("Return")
        wait_for("the saved message", lambda: session.text("#progress-detail") == "Settings saved.")
        if session.focused() != "win-settings" or not session.execute(
                "return document.activeElement.matches(':focus-visible');"):
            fail(f"after Save the focus is on {session.focused()!r}, not ringed on the settings button")
        ringed, shown = wait_for_picture(screen, gear, lambda p: p.count(RING_BLUE) > unfocused.count(RING_BLUE) + 40,
                                         SCREEN_LIMIT)
        screen.grab(window.x, window.y, window.width, window.height).save_png(out / "screen-save-focus.png")
        if not shown:
            fail(f"the screen shows no ring on the settings button after Save: {ringed.count(RING_BLUE)} pixels of "
                 f"its blue, {unfocused.count(RING_BLUE)} before")
        screen.close()
        say("after Save the focus ring is on the settings button")
        saved = json.loads((settings / "launcher.json").read_text())
        if saved.get("afterLaunch") != "minimize" or saved.get("discordAppId") != "123456789012345678":
            fail(f"launcher.json after saving: {saved!r}")
        if saved.get("updateUrl") != f"{base}/client/manifest.json":
            fail("saving changed the update manifest")
        if saved.get("enabledPlugins") != ["odd-compass"]:
            fail(f"saving changed the enabled plugins to {saved.get('enabledPlugins')!r}")

        # 3. Repair from the settings page: no question, progress on the home view, then the result.
        session.click("#win-settings")
        wait_for("the settings page again", lambda: session.visible("#settings"))
        session.click('[data-action="repair"]')
        wait_for("the home view", lambda: session.visible("#home"))
        seen = set()

        def repaired():
            seen.add(session.text("#progress-label"))
            return session.text("#progress-detail") == "client repaired"

        wait_for("the repair's end", repaired)
        if session.text("#progress-label") != "Ready":
            fail(f"the repair ended under {session.text('#progress-label')!r}")
        say(f"labels seen during the repair: {sorted(label for label in seen if label)}")

        # 4. A broken news answer at the next start: the good articles show, and the start-up goes
        # on past the news to its client update.
        session.close()
        good = [{"id": 21, "title": "Kept first", "summary": "A good article.", "date": 1796083200, "category": 1},
                {"id": 20, "title": "Kept second", "summary": "Another one.", "date": 1795219200, "category": 0}]
        news_file.write_text(json.dumps({"articles": [None, good[0], "text", 7, good[1], None]}))
        session = Session(build / "vessmark-launcher", env)
        wait_for("the start-up client update after a broken news answer",
                 lambda: session.text("#progress-label") == "Ready")
        titles = session.execute("return [...document.querySelectorAll('.slide h3')].map((h) => h.textContent);")
        if titles != ["Kept first", "Kept second"]:
            fail(f"slides after a broken news answer: {titles!r}")
        session.screenshot(out / "bad-news.png")

        # 5. A long address that has no place to break, in a cut status line's tooltip.
        session.click("#win-settings")
        wait_for("the settings page for the long address", lambda: session.visible("#settings"))
        session.execute("document.querySelector('input[data-config=\"updateUrl\"]').value = arguments[0];", [LONG_ADDRESS])
        session.click("#settings-save")
        wait_for("the failed update", lambda: LONG_ADDRESS in (session.text("#progress-detail") or ""))
        failure = session.text("#progress-detail")
        screen = Screen()
        window, why = window_showing_page(screen, session.launcher_pids, (1120, 700), TIME_LIMIT)
        if window is None:
            fail(f"the main window on the screen: {why}")
        left, top, width, height = box_on_screen(session, window, "#progress-detail")
        if session.execute("const d = document.getElementById('progress-detail'); return d.scrollWidth <= d.clientWidth;"):
            fail(f"the status line is not cut: {failure!r}")
        popups_before = {popup_place(popup) for popup in screen.popups()}
        screen.move_pointer(left + 10, top + height // 2)
        screen.move_pointer(left + 20, top + height // 2)
        tip = wait_for("the tooltip", lambda: session.execute(
            "const t = document.querySelector('.focus-tip'); if (!t || t.hidden) return null;"
            "const b = t.getBoundingClientRect();"
            "return {text: t.textContent, left: b.left, top: b.top, right: b.right, bottom: b.bottom};"))
        tip_box = box_on_screen(session, window, ".focus-tip")
        wait_for_picture(screen, tip_box, lambda p: p.count((255, 255, 255), 30) > 200, TIME_LIMIT)
        screen_width, screen_height = screen.size()
        screen.grab(0, 0, screen_width, screen_height).save_png(out / "screen-long-tooltip.png")
        say(f"the tooltip: {tip_box[2]}x{tip_box[3]} at {tip_box[0]},{tip_box[1]} in a {window.width}x{window.height} window")
        if tip["left"] < 0 or tip["top"] < 0 or tip["right"] > window.width or tip["bottom"] > window.height:
            fail(f"the tooltip runs past the window: {tip!r}")
        if tip["text"].replace("\u200b", "") != failure:
            fail("the tooltip does not hold the whole status line")
        if any(popup_place(popup) not in popups_before for popup in screen.popups()):
            fail("the toolkit shows a tooltip of its own beside the page's")
        screen.close()
        say("passed")
    finally:
        if session:
            session.close()
        stop_process(services)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

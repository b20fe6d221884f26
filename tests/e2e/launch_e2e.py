#!/usr/bin/env python3
"""End-to-end test of a launch, driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/launch_e2e.py BUILD_DIR [OUT_DIR]

It starts the demo web services and the launcher (VESSMARK_WEBDRIVER=1) with temporary XDG folders
whose launcher.json points at them, then, through the main page's command bridge:
  1. fetch_worlds, and the page's own start-up update of the live channel (installs the demo revision);
  2. launch_game for the first demo world: the game window opens at
     http://127.0.0.1:{port}/index.html?ticket=...#..., the demo client exchanges its ticket (the
     login comes once, a second exchange is refused it), logs to game.log and posts `loaded`;
  3. launch_game again: the window is reused (game_running stays true), the new page loads, and
     installed.json still counts 0 failures, so the first launch's `loaded` cleared the flag;
  4. the game page asks the bridge for world 2: the switch relaunches it in the same window with
     the ticket's login.
PNGs of the main window and of the game window are written to OUT_DIR. Every wait is bounded;
exit code 0 on success, 1 on failure.
"""
import json
import re
import shutil
from pathlib import Path

from e2e_support import Session, fail, profile_env, read_text, run_folders, say, start_demo_services, stop_process, \
    wait_for, write_launcher_config


def main():
    build, out, profile = run_folders("e2e")
    services = None
    driver = None
    try:
        env = profile_env(profile)
        services, base = start_demo_services(build, profile, env)
        write_launcher_config(env, base)
        driver = Session(build / "vessmark-launcher", env)
        invoke = driver.invoke

        worlds = invoke("fetch_worlds")
        world = next(w for w in worlds if w["host"] == "127.0.0.1")
        # The page runs the live channel's update itself at start (installing the demo revision);
        # a second run meanwhile would be refused, so the test waits for the page's run to end.
        wait_for("the page's start-up client update",
                 lambda: (driver.execute("const r = document.getElementById('revision');"
                                         "return r ? r.textContent : '';") or "").startswith("client demo-"))
        driver.screenshot(out / "main-window.png")

        logs = profile / "data" / "net.vessmark.launcher" / "logs" / "game.log"
        request = {"world": world, "profile": {"id": "e2e", "label": "E2E", "username": "tester"}, "password": "secret"}
        if invoke("launch_game", {"request": request}) is not None:
            fail("launch_game answered something other than null")
        if invoke("game_running") is not True:
            fail("no game window after the launch")
        text = wait_for("the demo client's log lines", lambda: read_text(logs) if "second exchange" in read_text(logs) else None)
        page = re.search(r"page (http://127\.0\.0\.1:\d+/index\.html) ticket (\S+) world (\S+)", text)
        if not page or page.group(2) != "well-formed":
            fail(f"the game page was not the expected address: {text!r}")
        if "login received for tester" not in text or "second exchange: login withheld" not in text:
            fail(f"the login was not handed out exactly once: {text!r}")
        if not page.group(3).startswith("#free,"):
            fail(f"unexpected world fragment {page.group(3)!r}")

        if invoke("launch_game", {"request": request}) is not None:
            fail("the second launch_game failed")
        wait_for("the second page's log lines", lambda: read_text(logs).count("second exchange") >= 2)
        installed = profile / "data" / "net.vessmark.launcher" / "client" / "installed.json"
        if installed.exists() and json.loads(installed.read_text()).get("failures", 0) != 0:
            fail("the first launch's `loaded` did not clear the launch-pending flag")
        # Every web view of the launcher is open to the driver: find the game page and draw it.
        main_handle = driver.window()
        def loaded_game_page():
            for handle in driver.window_handles():
                driver.switch_to(handle)
                if driver.execute("return document.body && document.body.dataset.loaded;") == "true":
                    return handle
            return None

        # The page confirms the launch a moment after its log lines: wait for it.
        wait_for("the game page to confirm the launch", loaded_game_page)
        if not driver.execute("return location.href;").startswith("http://127.0.0.1:"):
            fail("the game page is not served by the local server")
        driver.screenshot(out / "game-window.png")

        # 4. The game page asks for world 2: the launcher relaunches it in the same window.
        driver.execute("document.getElementById('switch-world').value = '2';"
                       "document.getElementById('switch').requestSubmit();")
        wait_for("the switched page's log lines",
                 lambda: "world #members,world2.demo.invalid,43594," in read_text(logs) and read_text(logs).count("second exchange") >= 3)
        if "login received for tester" not in read_text(logs).rsplit("page ", 1)[-1]:
            fail("the switched page did not receive the ticket's login")
        driver.switch_to(main_handle)
        if invoke("game_running") is not True:
            fail("the game window is gone after the switch")
        say("passed")
    finally:
        if driver:
            driver.close()
        stop_process(services)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()

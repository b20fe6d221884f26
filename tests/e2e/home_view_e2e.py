#!/usr/bin/env python3
"""The home view's news box, status line and world list tell what is so, in the real launcher,
driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/home_view_e2e.py BUILD_DIR [OUT_DIR]

A small service on 127.0.0.1 stands in front of the demo web services: it holds the news while the
run says (answering first with an error), and leaves out of the world list the worlds the run
names. With no account, after "Continue without logging in" and a reload:
  1. once the news service has failed, the news box says that the news could not be loaded
     (news-failed.png); a refresh beside the drawn worlds says at once that the news is loading
     (read in the same turn of the page as the click, before the fetch can have left it, so that
     no limit of the launcher's can end the fetch first on a slow machine; news-loading.png is
     taken while the service holds the news); once the service has failed again the box says so,
     and a refresh when the service answers shows the news;
  2. a launch says "{world}: log in in the game window." (status-game-open.png); when the game
     window is closed the line goes (status-game-closed.png);
  3. the periodic refresh takes away the world whose row has the keyboard focus
     (world-focus-before.png): the focus goes to the next row that can be picked, and Shift+Tab
     from there reaches the row before it (world-focus-after.png).
Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import shutil
import threading

from e2e_support import Session, fail, profile_env, run_folders, say, start_demo_services, start_worlds_front, stop_process, \
    wait_for, write_launcher_config

LOADING = "Loading news…"
FAILED = "The news could not be loaded - check the worlds API in settings."
TAB = "\ue004"
SHIFT = "\ue008"


def start_front(demo_base, state):
    """The service in front of the demo services: it holds the news while the test's gate is shut,
    fails it when the test says, and leaves out the worlds the test removed. Answers it and its base
    address."""
    def before(path):
        if path != "/api/news":
            return None
        state["news_asked"] += 1
        state["news_gate"].wait(300)
        return 503 if state["news_fail"] else None

    def worlds(listed):
        state["worlds_asked"] += 1
        return [w for w in listed if w.get("id") not in state["removed"]]

    return start_worlds_front(demo_base, worlds, before)


def main():
    build, out, root = run_folders("home-view-e2e")
    services = session = front = None
    state = {"news_gate": threading.Event(), "news_fail": True, "news_asked": 0, "worlds_asked": 0, "removed": set()}
    state["news_gate"].set()
    try:
        env = profile_env(root)
        services, demo = start_demo_services(build, root, env)
        front, base = start_front(demo, state)
        write_launcher_config(env, base, siteUrl=demo, updateUrl=f"{demo}/client/manifest.json")
        session = Session(build / "vessmark-launcher", env)
        text = session.text

        # No account: the gate's "Continue without logging in", then a reload, as at every start.
        wait_for("the login gate", lambda: session.visible("#login-gate"))
        session.click("#gate-skip")
        wait_for("the gate to close", lambda: not session.visible("#login-gate"))
        asked = state["news_asked"]
        session.execute("setTimeout(() => location.reload());")
        wait_for("the news fetch after the reload", lambda: state["news_asked"] > asked)
        wait_for("the bridge after the reload", lambda: session.execute(
            "return !!document.querySelector('#world-list .world');"))

        # 4. The news box after the service failed, while the news is on its way, then after it failed again.
        wait_for("the failed news", lambda: text(".slide p") not in (None, LOADING))
        failed = text(".slide p")
        say(f"news after the failure: {failed!r}")
        if failed != FAILED:
            fail(f"the news box says {failed!r} after the news service failed")
        session.screenshot(out / "news-failed.png")
        state["news_gate"].clear()
        asked = state["news_asked"]
        summary = session.execute(
            "document.getElementById('news-refresh').click(); return document.querySelector('.slide p').textContent;")
        rows = session.execute("return document.querySelectorAll('.world').length;")
        say(f"news as the refresh starts: {summary!r}; world rows: {rows}")
        if summary != LOADING:
            fail(f"the news box says {summary!r} while the news is loading")
        wait_for("the news fetch of the refresh", lambda: state["news_asked"] > asked)
        session.screenshot(out / "news-loading.png")
        state["news_gate"].set()
        wait_for("the failed news", lambda: text(".slide p") == FAILED)
        state["news_fail"] = False
        session.click("#news-refresh")
        wait_for("the news", lambda: session.execute("return document.querySelectorAll('.slide').length;") > 1)
        say(f"news after a refresh: {text('.slide.active h3')!r}")

        # 5. A launch without an account, then the game window closes.
        wait_for("Play", lambda: session.execute("return !document.getElementById('play').disabled;"))
        main_handle = session.window()
        session.click("#play")
        wait_for("the launch message", lambda: "log in in the game window" in (text("#progress-detail") or ""))
        launched = text("#progress-detail")
        wait_for("the game window", lambda: len(session.window_handles()) == 2)
        say(f"launched: {launched!r}")
        session.screenshot(out / "status-game-open.png")
        game = next(h for h in session.window_handles() if h != main_handle)
        session.switch_to(game)
        session.command("DELETE", "/window")
        session.switch_to(main_handle)
        wait_for("the game window to close", lambda: len(session.window_handles()) == 1)
        wait_for("the status line about the game window to go", lambda: text("#progress-detail") != launched)
        say(f"after the game window closed: {text('#progress-detail')!r}, label {text('#progress-label')!r}")
        session.screenshot(out / "status-game-closed.png")

        # 6. The focused world row goes in the periodic refresh.
        ids = session.execute("return [...document.querySelectorAll('#world-list .world:not(:disabled)')].map(r => +r.dataset.world);")
        say(f"playable worlds: {ids}")
        if len(ids) < 3:
            fail(f"the demo list has {len(ids)} playable worlds; the run needs three")
        middle = ids[len(ids) // 2]
        before = ids[ids.index(middle) - 1]
        after = ids[ids.index(middle) + 1]
        session.execute("document.querySelector(`.world[data-world=\"${arguments[0]}\"]`).focus();", [before])
        session.press(TAB)
        if session.execute("return document.activeElement.dataset.world;") != str(middle):
            fail(f"Tab did not reach world {middle}")
        session.screenshot(out / "world-focus-before.png")
        state["removed"].add(middle)
        asked = state["worlds_asked"]
        wait_for("the periodic refresh", lambda: state["worlds_asked"] > asked)
        wait_for("the row to go", lambda: session.execute(
            "return !document.querySelector(`.world[data-world=\"${arguments[0]}\"]`);", [middle]))
        focused = session.execute("const f = document.activeElement; return f.dataset.world || f.tagName;")
        say(f"world {middle} left the list; the focus is on {focused}")
        if focused != str(after):
            fail(f"the focus went to {focused}, not to world {after}")
        session.screenshot(out / "world-focus-after.png")
        session.press(SHIFT, TAB)
        now = session.execute("const f = document.activeElement; return f.dataset.world || f.tagName;")
        if now != str(before):
            fail(f"Shift+Tab from world {after} went to {now}, not to world {before}")
        say("passed")
    finally:
        if session:
            session.close()
        if front:
            state["news_gate"].set()
            front.shutdown()
        stop_process(services)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

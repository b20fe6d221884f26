#!/usr/bin/env python3
"""A long world list in the real launcher, driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/worlds_e2e.py BUILD_DIR [OUT_DIR]

A small worlds service on 127.0.0.1 lists n worlds, six of seven online, whose latency probes all
connect to one listening socket, so every probe answers. A saved settings page makes the launcher
fetch the list and probe it, first with 7 worlds and then with 500, side by side in one run; a 50 ms
page timer's longest gap from the save until every probe has answered and the page is quiet is the
longest stall, printed for both sizes. With 500 worlds the stall must stay within twenty times the
7-world figure of the same run (a list drawn again after every probe answer froze the page for most
of a minute, hundreds of times that figure); a bound in seconds would fail a busy machine, whose
7-world figure alone can pass one. The finer bound, within five times the 7-world figure, is the
page flows' (ui/flows/world-list.flow.test.ts), where a busy machine's noise is smaller. Last, a
driven click on a row below the view, while a list of 500 new worlds still grows, picks its world.
Writes worlds-500.png. Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import json
import shutil
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from e2e_support import Session, fail, profile_env, run_folders, say, wait_for, write_launcher_config

# A 50 ms timer that keeps its longest gap from the moment it is armed; the page reads it as quiet
# once every row shows its probe's answer and four more ticks have passed.
ARM_TIMER = """
const load = window.__load ??= {};
clearInterval(load.timer);
Object.assign(load, { stall: 0, quiet: 0, last: performance.now() });
load.timer = setInterval(() => {
  const now = performance.now();
  if (load.quiet < 4) load.stall = Math.max(load.stall, now - load.last);
  const rows = document.querySelectorAll('#world-list .world');
  const waiting = [...document.querySelectorAll('#world-list .ping')].some((ping) => ping.textContent === '\u2026');
  if (rows.length === arguments[0] && !waiting) load.quiet++;
  load.last = now;
}, 50);
"""


def world(id, ping_port):
    return {"id": id, "name": f"World {id}", "online": id % 7 != 0, "players": 40 + id, "country": "DEU",
            "members": id % 2 == 0, "botting": id % 5 == 0, "maintenance": False,
            "clientURL": f"http://127.0.0.1/play#free,127.0.0.1,{ping_port}"}


def start_worlds_service(state):
    """The worlds service: /api/worlds answers `state["count"]` worlds numbered from `state["first"]`,
    anything else 404."""

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.split("?")[0] != "/api/worlds":
                self.send_error(404)
                return
            first = state["first"]
            body = json.dumps({"worlds": [world(first + i, state["ping_port"]) for i in range(state["count"])]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def start_ping_target():
    """A socket that takes every connection and closes it at once: each probe answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)

    def take():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connection.close()

    threading.Thread(target=take, daemon=True).start()
    return listener


def measure(session, state, count):
    """Saves the settings with `count` worlds listed; answers the longest stall in milliseconds. The
    worlds are new to the page each time, so that every probe answer changes what a row shows."""
    state["first"] += 1000
    state["count"] = count
    session.click("#win-settings")
    wait_for("the settings page", lambda: session.visible("#settings"))
    session.execute(ARM_TIMER, [count])
    session.click("#settings-save")
    wait_for(f"the probes of {count} worlds", lambda: session.execute("return window.__load.quiet >= 4;"), limit=180)
    return session.execute("return window.__load.stall;")


def main():
    build, out, root = run_folders("worlds-e2e")
    state = {"count": 7, "first": 1}
    listener = start_ping_target()
    state["ping_port"] = listener.getsockname()[1]
    server, base = start_worlds_service(state)
    session = None
    try:
        env = profile_env(root)
        write_launcher_config(env, base, updateUrl="")
        session = Session(build / "vessmark-launcher", env)
        wait_for("the gate", lambda: session.visible("#login-gate"))
        session.click("#gate-skip")
        wait_for("the first world list", lambda: session.execute(
            "return document.querySelectorAll('#world-list .world').length === 7;"))

        # The fault is steady and the noise of a busy machine is not: up to three rounds, and the
        # best figure of each size counts.
        small = large = float("inf")
        for turn in range(3):
            small = min(small, measure(session, state, 7))
            large = min(large, measure(session, state, 500))
            say(f"round {turn + 1}: longest stall {small:.0f} ms with 7 worlds, {large:.0f} ms with 500 (best so far)")
            if large < 500 and large <= 5 * small:
                break
        session.screenshot(out / "worlds-500.png")
        if large > 20 * small:
            fail(f"the page stalled {large:.0f} ms with 500 worlds, over twenty times the {small:.0f} ms with 7")
        rows = session.execute("return document.querySelectorAll('#world-list .world').length;")
        if rows != 500:
            fail(f"{rows} rows for 500 worlds")

        # A long list of new worlds grows a slice a frame: a driven click on a row below the view, as
        # soon as the row is there and while rows still come below it, lands on it and picks its world.
        state["first"] += 1000
        far = state["first"] + 60
        if far % 7 == 0:
            far += 1  # an online world: an offline one's row takes no clicks
        session.click("#win-settings")
        wait_for("the settings page", lambda: session.visible("#settings"))
        session.click("#settings-save")
        wait_for(f"the row of world {far}", lambda: session.execute(
            f"return document.querySelector('#world-list .world[data-world=\"{far}\"]') !== null;"))
        session.click(f'#world-list .world[data-world="{far}"]')
        wait_for(f"world {far} picked", lambda: session.execute(
            f"return document.querySelector('#world-list .world.selected')?.dataset.world === '{far}';"))
        say("passed")
    finally:
        if session:
            session.close()
        server.shutdown()
        listener.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

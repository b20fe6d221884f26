#!/usr/bin/env python3
"""End-to-end test of a launch, driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/e2e/launch_e2e.py BUILD_DIR [OUT_DIR]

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
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import base64
from pathlib import Path

TIME_LIMIT = 60.0  # seconds for each wait


def fail(message):
    print(f"[e2e] FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def say(message):
    print(f"[e2e] {message}", file=sys.stderr)


def wait_for(what, check, limit=TIME_LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=TIME_LIMIT) as answer:
            return json.loads(answer.read() or b"null")["value"]

    def start(self, binary, args):
        options = {"binary": str(binary), "args": args}
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}})
        self.session = value["sessionId"]

    def execute_async(self, script, args):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": args})

    def execute(self, script, args=None):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": args or []})

    def screenshot(self, path):
        png = self.request("GET", f"/session/{self.session}/screenshot")
        Path(path).write_bytes(base64.b64decode(png))

    def window_handles(self):
        return self.request("GET", f"/session/{self.session}/window/handles")

    def switch_to(self, handle):
        self.request("POST", f"/session/{self.session}/window", {"handle": handle})

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            except Exception:  # the launcher may already be gone
                pass


INVOKE = """
const done = arguments[arguments.length - 1];
window.__VESSMARK__.invoke(arguments[0], arguments[1])
  .then((value) => done({ ok: value === undefined ? null : value }), (error) => done({ error: String(error) }));
"""


def main():
    if len(sys.argv) < 2:
        fail("usage: launch_e2e.py BUILD_DIR [OUT_DIR]")
    build = Path(sys.argv[1]).resolve()
    out = Path(sys.argv[2] if len(sys.argv) > 2 else build / "e2e").resolve()
    out.mkdir(parents=True, exist_ok=True)
    profile = Path(tempfile.mkdtemp(prefix="vessmark-e2e."))
    processes = []
    driver = None
    try:
        env = dict(os.environ)
        for name, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                             ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
            env[name] = str(profile / folder)
            (profile / folder).mkdir()
        env["VESSMARK_WEBDRIVER"] = "1"
        for name in ("KVO_CLIENT_DIST", "KVO_BETA_CLIENT_DIST", "KVO_DEVELOPER_MODE", "KVO_SAFE_MODE"):
            env.pop(name, None)

        ready = profile / "services.port"
        processes.append(subprocess.Popen([str(build / "vessmark-demo-services"), "--port", "0",
                                           "--client", str(build / "resources" / "dist"),
                                           "--ready-file", str(ready)], env=env))
        wait_for("the demo services", ready.exists)
        base = f"http://127.0.0.1:{ready.read_text().strip()}"
        settings = profile / "config" / "net.vessmark.launcher"
        settings.mkdir(parents=True)
        (settings / "launcher.json").write_text(json.dumps({
            "worldsUrl": base, "siteUrl": base, "updateUrl": f"{base}/client/manifest.json",
            "discordAppId": "", "afterLaunch": "keep", "enabledPlugins": [], "launcherUpdateUrl": "",
            "pluginHubUrl": "", "ignoreGpuBlocklist": False, "betaEnabled": False, "betaUpdateUrl": "",
        }, indent=2))

        driver_port = free_port()
        processes.append(subprocess.Popen([shutil.which("WebKitWebDriver") or "WebKitWebDriver",
                                           f"--port={driver_port}", "--host=127.0.0.1"], env=env))
        driver = WebDriver(driver_port)
        wait_for("WebKitWebDriver", lambda: _answers(driver))
        driver.start(build / "vessmark-launcher", ["--automation"])
        wait_for("the main page's command bridge",
                 lambda: driver.execute("return !!(window.__VESSMARK__ && window.__VESSMARK__.invoke);"))

        def invoke(name, args=None):
            answer = driver.execute_async(INVOKE, [name, args or {}])
            if "error" in answer:
                fail(f"{name}: {answer['error']}")
            return answer["ok"]

        worlds = invoke("fetch_worlds")
        world = next(w for w in worlds if w["host"] == "127.0.0.1")
        # The page runs the live channel's update itself at start (installing the demo revision);
        # a second run meanwhile would be refused, so the test waits for the page's run to end.
        wait_for("the page's start-up client update",
                 lambda: (driver.execute("const r = document.getElementById('revision');"
                                         "return r ? r.textContent : '';") or "").startswith("client demo-"))
        # The screenshot shows what was last painted: let the page paint what it now holds.
        driver.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));", [])
        driver.screenshot(out / "main-window.png")

        logs = profile / "data" / "net.vessmark.launcher" / "logs" / "game.log"
        request = {"world": world, "profile": {"id": "e2e", "label": "E2E", "username": "tester"}, "password": "secret"}
        if invoke("launch_game", {"request": request}) is not None:
            fail("launch_game answered something other than null")
        if invoke("game_running") is not True:
            fail("no game window after the launch")
        text = wait_for("the demo client's log lines", lambda: _read(logs) if "second exchange" in _read(logs) else None)
        page = re.search(r"page (http://127\.0\.0\.1:\d+/index\.html) ticket (\S+) world (\S+)", text)
        if not page or page.group(2) != "well-formed":
            fail(f"the game page was not the expected address: {text!r}")
        if "login received for tester" not in text or "second exchange: login withheld" not in text:
            fail(f"the login was not handed out exactly once: {text!r}")
        if not page.group(3).startswith("#free,"):
            fail(f"unexpected world fragment {page.group(3)!r}")

        if invoke("launch_game", {"request": request}) is not None:
            fail("the second launch_game failed")
        wait_for("the second page's log lines", lambda: _read(logs).count("second exchange") >= 2)
        installed = profile / "data" / "net.vessmark.launcher" / "client" / "installed.json"
        if installed.exists() and json.loads(installed.read_text()).get("failures", 0) != 0:
            fail("the first launch's `loaded` did not clear the launch-pending flag")
        # Every web view of the launcher is open to the driver: find the game page and draw it.
        main_handle = driver.request("GET", f"/session/{driver.session}/window")
        for handle in driver.window_handles():
            driver.switch_to(handle)
            if driver.execute("return document.body && document.body.dataset.loaded;") == "true":
                if not driver.execute("return location.href;").startswith("http://127.0.0.1:"):
                    fail("the game page is not served by the local server")
                # Two frames, so the picture shows what the page holds now rather than an older paint.
                driver.execute_async("const done = arguments[arguments.length - 1];"
                                     "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));", [])
                driver.screenshot(out / "game-window.png")
                break
        else:
            fail("no game page among the driver's windows")

        # 4. The game page asks for world 2: the launcher relaunches it in the same window.
        driver.execute("document.getElementById('switch-world').value = '2';"
                       "document.getElementById('switch').requestSubmit();")
        wait_for("the switched page's log lines",
                 lambda: "world #members,world2.demo.invalid,43594," in _read(logs) and _read(logs).count("second exchange") >= 3)
        if "login received for tester" not in _read(logs).rsplit("page ", 1)[-1]:
            fail("the switched page did not receive the ticket's login")
        driver.switch_to(main_handle)
        if invoke("game_running") is not True:
            fail("the game window is gone after the switch")
        say("passed")
    finally:
        if driver:
            driver.stop()
        for process in reversed(processes):
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(profile, ignore_errors=True)


def _answers(driver):
    try:
        driver.request("GET", "/status")
        return True
    except Exception:
        return False


def _read(path):
    try:
        return path.read_text()
    except OSError:
        return ""


if __name__ == "__main__":
    main()

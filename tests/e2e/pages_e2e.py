#!/usr/bin/env python3
"""The main road through the launcher's own pages, in the real launcher, driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/e2e/pages_e2e.py BUILD_DIR [OUT_DIR]

It starts a Secret Service (gnome-keyring, unlocked, in a temporary HOME), the demo web services and
the launcher (VESSMARK_WEBDRIVER=1) with temporary XDG folders whose launcher.json points at them:
  1. the first start has no profiles: the login gate opens (gate.png);
  2. a wrong password shows the gate's text; the right one saves a profile whose password lands in
     the Secret Service, and the gate closes;
  3. the world list fills and shows latency; a world is picked and the music muted (home.png);
  4. Play opens the game window on the demo client, logged in as the account (game-window.png);
  5. after a restart the game window keeps its place (the main window's is never kept), and the
     chosen world, the account and the muted music stay.
Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import base64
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
import urllib.error
import urllib.request
from pathlib import Path

TIME_LIMIT = 60.0
PASSWORD = "harbour-light"
WRONG_TEXT = "That username and password don\u2019t match an account."


def fail(message):
    say(f"FAILED: {message}")
    sys.exit(1)


START = time.monotonic()


def say(message):
    print(f"[pages-e2e] {time.monotonic() - START:6.1f}s {message}", file=sys.stderr)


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


class Session:
    """One WebKitWebDriver session on the launcher."""

    def __init__(self, driver_port, binary, env):
        self.base = f"http://127.0.0.1:{driver_port}"
        self.driver = subprocess.Popen([shutil.which("WebKitWebDriver") or "WebKitWebDriver",
                                        f"--port={driver_port}", "--host=127.0.0.1"], env=env)
        wait_for("WebKitWebDriver", self._answers)
        options = {"binary": str(binary), "args": ["--automation"]}
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}})
        self.path = f"/session/{value['sessionId']}"

    def _answers(self):
        try:
            return self.request("GET", "/status")["ready"]
        except Exception:
            return False

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=TIME_LIMIT) as answer:
            return json.loads(answer.read() or b"null")["value"]

    def command(self, method, tail, body=None):
        return self.request(method, self.path + tail, body)

    def execute(self, script, args=None):
        return self.command("POST", "/execute/sync", {"script": script, "args": args or []})

    def find(self, selector):
        found = self.command("POST", "/element", {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def click(self, selector):
        self.command("POST", f"/element/{self.find(selector)}/click", {})

    def type(self, selector, text):
        element = self.find(selector)
        self.command("POST", f"/element/{element}/clear", {})
        self.command("POST", f"/element/{element}/value", {"text": text})

    def text(self, selector):
        return self.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", [selector])

    def visible(self, selector):
        return self.execute("const e = document.querySelector(arguments[0]); return !!e && !e.hidden;", [selector])

    def screenshot(self, path):
        # Two frames first, so the picture shows what the page holds now rather than an older paint.
        self.command("POST", "/execute/async", {
            "script": "const done = arguments[arguments.length - 1];"
                      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));", "args": []})
        png = base64.b64decode(self.command("GET", "/screenshot"))
        if not png.startswith(b"\x89PNG"):
            fail(f"{path.name} is not a PNG")
        path.write_bytes(png)

    def launcher_pid(self):
        """The launcher the driver started: a child process of the driver."""
        children = []
        try:
            for task in Path(f"/proc/{self.driver.pid}/task").iterdir():
                children += (task / "children").read_text().split()
        except OSError:
            pass  # the driver is gone, and the launcher with it
        return [int(pid) for pid in children]

    def close(self):
        if self.driver.poll() is not None:
            return
        pids = self.launcher_pid()
        try:
            self.command("DELETE", "")
        except (urllib.error.URLError, OSError):
            pass  # the launcher may be gone before the driver answers
        for pid in pids:
            wait_for("the launcher to end", lambda: not Path(f"/proc/{pid}").exists()
                     or Path(f"/proc/{pid}/stat").read_text().split()[2] == "Z")
        self.driver.terminate()
        self.driver.wait(timeout=30)


def start_keyring(env):
    """An unlocked gnome-keyring on the private session bus, so no prompt can appear."""
    out = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"vessmark-test-keyring",
                         capture_output=True, env=env, timeout=30, check=True).stdout.decode()
    for line in out.splitlines():
        name, _, value = line.partition("=")
        if name and value:
            env[name] = value


def main():
    if len(sys.argv) < 2:
        fail("usage: pages_e2e.py BUILD_DIR [OUT_DIR]")
    build = Path(sys.argv[1]).resolve()
    out = Path(sys.argv[2] if len(sys.argv) > 2 else build / "pages-e2e").resolve()
    out.mkdir(parents=True, exist_ok=True)
    root = Path(tempfile.mkdtemp(prefix="vessmark-pages-e2e."))
    services = None
    session = None
    try:
        env = dict(os.environ)
        for name, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                             ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime")):
            env[name] = str(root / folder)
            (root / folder).mkdir(mode=0o700)
        env["VESSMARK_WEBDRIVER"] = "1"
        for name in ("KVO_CLIENT_DIST", "KVO_BETA_CLIENT_DIST", "KVO_DEVELOPER_MODE", "KVO_SAFE_MODE"):
            env.pop(name, None)
        start_keyring(env)

        ready = root / "services.port"
        services = subprocess.Popen([str(build / "vessmark-demo-services"), "--port", "0", "--password", PASSWORD,
                                     "--client", str(build / "resources" / "dist"), "--ready-file", str(ready)], env=env)
        wait_for("the demo services", ready.exists)
        base = f"http://127.0.0.1:{ready.read_text().strip()}"
        settings = root / "config" / "net.vessmark.launcher"
        settings.mkdir(parents=True)
        (settings / "launcher.json").write_text(json.dumps({
            "worldsUrl": base, "siteUrl": base, "updateUrl": f"{base}/client/manifest.json",
            "discordAppId": "", "afterLaunch": "keep", "enabledPlugins": [], "launcherUpdateUrl": "",
            "pluginHubUrl": "", "ignoreGpuBlocklist": False, "betaEnabled": False, "betaUpdateUrl": "",
        }, indent=2))

        # 1. The first start: no profiles, so the gate opens with the focus in the user name.
        session = Session(free_port(), build / "vessmark-launcher", env)
        wait_for("the login gate", lambda: session.visible("#login-gate"))
        if session.text("#gate-lead") != "Log in with your Vessmark account.":
            fail(f"gate lead: {session.text('#gate-lead')!r}")
        wait_for("the first world list", lambda: session.execute("return document.querySelectorAll('.world').length;"))
        session.screenshot(out / "gate.png")

        say("the gate is open")
        # 2. A wrong password, then the right one.
        session.type("#gate-user", "ann")
        session.type("#gate-pass", "not-the-password")
        session.click("#gate-continue")
        wait_for("the wrong-password text", lambda: session.text("#gate-error") == WRONG_TEXT)
        session.type("#gate-pass", PASSWORD)
        session.click("#gate-continue")
        wait_for("the gate to close", lambda: not session.visible("#login-gate"))
        profiles = json.loads((settings / "profiles.json").read_text())
        saved = profiles if isinstance(profiles, list) else profiles.get("profiles", [])
        if [p.get("username") for p in saved] != ["ann"]:
            fail(f"profiles.json: {profiles!r}")
        if PASSWORD in (settings / "profiles.json").read_text():
            fail("profiles.json holds the password")
        # hasPassword is read back from the Secret Service.
        listed = session.command("POST", "/execute/async", {
            "script": "const done = arguments[arguments.length - 1];"
                      "window.__VESSMARK__.invoke('load_profiles', {}).then(done, (e) => done(String(e)));", "args": []})
        if not isinstance(listed, list) or [p.get("hasPassword") for p in listed] != [True]:
            fail(f"load_profiles after the login: {listed!r}")
        wait_for("the login message", lambda: session.text("#progress-detail") == "Logged in as ann.")
        if session.execute("const s = document.getElementById('character-select');"
                           "return s.selectedOptions[0].textContent;") != "ann":
            fail("the character select does not show the new account")

        say("logged in")
        # 3. Latency, a picked world, muted music; Play waits for the start-up client update.
        wait_for("world latency", lambda: re.fullmatch(r"\d+ ms", session.text('.world[data-world="5"] .ping') or ""))
        session.click('.world[data-world="5"]')
        wait_for("the pick", lambda: session.execute(
            "return document.querySelector('.world.selected')?.dataset.world === '5';"))
        session.click("#win-music")
        if session.execute("return document.getElementById('win-music').title;") != "Play music":
            fail("the music button does not offer to play")
        wait_for("the start-up client update", lambda: session.text("#revision").startswith("client "))
        wait_for("Play", lambda: session.execute("return !document.getElementById('play').disabled;"))
        if session.execute("return document.getElementById('play').title;") != "Play on Tidewater":
            fail("the Play button's title")
        session.screenshot(out / "home.png")

        say("world picked")
        # 4. Play: the game window opens on the demo client, logged in as the account.
        logs = root / "data" / "net.vessmark.launcher" / "logs" / "game.log"
        session.click("#play")
        wait_for("the launch message", lambda: session.text("#progress-detail") == "Tidewater: logging in as ann.")
        wait_for("the demo client's login", lambda: "login received for ann" in _read(logs))
        main_handle = session.command("GET", "/window")
        for handle in session.command("GET", "/window/handles"):
            session.command("POST", "/window", {"handle": handle})
            if session.execute("return document.body && document.body.dataset.loaded;") == "true":
                session.screenshot(out / "game-window.png")
                # The game window's place is kept across runs (the main window's is not).
                place = session.command("POST", "/window/rect", {"x": 60, "y": 40})
                break
        else:
            fail("no game page among the driver's windows")
        session.command("POST", "/window", {"handle": main_handle})

        say("the game window is open")
        # 5. A restart keeps the game window's place, the chosen world and the muted music.
        session.close()
        states = json.loads((settings / ".window-state.json").read_text())
        if "main" in states or (states.get("game", {}).get("x"), states.get("game", {}).get("y")) != (60, 40):
            fail(f"window state at the end: {states!r}")
        session = Session(free_port(), build / "vessmark-launcher", env)
        wait_for("the world list after the restart", lambda: session.execute(
            "return document.querySelector('.world.selected')?.dataset.world;") == "5")
        if session.visible("#login-gate"):
            fail("the gate opened although a profile exists")
        if session.execute("return document.getElementById('win-music').title;") != "Play music":
            fail("the music is not muted after the restart")
        if session.execute("return document.getElementById('character-select').selectedOptions[0].textContent;") != "ann":
            fail("the account is not selected after the restart")
        wait_for("Play after the restart", lambda: session.execute("return !document.getElementById('play').disabled;"))
        session.click("#play")
        wait_for("the game window after the restart", lambda: len(session.command("GET", "/window/handles")) == 2)
        main_handle = session.command("GET", "/window")
        game = next(h for h in session.command("GET", "/window/handles") if h != main_handle)
        session.command("POST", "/window", {"handle": game})
        again = session.command("GET", "/window/rect")
        if (again["x"], again["y"], again["width"], again["height"]) != (place["x"], place["y"], place["width"], place["height"]):
            fail(f"the game window moved from {place} to {again}")
        say("passed")
    finally:
        if session:
            try:
                session.close()
            except SystemExit:
                pass
        if services:
            services.send_signal(signal.SIGTERM)
            try:
                services.wait(timeout=10)
            except subprocess.TimeoutExpired:
                services.kill()
        shutil.rmtree(root, ignore_errors=True)


def _read(path):
    try:
        return path.read_text()
    except OSError:
        return ""


if __name__ == "__main__":
    main()

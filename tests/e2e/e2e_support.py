"""What the real-launcher end-to-end runs share: bounded waits, a throwaway XDG profile, the demo web
services, a Secret Service, and a WebKitWebDriver session on the launcher.

Every wait is bounded by TIME_LIMIT (or its own limit) and polls a readiness signal; `fail` ends
the run with exit code 1. Everything listens on and talks to 127.0.0.1 only.

A run leaves nothing running, passed or failed: the run's process adopts whatever its processes
leave behind (a launcher that a launcher started, a daemon that forked away) and ends every process
below it when it exits, also on SIGTERM, SIGINT or SIGHUP. A run killed outright still has them as
its descendants, where a tree-wide kill (ctest's time-out) finds them.
"""
import atexit
import base64
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
from process_programs import parent_of, program_image, without_unstarted_forks  # noqa: E402,F401

# Seconds for each wait: only stops a hang. The slowest the launcher was seen to start, on a busy
# machine, was 53 s; a limit is 10x what is expected. Each test's entry in tests/CMakeLists.txt
# leaves a wait this long room inside the run's budget and the runner's limit.
SLOWEST_START_SEEN = 53.0
TIME_LIMIT = 600.0
START = time.monotonic()
# The whole run's budget in seconds, set beside the test runner's own limit for the test: no wait
# runs past it, so that a hang is told by the run itself, with its story, while the runner's limit is
# still some way off. Unset: each wait has its own limit only.
RUN_LIMIT = float(os.environ.get("VESSMARK_E2E_RUN_LIMIT") or "inf")


def time_left(limit=TIME_LIMIT):
    """`limit`, or what is left of the run's budget when that is less (a second at least, so that a
    last look is still taken)."""
    return max(1.0, min(limit, START + RUN_LIMIT - time.monotonic()))
TAG = Path(sys.argv[0]).stem


PR_SET_CHILD_SUBREAPER = 36


def children_of(pid):
    """The pids of the processes that `pid` started (of every thread of it); none once it is gone."""
    children = []
    try:
        tasks = list(Path(f"/proc/{pid}/task").iterdir())
    except OSError:
        return children
    for task in tasks:
        try:
            children += [int(child) for child in (task / "children").read_text().split()]
        except OSError:
            continue
    return children


def _descendants():
    """The pids of the living processes below this one, parents before their children."""
    found = []
    parents = [os.getpid()]
    while parents:
        parent = parents.pop(0)
        for child in children_of(parent):
            if child not in found:
                found.append(child)
                parents.append(child)
    return [pid for pid in found if read_text(f"/proc/{pid}/stat").rsplit(")", 1)[-1].split()[:1] not in ([], ["Z"])]


def _reap():
    """Reaps this process's ended children (the adopted ones too)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_started_processes(limit=10.0):
    """Ends every process below this one: TERM, and KILL for what still runs after `limit` seconds.
    Answers the pids that had to be killed. Never fails."""
    killed = []
    deadline = time.monotonic() + limit
    signum = signal.SIGTERM
    while True:
        _reap()
        left = _descendants()
        if not left:
            return killed
        if time.monotonic() > deadline:
            if signum == signal.SIGKILL:
                say(f"processes {left} did not end even when killed")
                return killed
            signum = signal.SIGKILL
            killed = left
            deadline = time.monotonic() + limit
        for pid in left:
            try:
                os.kill(pid, signum)
            except OSError:
                pass
        time.sleep(0.1)


def _end_on_signal(signum, _frame):
    # Unwinds through the run's finally blocks, then the exit handler below ends what is left.
    raise SystemExit(128 + signum)


def _adopt_and_clean_up():
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass  # without it, processes that outlive their parent escape the sweep
    atexit.register(end_started_processes)
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _end_on_signal)


def say(message):
    print(f"[{TAG}] {time.monotonic() - START:6.1f}s {message}", file=sys.stderr, flush=True)


def fail(message):
    say(f"FAILED: {message}")
    sys.exit(1)


def wait_for(what, check, limit=TIME_LIMIT):
    deadline = time.monotonic() + time_left(limit)
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")



def run_folders(out_name):
    """The folders of a run started as `SCRIPT BUILD_DIR [OUT_DIR]`: the build folder, the folder for
    its screenshots (made here; `BUILD_DIR/out_name` unless given) and a fresh temporary root."""
    if len(sys.argv) < 2:
        fail(f"usage: {Path(sys.argv[0]).name} BUILD_DIR [OUT_DIR]")
    build = Path(sys.argv[1]).resolve()
    out = Path(sys.argv[2] if len(sys.argv) > 2 else build / out_name).resolve()
    out.mkdir(parents=True, exist_ok=True)
    return build, out, Path(tempfile.mkdtemp(prefix=f"vessmark-{out_name}."))

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def read_text(path):
    """The file's text, or the empty text while it does not exist yet."""
    try:
        return Path(path).read_text()
    except OSError:
        return ""


def stop_process(process):
    """TERM, then KILL when it has not ended within ten seconds."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)


def profile_env(root):
    """The environment of a launcher whose every folder lies in `root`: home, XDG folders (each made
    here, private), WebDriver automation on, and no client or mode overrides from the caller."""
    env = dict(os.environ)
    for name, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime")):
        env[name] = str(Path(root) / folder)
        (Path(root) / folder).mkdir(mode=0o700)
    env["VESSMARK_WEBDRIVER"] = "1"
    for name in ("KVO_CLIENT_DIST", "KVO_BETA_CLIENT_DIST", "KVO_DEVELOPER_MODE", "KVO_SAFE_MODE"):
        env.pop(name, None)
    return env


def settings_folder(env):
    return Path(env["XDG_CONFIG_HOME"]) / "net.vessmark.launcher"


def write_launcher_config(env, base, **changes):
    """launcher.json with every key, its addresses pointing at the services at `base` ("" for none);
    `changes` replaces keys. Answers the settings folder."""
    folder = settings_folder(env)
    folder.mkdir(parents=True, exist_ok=True)
    config = {
        "worldsUrl": base, "siteUrl": base, "updateUrl": f"{base}/client/manifest.json" if base else "",
        "discordAppId": "", "afterLaunch": "keep", "enabledPlugins": [], "launcherUpdateUrl": "",
        "pluginHubUrl": "", "ignoreGpuBlocklist": False, "betaEnabled": False, "betaUpdateUrl": "",
    }
    config.update(changes)
    (folder / "launcher.json").write_text(json.dumps(config, indent=2))
    return folder


def start_demo_services(build, root, env, *options):
    """The demo web services on a port the system picks; answers the process and its base address
    once the services have written their ready file."""
    ready = Path(root) / "services.port"
    process = subprocess.Popen([str(Path(build) / "vessmark-demo-services"), "--port", "0",
                                "--client", str(Path(build) / "resources" / "dist"),
                                "--ready-file", str(ready), *map(str, options)], env=env)

    def port():
        if process.poll() is not None:
            fail(f"the demo services ended with {process.returncode}")
        return read_text(ready).strip()

    return process, f"http://127.0.0.1:{wait_for('the demo services', port)}"


def start_forwarding_proxy(target, hold=0.0):
    """A loopback TCP proxy in front of the service at `target` (its base address): the hop a network
    puts between the launcher and a service, holding every piece it passes on for `hold` seconds, so
    that answers come in a little later and in pieces. Answers the proxy's base address and a function
    that stops it (connections still open end with it)."""
    port = int(target.rsplit(":", 1)[1].split("/")[0])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    open_sockets = {listener}
    lock = threading.Lock()

    def pump(source, sink):
        try:
            while data := source.recv(65536):
                time.sleep(hold)
                sink.sendall(data)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def serve():
        while True:
            try:
                client, _ = listener.accept()
                service = socket.create_connection(("127.0.0.1", port), timeout=TIME_LIMIT)
            except OSError:
                return
            service.settimeout(None)
            with lock:
                open_sockets.update((client, service))
            threading.Thread(target=pump, args=(client, service), daemon=True).start()
            threading.Thread(target=pump, args=(service, client), daemon=True).start()

    def stop():
        with lock:
            for sock in open_sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()

    threading.Thread(target=serve, daemon=True).start()
    return f"http://127.0.0.1:{listener.getsockname()[1]}", stop


def start_worlds_front(demo_base, worlds, before=None):
    """A service in front of the demo services at `demo_base` that answers what they answer, but for
    the world list, which `worlds(listed)` gives from theirs; `before(path)`, when given, runs first
    for each request and may answer an HTTP status to send instead. Answers the server and its base
    address."""
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.path.split("?")[0]
            status = before(path) if before else None
            if status is not None:
                self.send_error(status)
                return
            with urllib.request.urlopen(demo_base + self.path, timeout=30) as answer:
                body = answer.read()
                kind = answer.headers.get("Content-Type", "application/json")
            if path == "/api/worlds":
                data = json.loads(body)
                if isinstance(data, dict):
                    data["worlds"] = worlds(data["worlds"])
                else:
                    data = worlds(data)
                body = json.dumps(data).encode()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def draw_as_a_player(env):
    """Makes a launcher driven through WebDriver draw its pages as it does for a player on this machine.
    The launcher paints them without compositing where OpenGL is only a software rasteriser (no render
    node under /dev/dri, or Mesa told to draw in software), but a driven session draws as the engine
    decides (src/shell/page_drawing.cpp); the engine's own switch brings the player's drawing back. A
    choice already made in `env` stays. Answers how the pages are drawn."""
    if env.get("WEBKIT_DISABLE_COMPOSITING_MODE") or env.get("WEBKIT_FORCE_COMPOSITING_MODE"):
        return "as the environment chose"
    render_node = any(name.startswith("renderD") for name in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []))
    software = env.get("LIBGL_ALWAYS_SOFTWARE", "").lower() in ("1", "y", "yes", "t", "true")
    if render_node and not software:
        return "composited, as the engine decides"
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    return "without compositing"


def start_keyring(env):
    """An unlocked gnome-keyring on the private session bus, so no prompt can appear."""
    out = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"vessmark-test-keyring",
                         capture_output=True, env=env, timeout=30, check=True).stdout.decode()
    for line in out.splitlines():
        name, _, value = line.partition("=")
        if name and value:
            env[name] = value


def running_from(path):
    """Pids of the processes whose program file is `path` (or lies below it, for a folder), forks
    that have not started their own program yet included."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            exe = os.readlink(entry / "exe")
        except OSError:
            continue
        exe = exe.removesuffix(" (deleted)")
        if exe == str(path) or exe.startswith(str(path) + "/"):
            found.append(int(entry.name))
    return found


def launchers_running_from(path):
    """Pids of the processes that run the program file `path` (or one below it, for a folder): a
    process that a fork of one of them made is not among them until it has started its own program,
    though it shows the same program file meanwhile."""
    return without_unstarted_forks(running_from(path))


def check_swapped_launcher(install, env, old_pids, version, limit=TIME_LIMIT):
    """After a launcher install that restarts: the old launcher ends, the new one runs from `install`
    holding `version`, and a later launch hands its link over to it and ends. Gives the new
    launcher's pids."""
    apps = install.parent
    wait_for("the old launcher to end", lambda: not any(pid in old_pids for pid in launchers_running_from(apps)),
             limit=limit)
    new_pids = wait_for("the new launcher", lambda: launchers_running_from(install / "vessmark-launcher"))
    if read_text(install / ".vessmark-release").strip() != version:
        fail("the install folder does not hold the new release")
    # The new launcher removes the replaced folder once its setup has succeeded, holding single
    # instance: from then on a later launch hands its link over to it and ends.
    wait_for("the old folder to be removed", lambda: sorted(p.name for p in apps.iterdir()) == [install.name])
    later = subprocess.run([str(install / "vessmark-launcher"), "kvo://open"], env=env, timeout=time_left(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if later.returncode != 0:
        fail(f"a later launch ended with {later.returncode}")
    if launchers_running_from(install / "vessmark-launcher") != new_pids:
        fail("a later launch did not hand over to the new launcher")
    return new_pids

def make_release(package_script, secret_key, build, launcher, out, version, base_url):
    """A launcher release made by scripts/package: its archive and its feed record."""
    subprocess.run(["bash", str(package_script), "--secret-key", str(secret_key), "--base-url", base_url,
                    "--build", str(build), "--launcher", str(launcher), "--out", str(out), "--version", version],
                   check=True, stdout=subprocess.DEVNULL)
    archive = next(Path(out).glob("*.tar.gz"))
    return archive, json.loads((Path(out) / "latest.json").read_text())


# WebDriver's codes of the keys the tests press.
TAB = "\ue004"
ENTER = "\ue007"
SHIFT = "\ue008"


class DriverError(Exception):
    """A command that WebKitWebDriver refused, in its own words."""


INVOKE = """
const done = arguments[arguments.length - 1];
window.__VESSMARK__.invoke(arguments[0], arguments[1])
  .then((value) => done({ ok: value === undefined ? null : value }), (error) => done({ error: String(error) }));
"""


class Session:
    """A WebKitWebDriver of its own and one session on the launcher `binary`, started with
    --automation, once the main page's command bridge is there."""

    def __init__(self, binary, env):
        self.base = f"http://127.0.0.1:{free_port()}"
        self.driver = subprocess.Popen([shutil.which("WebKitWebDriver") or "WebKitWebDriver",
                                        f"--port={self.base.rsplit(':', 1)[1]}", "--host=127.0.0.1"], env=env)
        wait_for("WebKitWebDriver", self._answers)
        options = {"binary": str(binary), "args": ["--automation"]}
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            # The driver's limit on a page script (30 s unless asked) only stops a hang.
            "timeouts": {"script": 150000}, "webkitgtk:browserOptions": options}}})
        self.path = f"/session/{value['sessionId']}"
        wait_for("the main page's command bridge", self._bridge_ready)

    def _bridge_ready(self):
        # While the first page is still loading, the driver may refuse a script with an unknown
        # error rather than run it: that too means not ready yet.
        try:
            return self.execute("return !!(window.__VESSMARK__ && window.__VESSMARK__.invoke);")
        except DriverError:
            return False

    def _answers(self):
        if self.driver.poll() is not None:
            fail(f"WebKitWebDriver ended with {self.driver.returncode}")
        try:
            return self.request("GET", "/status")["ready"]
        except (urllib.error.URLError, OSError, DriverError, KeyError, TypeError):
            return False

    def request(self, method, path, body=None, limit=TIME_LIMIT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=time_left(limit)) as answer:
                return json.loads(answer.read() or b"null")["value"]
        except urllib.error.HTTPError as refusal:
            raise DriverError(f"{method} {path}: {refusal.code} {refusal.read()[:2000].decode(errors='replace')}") from None

    def command(self, method, tail, body=None):
        return self.request(method, self.path + tail, body)

    def execute(self, script, args=None):
        return self.command("POST", "/execute/sync", {"script": script, "args": args or []})

    def execute_async(self, script, args=None):
        return self.command("POST", "/execute/async", {"script": script, "args": args or []})

    def call(self, name, args=None):
        """A command through the page's bridge: {"ok": answer} or {"error": text}."""
        return self.execute_async(INVOKE, [name, args or {}])

    def invoke(self, name, args=None):
        """A command that must succeed: its answer."""
        answer = self.call(name, args)
        if "error" in answer:
            fail(f"{name}: {answer['error']}")
        return answer["ok"]

    def find(self, selector):
        found = self.command("POST", "/element", {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def click(self, selector):
        self.command("POST", f"/element/{self.find(selector)}/click", {})

    def type(self, selector, text):
        element = self.find(selector)
        self.command("POST", f"/element/{element}/clear", {})
        self.command("POST", f"/element/{element}/value", {"text": text})

    def press(self, *keys):
        """Keys pressed together at the keyboard (TAB, or SHIFT and TAB), let go in reverse order."""
        actions = [{"type": "keyDown", "value": key} for key in keys]
        actions += [{"type": "keyUp", "value": key} for key in reversed(keys)]
        self.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def focused(self):
        """The id of the element with the focus, else its tag name."""
        return self.execute("const f = document.activeElement; return f ? f.id || f.tagName : null;")

    def text(self, selector):
        return self.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", [selector])

    def visible(self, selector):
        return self.execute("const e = document.querySelector(arguments[0]); return !!e && !e.hidden;", [selector])

    def window(self):
        return self.command("GET", "/window")

    def window_handles(self):
        return self.command("GET", "/window/handles")

    def switch_to(self, handle):
        self.command("POST", "/window", {"handle": handle})

    def screenshot(self, path):
        # The driver's own screenshot endpoint, alone: the engine paints the page as it stands for it.
        # No page script runs first: on a busy machine a script waiting for frames could outlast the
        # driver's script time limit and fail the run.
        png = base64.b64decode(self.command("GET", "/screenshot"))
        if not png.startswith(b"\x89PNG"):
            fail(f"{Path(path).name} is not a PNG")
        Path(path).write_bytes(png)

    def launcher_pids(self):
        """The launcher the driver started: a child process of the driver that runs a program of its
        own (none once it is gone)."""
        children = children_of(self.driver.pid)
        return [pid for pid in without_unstarted_forks([self.driver.pid] + children) if pid in children]

    def close(self, limit=TIME_LIMIT):
        """Ends the session, waits for the launcher it started to end (killing it after TIME_LIMIT),
        then ends the driver. `limit` bounds the session's end, which a launcher that is already
        gone may never answer. Never fails, so that it can run while a failure is unwinding; answers
        whether the launcher ended by itself."""
        if self.driver.poll() is not None:
            return True
        ended = True
        pids = self.launcher_pids()
        try:
            self.request("DELETE", self.path, limit=limit)
        except (urllib.error.URLError, OSError, DriverError):
            pass  # the launcher may be gone before the driver answers
        deadline = time.monotonic() + time_left()
        for pid in pids:
            # Gone, or a zombie that the driver has not reaped yet.
            while read_text(f"/proc/{pid}/stat").split()[2:3] not in ([], ["Z"]):
                if time.monotonic() > deadline:
                    say(f"the launcher {pid} did not end: killing it")
                    ended = False
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                    break
                time.sleep(0.1)
        stop_process(self.driver)
        return ended


_adopt_and_clean_up()

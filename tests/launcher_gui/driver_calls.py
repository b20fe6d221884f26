"""What the launcher's WebDriver tests share: failing with a message, a free loopback port, a JSON
call to the driver, polling for a readiness signal until the test's own deadline, and a line with
the time since the start for each step, so that a failure shows which step took the time."""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request

START = time.monotonic()
# The driver's limit on a page script (30 s unless asked): a script that waits for the page, such
# as a fetch of the tune held while the media registry is brought up to date (up to 30 s), must
# not meet it on a busy machine. It only stops a hang.
SCRIPT_TIMEOUTS = {"script": 150000}


def say(message):
    print("%6.1fs %s" % (time.monotonic() - START, message), flush=True)


def fail(message):
    say("FAIL: " + message)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=180) as answer:  # stops a hang only
        return json.loads(answer.read() or b"null")


def processes_with(variable, program=None):
    """The processes whose environment holds `variable` ("NAME=value") and, when `program` is given,
    whose command line holds it: those of one test's launcher, whose home or folders no other
    process shares."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if program is not None:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if program.encode() not in f.read():
                        continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if variable.encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def wait_for(what, probe, deadline, seen=None):
    """Polls `probe` until it answers something other than None; the readiness signal is the page's
    own text, so this waits exactly as long as the launcher takes, up to `deadline` (monotonic).
    `seen`, when given, tells what the page showed instead, for the failure message."""
    begun = time.monotonic()
    while time.monotonic() < deadline:
        value = probe()
        if value is not None:
            say("%s: after %.1fs" % (what, time.monotonic() - begun))
            return value
        time.sleep(0.1)
    fail("timed out waiting for %s (%.1fs)%s" % (what, time.monotonic() - begun,
                                                  "; the page shows %r" % seen() if seen else ""))


def offline_launcher_files(root, env):
    """A client build under `root` (named in `env`) and settings whose web services point at a loopback
    port that nothing serves: the launcher starts and shows its page, and the page asks no one."""
    dist = os.path.join(root, "client-build")
    os.makedirs(dist)
    with open(os.path.join(dist, "index.html"), "w") as f:
        f.write("<html></html>")
    env["KVO_CLIENT_DIST"] = dist
    closed = "http://127.0.0.1:%d" % free_port()
    settings = os.path.join(root, "config", "net.vessmark.launcher")
    os.makedirs(settings)
    with open(os.path.join(settings, "launcher.json"), "w") as f:
        json.dump({"worldsUrl": closed, "siteUrl": closed, "updateUrl": "", "launcherUpdateUrl": "",
                   "pluginHubUrl": "", "betaUpdateUrl": ""}, f)


def start_driver(env, deadline, cwd=None):
    """Starts WebKitWebDriver on a free loopback port, in folder `cwd` (the launchers it starts run
    there too), and waits until it is ready: returns the process and its address. A driver that
    never gets ready is stopped before the test fails."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = "http://127.0.0.1:%d" % port

    def driver_ready():
        try:
            return request("GET", base + "/status")["value"]["ready"] or None
        except OSError:
            return None
    try:
        wait_for("the driver", driver_ready, deadline)
    except SystemExit:
        driver.kill()
        driver.wait()
        raise
    return driver, base

#!/usr/bin/env python3
"""The page's media start finds GStreamer's plugin registry current, in a fresh profile.

Run inside `dbus-run-session -- private_display.sh`: the launcher starts through WebKitWebDriver with an
empty cache folder and no GST_REGISTRY, as on a player's first start, and with a relative
XDG_CACHE_HOME, which the base-directory rules ignore: the launcher, GStreamer and the web engine's
processes (Mesa among them) all take the absolute default, ~/.cache, and write nothing under the
folder the launcher was started from. A page's first media start
makes the web engine start GStreamer on the page's own thread, which rebuilds a missing registry
there and holds up every call of the page meanwhile. The launcher refreshes the registry in a
helper and holds the pages' media until then: when the page's tune arrives the registry exists,
and the web process's media start reads it (GStreamer's own log of that process says "loaded")
and neither scans nor rewrites it.
"""
import glob
import os
import shutil
import sys
import tempfile
import time

import driver_calls
from driver_calls import fail, offline_launcher_files, request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures"))
from process_programs import without_unstarted_forks  # noqa: E402

LAUNCHER = sys.argv[1]
DEADLINE = time.monotonic() + 300  # stops a hang; ctest gives the run 360 s


def wait_for(what, probe):
    return driver_calls.wait_for(what, probe, DEADLINE)


def web_processes(cache):
    """The web engine's processes of this launcher: the ones whose environment names this cache (a
    fork of one on its way to a program of GStreamer's is not one, though it shows the same)."""
    return without_unstarted_forks(driver_calls.processes_with("XDG_CACHE_HOME=" + cache, "WebKitWebProcess"))


def identity(path):
    status = os.stat(path)
    return status.st_ino, status.st_mtime_ns, status.st_size


def main():
    root = tempfile.mkdtemp(prefix="vessmark-media-")
    cache = os.path.join(root, ".cache")
    start = os.path.join(root, "start")
    logs = os.path.join(root, "gst-logs")
    os.makedirs(logs)
    os.makedirs(start)
    env = {key: value for key, value in os.environ.items() if not key.startswith("GST_")}
    env.update({
        "HOME": root,
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CACHE_HOME": "cache",
        "VESSMARK_WEBDRIVER": "1",
        # GStreamer's own account of each process's registry start, one file per process.
        "GST_DEBUG": "GST_REGISTRY:4",
        "GST_DEBUG_NO_COLOR": "1",
        "GST_DEBUG_FILE": os.path.join(logs, "%p.log"),
    })
    for name in ("KVO_CLIENT_DIST", "KVO_BETA_CLIENT_DIST", "APPDATA", "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"):
        env.pop(name, None)
    offline_launcher_files(root, env)
    registry_pattern = os.path.join(cache, "gstreamer-1.0", "registry.*.bin")

    driver, base = driver_calls.start_driver(env, DEADLINE, cwd=start)
    session = None
    try:
        session = base + "/session/" + request("POST", base + "/session", {"capabilities": {"alwaysMatch": {
            "timeouts": driver_calls.SCRIPT_TIMEOUTS,
            "webkitgtk:browserOptions": {"binary": LAUNCHER, "args": ["--automation"]}}}})["value"]["sessionId"]

        def run_script(script):
            return request("POST", session + "/execute/sync", {"script": script, "args": []})["value"]

        wait_for("the page's command bridge",
                 lambda: run_script("return !!(window.__VESSMARK__ && document.querySelector('.window'));") or None)
        # The tune, as the page's music player reads it: held until the registry is up to date.
        tune = request("POST", session + "/execute/async", {
            "script": "const done = arguments[arguments.length - 1];"
                      "fetch('/music/theme.mp3').then((r) => r.arrayBuffer().then((b) => done({status: r.status,"
                      " size: b.byteLength})), (e) => done({error: String(e)}));", "args": []})["value"]
        if tune.get("status") != 200 or tune.get("size", 0) < 100000:
            fail("the tune: %r" % tune)
        found = glob.glob(registry_pattern)
        if len(found) != 1:
            fail("no registry in %s when the tune arrived: %r" % (cache, sorted(os.listdir(root))))
        registry = found[0]
        written = identity(registry)

        # The page's media start: the engine starts GStreamer now if the page has not yet.
        if run_script("return MediaSource.isTypeSupported('audio/mpeg');") is not True:
            fail("the page cannot play the tune's format")
        pids = web_processes(cache)
        started = [pid for pid in pids if os.path.exists(os.path.join(logs, "%d.log" % pid))]
        if not started:
            fail("no web process of %r started GStreamer" % pids)
        for pid in started:
            with open(os.path.join(logs, "%d.log" % pid), encoding="utf-8", errors="replace") as f:
                log = f.read()
            if "loaded " + registry not in log or "Writing new registry cache" in log:
                fail("web process %d did not take the registry as it was:\n%s" % (pid, log[-3000:]))
        if identity(registry) != written:
            fail("the registry was written again after the page's media start")
        if os.listdir(start):
            fail("written under the folder the launcher started in: %r" % os.listdir(start))
        print("ok: registry %s, read by web process(es) %r" % (registry, started))
    finally:
        if session:
            try:
                request("DELETE", session)
            except OSError:
                pass
        driver.terminate()
        driver.wait(timeout=30)
        # The engine's processes may still be writing their caches as the launcher goes.
        shutil.rmtree(root, ignore_errors=True)


main()

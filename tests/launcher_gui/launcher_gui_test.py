#!/usr/bin/env python3
"""End-to-end check of the launcher's start-up under Xvfb, driven through WebKitWebDriver.

Run inside `dbus-run-session -- private_display.sh`: the launcher starts with temporary XDG folders and a
fixture client build, the built page comes from the embedded set (its script and style sheet, the
media types, no content security policy), its script's get_config answer is shown, launcher.json
holds every key, a second launch with a kvo link hands it over and exits 0, the page receives the
deep-link event, a press on the music button plays the theme tune, a snapshot PNG is written,
what the page keeps in local storage is there again after a restart from another folder, with a
relative XDG_DATA_HOME (which the launcher ignores, as the base-directory rules say, for the web
view's storage too), and after the storage has been put where an earlier release's engine kept it
(a folder of the program's name in the data folder) while the launcher's own data folder is a link
to another file system (/dev/shm, where it is one: the restart copies the storage over), and with
no client build the launcher exits 101 with the setup error.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import driver_calls
from driver_calls import fail, offline_launcher_files, request, say

LAUNCHER = sys.argv[1]
SNAPSHOT = sys.argv[2]
DEADLINE = time.monotonic() + 300  # stops a hang; ctest gives the run 360 s
UPDATES_OFF = "updates are off (no update URL in settings)"


def wait_for(what, probe, seen=None):
    return driver_calls.wait_for(what, probe, DEADLINE, seen)


def make_home(root):
    env = dict(os.environ)
    env.update({
        "HOME": root,
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        # Relative: ignored, so the launcher's local data and the web view's storage lie in
        # ~/.local/share, wherever the launcher is started from.
        "XDG_DATA_HOME": "data",
        "XDG_PICTURES_DIR": os.path.join(root, "pictures"),
        "VESSMARK_WEBDRIVER": "1",
    })
    for name in ("KVO_CLIENT_DIST", "KVO_BETA_CLIENT_DIST", "APPDATA", "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"):
        env.pop(name, None)
    return env


def other_file_system(root):
    """A new folder on another file system than `root`, or None where the machine has none."""
    if not os.path.isdir("/dev/shm") or not os.access("/dev/shm", os.W_OK) or \
            os.stat("/dev/shm").st_dev == os.stat(root).st_dev:
        return None
    return tempfile.mkdtemp(prefix="vessmark-gui-other-disk-", dir="/dev/shm")


def main():
    root = tempfile.mkdtemp(prefix="vessmark-gui-")
    other_disk = None
    env = make_home(root)
    offline_launcher_files(root, env)
    # A launcher runs in the folder it is started from (the driver's, for the driven ones): the
    # restart below comes from another one.
    start_folders = [os.path.join(root, "started-here"), os.path.join(root, "started-there")]
    for folder in start_folders:
        os.makedirs(folder)

    # Without a client build the setup hook fails before anything is shown.
    bare = make_home(tempfile.mkdtemp(prefix="vessmark-gui-bare-"))
    bare["KVO_CLIENT_DIST"] = os.path.join(root, "missing")
    shipped = os.path.join(os.path.dirname(LAUNCHER), "resources")
    if os.path.exists(os.path.join(shipped, "dist", "index.html")) or os.path.exists(
            os.path.join(os.path.dirname(LAUNCHER), "dist", "index.html")):
        print("note: a shipped client build exists; the missing-build case is checked with a copied launcher")
        copy_dir = tempfile.mkdtemp(prefix="vessmark-gui-exe-")
        copied = os.path.join(copy_dir, "vessmark-launcher")
        subprocess.run(["cp", LAUNCHER, copied], check=True)
        bare_launcher = copied
    else:
        bare_launcher = LAUNCHER
    say("a launch without a client build")
    bare_run = subprocess.run([bare_launcher], env=bare, cwd=start_folders[0], capture_output=True, text=True,
                              timeout=60)
    expected = ("Failed to setup app: no client build found \u2014 run npm run copy-client in kvo-desk-client, "
                "or set KVO_CLIENT_DIST")
    if bare_run.returncode != 101 or expected not in bare_run.stderr:
        fail("missing build: exit %d, stderr %r" % (bare_run.returncode, bare_run.stderr[-400:]))

    say("starting the driver")
    driver, base = driver_calls.start_driver(env, DEADLINE, cwd=start_folders[0])
    try:
        def start_launcher():
            session = request("POST", base + "/session", {"capabilities": {"alwaysMatch": {
                "timeouts": driver_calls.SCRIPT_TIMEOUTS,
                "webkitgtk:browserOptions": {"binary": LAUNCHER, "args": ["--automation"]}}}})["value"]["sessionId"]
            return base + "/session/" + session

        def stop_launcher(s):
            try:
                request("DELETE", s)  # closes the launcher; some driver versions answer 404 as it goes
            except OSError:
                pass

        say("starting the launcher")
        s = start_launcher()
        say("the launcher's session is open")

        def execute(script, *args):
            return request("POST", s + "/execute/sync", {"script": script, "args": list(args)})["value"]

        def execute_async(script, *args):
            return request("POST", s + "/execute/async", {"script": script, "args": list(args)})["value"]

        def click(element_id):
            found = request("POST", s + "/element", {"using": "css selector", "value": "#" + element_id})["value"]
            request("POST", s + "/element/" + next(iter(found.values())) + "/click", {})

        def run_script(script, args=None):
            return request("POST", s + "/execute/sync", {"script": script, "args": args or []})["value"]

        # The page's own start-up asks get_config first; the test asks it again through the bridge.
        wait_for("the page's command bridge",
                 lambda: run_script("return !!(window.__VESSMARK__ && document.querySelector('.window'));") or None)
        say("asking get_config")
        answer = request("POST", s + "/execute/async", {
            "script": "const done = arguments[arguments.length - 1];"
                      "window.__VESSMARK__.invoke('get_config', {})"
                      ".then((v) => done({ok: JSON.stringify(v)}), (e) => done({error: String(e)}));",
            "args": []})["value"]
        if "ok" not in answer:
            fail("get_config: %r" % answer)
        # Passed on as text: the driver's own serialisation does not keep the keys' order.
        shown = json.loads(answer["ok"])

        config_path = os.path.join(root, "config", "net.vessmark.launcher", "launcher.json")
        with open(config_path, encoding="utf-8") as f:
            written = f.read()
        keys = ["worldsUrl", "siteUrl", "updateUrl", "discordAppId", "afterLaunch", "enabledPlugins",
                "launcherUpdateUrl", "pluginHubUrl", "ignoreGpuBlocklist", "betaEnabled", "betaUpdateUrl"]
        if list(shown.keys()) != keys:
            fail("get_config keys: %r" % list(shown.keys()))
        lines = written.split("\n")
        if lines[0] != "{" or lines[-1] != "}" or written.endswith("\n") or len(lines) != 13:
            fail("launcher.json layout: %r" % written)
        for key, line in zip(keys, lines[1:-1]):
            if not line.startswith('  "%s": ' % key):
                fail("launcher.json line %r" % line)
        if json.loads(written) != shown:
            fail("launcher.json differs from get_config")

        # The page's start-up ends with its client update, whose start clears the status line and
        # whose answer is drawn there: a link that came earlier would be shown and then replaced.
        # So the link goes once that answer shows, and from then on the detail line's texts are kept.
        detail = "return document.getElementById('progress-detail').textContent;"
        wait_for("the page's start-up to end", lambda: run_script(detail) == UPDATES_OFF or None,
                 seen=lambda: run_script(detail))
        run_script("""
            const line = document.getElementById('progress-detail');
            window.__detailTexts = [];
            new MutationObserver(() => window.__detailTexts.push(line.textContent))
              .observe(line, {childList: true, characterData: true, subtree: true});""")
        say("a second launch with a link")
        second = subprocess.run([LAUNCHER, "kvo://play?world=7"], env=env, capture_output=True, timeout=60)
        if second.returncode != 0:
            fail("second launch exited %d" % second.returncode)
        say("the second launch ended")
        # The page handles the link: no world list is reachable, so it names the missing world.
        wait_for("the deep-link event", lambda: run_script(detail) ==
                 "The link asked for world 7, which isn't in the list." or None,
                 seen=lambda: run_script("return window.__detailTexts;"))

        # The page is the built one, served from the embedded set: a module script and a style
        # sheet with tagged names, each answered with its media type and without a policy header.
        say("reading the page's files")
        page = execute("""
            const script = document.querySelector('script[type="module"]');
            const style = document.querySelector('link[rel="stylesheet"]');
            return { script: script && script.getAttribute('src'), style: style && style.getAttribute('href'),
                     background: getComputedStyle(document.body).backgroundColor, href: location.href };""")
        if not re.fullmatch(r"/assets/index-[A-Za-z0-9_-]{8}\.js", page["script"] or ""):
            fail("page script: %r" % page)
        if not re.fullmatch(r"/assets/index-[A-Za-z0-9_-]{8}\.css", page["style"] or ""):
            fail("style sheet: %r" % page)
        if page["background"] != "rgb(11, 16, 38)":
            fail("the style sheet is not applied: %r" % page)
        answers = execute_async("""
            const done = arguments[arguments.length - 1];
            const paths = arguments[0];
            Promise.all(paths.map((path) => fetch(path).then((r) => r.arrayBuffer().then((body) => ({
                path, status: r.status, type: r.headers.get('content-type'),
                policy: r.headers.get('content-security-policy'), size: body.byteLength })))))
              .then(done, (error) => done(String(error)));""",
            ["/", "/index", "/music/theme.mp3?start=1", "/scenes/login%2Ddusk.png", page["script"],
             "/scenes/login-default-fire.json", "/scenes/no-such-picture.png"])
        expected = ["text/html", "text/html", "audio/mpeg", "image/png", "text/javascript", "application/json",
                    "text/html"]
        if not isinstance(answers, list):
            fail("fetching the page's files: %r" % answers)
        for answer, media_type in zip(answers, expected):
            if answer["status"] != 200 or answer["type"] != media_type or answer["policy"] is not None:
                fail("answer for %s: %r" % (answer["path"], answer))
        if answers[2]["size"] < 1000000:
            fail("the tune is only %d bytes" % answers[2]["size"])

        # The music button: a click is the gesture that lets the tune start; the page answers it by
        # playing or muting, and keeps muting in local storage. The page's player is its own; the
        # test learns its audio element from the element's first play request after this point.
        execute("""
            const play = HTMLMediaElement.prototype.play;
            HTMLMediaElement.prototype.play = function () { window.__tune = this; return play.apply(this, arguments); };""")

        def tune_state():
            return execute("""
                const audio = window.__tune;
                return { muted: localStorage.getItem('launcher-music-muted'), seen: !!audio,
                         paused: audio ? audio.paused : null, time: audio ? audio.currentTime : null,
                         ready: audio ? audio.readyState : null, error: audio && audio.error ? audio.error.code : null };""")
        say("pressing the music button")
        click("win-music")
        if tune_state()["muted"] == "1":
            click("win-music")  # the first press muted a tune that was already playing (or just started)

        # Playing means the element is not paused, has data to go on with, and its time moves on.
        def tune_playing(after):
            state = tune_state()
            if state["error"] is not None:
                fail("the tune does not play: %r" % state)
            if state["muted"] != "0" or state["paused"] is not False or state["ready"] < 3 or state["time"] <= after:
                return None
            return state
        first = wait_for("the tune to play", lambda: tune_playing(0))
        later = wait_for("the tune to go on playing", lambda: tune_playing(first["time"] + 0.25))
        print("the tune plays: %r, then %r" % (first, later))

        click("win-music")  # mute: the page pauses the tune and keeps that in local storage
        muted = tune_state()
        if muted["muted"] != "1" or muted["paused"] is not True:
            fail("muting: %r" % muted)

        # The driver's own screenshot, with no page script first (see e2e_support.Session.screenshot).
        say("taking a screenshot")
        png = base64.b64decode(request("GET", s + "/screenshot")["value"])
        if not png.startswith(b"\x89PNG"):
            fail("screenshot is not a PNG")
        with open(SNAPSHOT, "wb") as f:
            f.write(png)
        stop_launcher(s)

        # What the page keeps in local storage is there again after a restart from another folder,
        # from where an earlier release's engine kept it, across two file systems.
        say("restarting the launcher from another folder")
        driver.terminate()
        driver.wait(timeout=30)
        # Its web engine writes what the page stored as it ends.
        wait_for("the launcher and its web engine to end",
                 lambda: None if driver_calls.processes_with("HOME=" + root) else True)
        share = os.path.join(root, ".local", "share")
        os.rename(os.path.join(share, "net.vessmark.launcher", "web-view"), os.path.join(share, "vessmark-launcher"))
        other_disk = other_file_system(root)
        if other_disk:
            moved = os.path.join(other_disk, "net.vessmark.launcher")
            shutil.move(os.path.join(share, "net.vessmark.launcher"), moved)
            os.symlink(moved, os.path.join(share, "net.vessmark.launcher"))
        else:
            say("note: no second file system (/dev/shm): the storage moves by a rename")
        driver, base = driver_calls.start_driver(env, DEADLINE, cwd=start_folders[1])
        s = start_launcher()
        wait_for("the restarted page", lambda: run_script(
            "return document.getElementById('win-music') ? document.getElementById('win-music').dataset.tip : null;"))
        kept = execute("return [localStorage.getItem('launcher-music-muted'), document.getElementById('win-music').dataset.tip];")
        if kept != ["1", "Play music"]:
            fail("local storage after a restart: %r" % kept)
        stop_launcher(s)
        web_view = os.path.join(root, ".local", "share", "net.vessmark.launcher", "web-view")
        if not os.path.isdir(os.path.join(web_view, "storage")):
            fail("the web view's storage is not in %s: %r" % (web_view, sorted(os.listdir(os.path.dirname(web_view)))))
        if {"vessmark-launcher", "vessmark-launcher.moving"} & set(os.listdir(share)):
            fail("the earlier storage is not gone: %r" % sorted(os.listdir(share)))
        for folder in start_folders:
            if os.path.exists(os.path.join(folder, "data", "vessmark-launcher")):
                fail("the web view's storage went under the folder the launcher was started from: %s" % folder)
    finally:
        driver.terminate()
        driver.wait(timeout=30)
        if other_disk:
            shutil.rmtree(other_disk, ignore_errors=True)
    print("launcher GUI: 1 passed, 0 failed")


main()

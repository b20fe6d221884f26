#!/usr/bin/env python3
"""The Plugin Hub and the launcher update banner in the real launcher, driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/hub_release_e2e.py \
        --build BUILD --launcher LAUNCHER --secret-key KEY --package scripts/package [--out DIR]

LAUNCHER is a launcher built to trust the public key of KEY (a key pair made for the build folder,
never committed). KEY signs two launcher releases made with scripts/package (0.3.0, unpacked as
the installed launcher, and 0.4.0, which the demo services offer on their release feed) and the
demo Plugin Hub's index (tools/demo-services/make_hub.py). In one launcher session:
  1. the home view shows the demo news and the banner for 0.4.0 (home-banner.png);
  2. the settings page lists the hub's Harbour Bell; its Install button installs it from the signed
     hub, and the row then shows it installed and switched on (settings-hub.png); launcher.json
     enables it and the plugin folder holds its files;
  3. Play opens the game window, whose demo client runs the plugin (its line reaches game.log);
  4. the banner's "Update launcher" asks about the open game, then installs 0.4.0: the old launcher
     ends and the new one runs from the install folder and answers a later launch.
Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from e2e_support import TIME_LIMIT, Session, check_swapped_launcher, end_started_processes, fail, \
    launchers_running_from, make_release, profile_env, read_text, say, start_demo_services, start_keyring, stop_process, \
    wait_for, write_launcher_config

MAKE_HUB = Path(__file__).resolve().parents[2] / "tools" / "demo-services" / "make_hub.py"
PLUGIN = "harbour-bell"
INSTALLED = "Harbour Bell installed. It starts the next time the game window loads."
GAME_OPEN = "Updating closes the launcher and the game. Update now?"


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--launcher", "--secret-key", "--package"):
        parser.add_argument(name, required=True, type=Path)
    parser.add_argument("--out", type=Path)
    args = parser.parse_args()
    out = (args.out or args.build / "hub-release-e2e").resolve()
    out.mkdir(parents=True, exist_ok=True)

    work = Path(tempfile.mkdtemp(prefix="vessmark-hub-release-e2e."))
    apps = work / "apps"
    install = apps / "Vessmark"
    services = None
    session = None
    new_pids = []
    try:
        # The releases (the feed's addresses are the services' own, whatever the record says), the
        # old one unpacked as the installed launcher, and the signed hub.
        old_archive, _ = make_release(args.package, args.secret_key, args.build, args.launcher, work / "old", "0.3.0",
                                      "http://127.0.0.1/unused")
        make_release(args.package, args.secret_key, args.build, args.launcher, work / "new", "0.4.0",
                     "http://127.0.0.1/unused")
        install.mkdir(parents=True)
        subprocess.run(["tar", "-xzf", str(old_archive), "-C", str(install)], check=True)
        subprocess.run([sys.executable, str(MAKE_HUB), "--out", str(work / "hub"), "--secret-key", str(args.secret_key)],
                       check=True)
        if not (work / "hub" / "index.json.sig").is_file():
            fail("the demo hub's index is not signed")

        env = profile_env(work)
        start_keyring(env)
        services, base = start_demo_services(args.build, work, env, "--launcher-release", work / "new",
                                             "--plugin-hub", work / "hub")
        settings = write_launcher_config(env, base, launcherUpdateUrl=f"{base}/downloads/launcher/latest.json",
                                         pluginHubUrl=f"{base}/plugins/hub/index.json")
        # One saved account, so that the login gate stays closed.
        (settings / "profiles.json").write_text(json.dumps([
            {"id": "5b0f3c9e-8a41-4d7e-b2a6-3f1e9c7d2a10", "label": "Ann", "username": "ann", "script": None, "args": None},
        ]))
        session = Session(install / "vessmark-launcher", env)
        old_pids = launchers_running_from(install / "vessmark-launcher")
        if len(old_pids) != 1:
            fail(f"expected one launcher from the install folder, found {old_pids}")

        # 1. The start-up client update, then the banner for the newer launcher, beside the news.
        wait_for("the start-up update's end", lambda: session.text("#progress-label") == "Ready")
        wait_for("the launcher update banner", lambda: session.visible("#launcher-update"))
        if "0.4.0" not in session.text("#launcher-update-version"):
            fail(f"the banner shows {session.text('#launcher-update-version')!r}")
        wait_for("the news slides", lambda: session.execute(
            "return document.querySelectorAll('.slide').length > 1 && !document.getElementById('dots').hidden;"))
        session.screenshot(out / "home-banner.png")
        say("the banner shows 0.4.0")

        # 2. The hub's plugin, installed through the settings page.
        session.click("#win-settings")
        wait_for("the settings page", lambda: session.visible("#settings"))
        install_button = f'#plugin-rows [data-install="{PLUGIN}"]'
        wait_for("the hub's plugin row", lambda: session.execute(
            "return !!document.querySelector(arguments[0]);", [install_button]))
        hub_error = session.execute("return document.querySelector('#plugin-rows .row-help.bad')?.textContent ?? null;")
        if hub_error:
            fail(f"the hub reports {hub_error!r}")
        session.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", [install_button])
        session.click(install_button)
        wait_for("the install's message", lambda: session.text("#settings-status") == INSTALLED)
        row = wait_for("the installed plugin's row", lambda: session.execute(
            "const row = [...document.querySelectorAll('#plugin-rows .plugin-row')]"
            "  .find((r) => r.querySelector('.row-name')?.textContent.startsWith('Harbour Bell'));"
            "if (!row || !row.querySelector(arguments[0])) return null;"
            "row.scrollIntoView({block: 'center'});"
            "return {name: row.querySelector('.row-name').textContent,"
            "        switch: row.querySelector(arguments[0]).dataset.value,"
            "        install: !!row.querySelector('[data-install]')};",
            [f'.selector[data-key="plugin:{PLUGIN}"]']))
        if "from the Plugin Hub" not in row["name"] or row["switch"] != "on" or row["install"]:
            fail(f"the installed plugin's row: {row!r}")
        # Bringing the row into view scrolls the settings page, never the window's frame.
        if session.execute("return document.querySelector('.window').scrollTop;") != 0:
            fail("the window's frame scrolled with the settings page")
        session.screenshot(out / "settings-hub.png")
        if json.loads((settings / "launcher.json").read_text()).get("enabledPlugins") != [PLUGIN]:
            fail(f"launcher.json after the install: {read_text(settings / 'launcher.json')}")
        folder = settings / "plugins" / PLUGIN
        if sorted(p.name for p in folder.iterdir()) != [".hub", "main.js", "manifest.json"]:
            fail(f"the plugin folder holds {sorted(p.name for p in folder.iterdir())}")
        say(f"installed: {row['name']}")

        # 3. The game window's client runs the installed plugin.
        session.click("#settings-cancel")
        wait_for("the home view", lambda: session.visible("#home"))
        worlds = session.invoke("fetch_worlds")
        world = next(w for w in worlds if w["host"] == "127.0.0.1")
        request = {"world": world, "profile": {"id": "e2e", "label": "E2E", "username": "tester"}, "password": "secret"}
        session.invoke("launch_game", {"request": request})
        logs = work / "data" / "net.vessmark.launcher" / "logs" / "game.log"
        wait_for("the plugin's line in game.log", lambda: f"plugin {PLUGIN}: Harbour Bell 1.0.0 is running" in read_text(logs))
        say("the plugin runs in the game window")

        # 4. The banner's install: the page asks about the open game, then the launcher replaces itself.
        session.click("#launcher-update-go")
        wait_for("the game-open question", lambda: session.execute(
            "return document.getElementById('ask').open && document.getElementById('ask-text').textContent;") == GAME_OPEN)
        session.click("#ask-yes")
        new_pids = check_swapped_launcher(install, env, old_pids, "0.4.0", limit=2 * TIME_LIMIT)
        say("passed")
    finally:
        if session:
            session.close(limit=5)  # after the update the launcher it drove is gone
        for pid in set(new_pids + launchers_running_from(apps)):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        stop_process(services)
        # Before the next run may want the launcher's ports: nothing of this one runs on.
        end_started_processes()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

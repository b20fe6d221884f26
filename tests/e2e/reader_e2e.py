#!/usr/bin/env python3
"""What a player with a screen reader hears in the real launcher: the web engine's events on the
accessibility bus, spoken as a screen reader speaks a page's live regions (tests/e2e/screen_reader.py),
while the launcher is driven through WebKitWebDriver.

Run under a private display and session bus that has an accessibility bus:
    tests/fixtures/throwaway_home.sh --session --accessibility python3 tests/e2e/reader_e2e.py BUILD_DIR [OUT_DIR]

The demo web services serve a client of 26 files (through a hop that holds each piece 50 ms, as a
network does); one account is saved without its password, and an unsigned Plugin Hub on this machine
lists a plugin to install. A reader must hear:
  1. a repair (the repair button and its question, from the keyboard) that downloads 24 damaged
     files again: the phases in order, each once as it begins (one that the next followed at once
     may go unsaid), and the outcome; none of the pieces;
  2. the login gate (opened by "Add an account…"): a wrong password at once (an alert), and after
     the right one, the status line's "Logged in as ann.";
  3. the settings page: a plugin's install from the keyboard, in the action bar's status line;
  4. Save: "Settings saved." on the home view it goes back to.
After each step the test writes a word into a live region of its own and waits until the reader has
heard it: the engine sends its events in order, so whatever the page said before has been heard by
then, and nothing races a clock (a word not heard in a while is written again, in new words: the
reader hears of the region only once it has looked at it). What was heard goes to OUT_DIR/heard.txt. Every wait is bounded;
exit code 0 on success, 1 on failure.
"""
import json
import shutil
import subprocess
import threading
import time
from pathlib import Path

from e2e_support import ENTER, Session, fail, profile_env, run_folders, say, start_demo_services, \
    start_forwarding_proxy, start_keyring, stop_process, wait_for, write_launcher_config
from plugin_hub import NEW_PLUGIN, make_plugin_hub

PIECES = 24  # files added to the demo client, each its own piece of the download
LISTENER = Path(__file__).resolve().parent / "screen_reader.py"
WRONG = "That username and password don\u2019t match an account."
INSTALLED = "Tide Clock installed. It starts the next time the game window loads."

# The test's own live region, outside the page's views, made at the first mark: the mark that
# everything before it was heard. Its words go in as the page's do, a run of text of their own.
MARK = """
let mark = document.getElementById('reader-mark');
if (!mark) {
  mark = document.createElement('p'); mark.id = 'reader-mark'; mark.setAttribute('role', 'status');
  mark.setAttribute('aria-atomic', 'false');
  mark.style.cssText = 'position: fixed; left: 0; bottom: 0; margin: 0; font-size: 1px; color: transparent;';
  document.body.append(mark);
}
const words = document.createElement('span');
words.setAttribute('role', 'text');
words.textContent = arguments[0];
mark.replaceChildren(words);
"""


class Reader:
    """The listener on the accessibility bus and what it has said, in order."""

    def __init__(self, env):
        self.process = subprocess.Popen(["/usr/bin/python3", str(LISTENER)], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.heard = []
        self.ready = threading.Event()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_for("the screen reader to listen", lambda: self.ready.is_set() or self.process.poll() is not None)
        if self.process.poll() is not None:
            fail(f"the screen reader's listener ended with {self.process.returncode}")
        self.marks = 0

    def _read(self):
        for line in self.process.stdout:
            if line.strip() == "ready":
                self.ready.set()
                continue
            with self.lock:
                self.heard.append(json.loads(line))

    def said(self):
        with self.lock:
            return list(self.heard)

    def sync(self, session, why):
        """Everything the page said until now, heard: the test's mark comes after it."""
        self.marks += 1
        tries = 0

        def heard_mark():
            # The region is made at the first mark, and a reader hears of it only once it has looked
            # at it: a mark not heard in a while is written again, in new words, until one is.
            nonlocal tries
            tries += 1
            word = f"mark {self.marks}.{tries}"
            session.execute(MARK, [word])
            end = time.monotonic() + 2
            while time.monotonic() < end:
                if any(u["text"] == word for u in self.said()):
                    return True
                time.sleep(0.05)
            return False

        wait_for(f"the reader to hear the mark after {why}", heard_mark)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def heard_since(reader, start):
    """The utterances after the first `start`, the test's marks left out."""
    return [u for u in reader.said()[start:] if not u["text"].startswith("mark ")]


def words(utterances):
    return [f"{u['politeness']}: {u['text']}" for u in utterances]


def main():
    build, out, root = run_folders("reader-e2e")
    services = session = reader = stop_network = None
    faults = []
    try:
        env = profile_env(root)
        start_keyring(env)
        client = root / "client"
        shutil.copytree(build / "resources" / "dist", client)
        (client / "assets").mkdir(exist_ok=True)
        for piece in range(PIECES):
            (client / "assets" / f"piece-{piece:02}.bin").write_bytes(bytes([piece]) * 65536)
        services, demo = start_demo_services(build, root, env, "--client", client, "--plugin-hub", make_plugin_hub(root))
        # The client comes through a hop that holds each piece a little, as a network does: the
        # phases of an update then stand apart long enough to be told of one by one.
        network, stop_network = start_forwarding_proxy(demo, hold=0.05)
        settings = write_launcher_config(env, demo, updateUrl=f"{network}/client/manifest.json",
                                         pluginHubUrl=f"{demo}/plugins/hub/index.json")
        (settings / "profiles.json").write_text(json.dumps([
            {"id": "3f1c2a52-5a7e-4c55-9d43-0d1b8c1f0e01", "label": "Ann", "username": "ann", "script": None, "args": None}
        ], indent=2))
        reader = Reader(env)
        session = Session(build / "vessmark-launcher", env)

        # 1. A repair that downloads the pieces again, asked for from the keyboard once the reader has
        # taken in the page (the start-up update ran while the page was still appearing).
        wait_for("the start-up update's end", lambda: (session.text("#progress-detail") or "").startswith("client updated to"))
        reader.sync(session, "the start-up update")
        pieces = sorted(Path(env["XDG_DATA_HOME"]).glob("net.vessmark.launcher/client/*/assets/piece-*.bin"))
        if len(pieces) != PIECES:
            fail(f"the installed client holds {len(pieces)} pieces, not {PIECES}")
        for piece in pieces:
            piece.write_bytes(b"damaged")
        start = len(reader.said())
        session.execute("document.getElementById('repair').focus();")
        session.press(ENTER)
        wait_for("the repair question", lambda: session.execute("return document.getElementById('ask').open;"))
        session.execute("document.getElementById('ask-yes').focus();")
        session.press(ENTER)
        wait_for("the repair's end", lambda: session.text("#progress-detail") == "client repaired")
        reader.sync(session, "the repair")
        update = words(heard_since(reader, start))
        say(f"a repair that downloads {PIECES} pieces, heard: {update}")
        # Each phase once as it begins, in order; a phase that the next one followed at once may
        # have been replaced before the engine told of it. The outcome is always heard, and no piece.
        phases = ["polite: Checking for updates", "polite: Updating", "polite: Installing", "polite: Ready",
                  "polite: client repaired"]
        if [u for u in phases if u in update] != update or not update[-2:] == phases[-2:]:
            faults.append(f"the repair: heard {update}, not the phases {phases} in order, each once, ending with "
                          f"the outcome")

        # 2. The login gate: a wrong password, then the right one.
        start = len(reader.said())
        session.execute("const s = document.getElementById('character-select');"
                        "s.value = '__add'; s.dispatchEvent(new Event('change'));")
        wait_for("the login gate", lambda: session.visible("#login-gate"))
        session.type("#gate-user", "ann")
        session.type("#gate-pass", "not-the-password" + ENTER)
        wait_for("the wrong password's answer", lambda: session.text("#gate-error") == WRONG)
        reader.sync(session, "a wrong password")
        session.type("#gate-pass", "demo" + ENTER)
        wait_for("the gate to close", lambda: not session.visible("#login-gate"))
        reader.sync(session, "the login")
        gate = heard_since(reader, start)
        wanted = [f"assertive: {WRONG}", "polite: Logged in as ann."]
        say(f"at the gate, heard: {words(gate)}")
        if words(gate) != wanted:
            faults.append(f"at the gate: heard {words(gate)}, not {wanted}")

        # 3. A plugin's install on the settings page, from the keyboard.
        start = len(reader.said())
        session.execute("document.getElementById('win-settings').focus();")
        session.press(ENTER)
        wait_for("the plugin rows", lambda: "Checking the Plugin Hub" not in (session.text("#plugin-rows") or "")
                 and session.visible("#settings"))
        session.execute("const b = document.querySelector(arguments[0]); b.scrollIntoView({block: 'center'}); b.focus();",
                        [f'[data-install="{NEW_PLUGIN}"]'])
        session.press(ENTER)
        wait_for("the install's message", lambda: session.text("#settings-status") == INSTALLED)
        reader.sync(session, "the install")
        install = heard_since(reader, start)
        say(f"on the settings page, heard: {words(install)}")
        if words(install) != [f"polite: {INSTALLED}"]:
            faults.append(f"the install: heard {words(install)}, not {[f'polite: {INSTALLED}']}")

        # 4. Save, back on the home view.
        start = len(reader.said())
        session.execute("document.getElementById('settings-save').focus();")
        session.press(ENTER)
        wait_for("the save's message", lambda: session.visible("#home") and session.text("#progress-detail") == "Settings saved.")
        reader.sync(session, "the save")
        save = heard_since(reader, start)
        say(f"after Save, heard: {words(save)}")
        if words(save) != ["polite: Settings saved."]:
            faults.append(f"the save: heard {words(save)}, not ['polite: Settings saved.']")

        (out / "heard.txt").write_text("\n".join(
            f"{u['politeness']:<10} {u['role']:<14} {u['region']:<16} {u['text']}" for u in reader.said()) + "\n")
        say(f"what the reader heard is in {out / 'heard.txt'}")
        if faults:
            fail("\n  ".join(faults))
        say("passed")
    finally:
        if session:
            session.close()
        if reader:
            reader.close()
        if stop_network:
            stop_network()
        stop_process(services)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

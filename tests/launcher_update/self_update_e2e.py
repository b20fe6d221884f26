#!/usr/bin/env python3
"""End-to-end test of the launcher replacing itself with a newer release.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 self_update_e2e.py \
        --build BUILD --launcher LAUNCHER --secret-key KEY --package scripts/package

LAUNCHER is a launcher built to trust the public key of KEY (a key pair made for the build folder,
never committed). The test:
  1. makes two releases with scripts/package (0.3.0 and 0.4.0), unpacks 0.3.0 into a temporary
     install folder and starts that launcher through WebKitWebDriver, its release feed on a loopback
     server;
  2. offers a release signed with another key, a damaged archive signed with the right key, a
     release whose launcher cannot start, one whose launcher ends at once and one without a client
     build (its launcher's setup fails): each install fails, the running launcher and its folder stay
     as they were, it listens on its servers' ports again, and it stays the one instance (a later
     launch hands over to it, and starts no media-registry helper); a program that binds those
     ports whenever it can gets neither, throughout these installs and the next;
  3. offers the release whose setup fails again and cuts the old launcher off at each moment of the
     hand-over with SIGKILL: while the download is held, once the new launcher runs (which then
     finds itself alone), and after the swap with the new launcher killed too (as a power cut or a
     logout would, and as a kill between the swap and the start leaves it); after each, the
     launcher that runs next is 0.3.0 from the install folder, the one instance, listening on its
     ports, and nothing of the update is left beside it;
  4. offers 0.4.0: the install sends `launcher-update` progress to the page (the download is held
     half-way until the page has seen it), while launches come back to back, a few under way at a
     time, from then until the old launcher has ended; the old launcher ends, the launcher from the
     swapped folder runs as the one instance (every other launch handed over to it) on the same
     ports, and the old folder is gone;
  5. starts 0.3.0 again while this test holds 43610, so that its live server serves the game on a
     port the system chose (and the server widget says so), and offers 0.4.0: the new launcher
     serves the game on that same port, which answers every request throughout the update, one
     made while the old launcher has stopped accepting among them (answered, not reset).
Each of 2., 3. and 4.-5. is a part (--part refusals, cut-offs, install) that starts from the
installed 0.3.0; without --part all three run, one after the other. Every wait is bounded; exit code
0 on success, 1 on failure.
"""
import argparse
import base64
import http.server
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from e2e_support import Session, check_swapped_launcher, children_of, end_started_processes, fail, \
    launchers_running_from, make_release, parent_of, profile_env, read_text, say, time_left, wait_for, \
    without_unstarted_forks, write_launcher_config  # noqa: E402


# During the install: at most this many launches under way at once (not waiting at the update
# gate), this many alive, and this many in all.
STORM_WIDTH = 3
STORM_ALIVE = 12
STORM_CAP = 400


# A local program that binds the launcher's ports whenever it can, every few milliseconds, from
# before the first install until the new launcher runs: the ports must never be free for it. It
# keeps what it gets and prints "took PORT".
THIEF = r"""
import socket, sys, time
ports = [int(p) for p in sys.argv[1:]]
held = []
while True:
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            s.listen(4)
        except OSError:
            s.close()
            continue
        held.append(s)
        ports.remove(port)
        print(f"took {port}", flush=True)
    time.sleep(0.002)
"""


class PortThief:
    """THIEF in a process of its own, as any local program; `taken()` answers what it got."""

    def __init__(self, ports):
        self.process = subprocess.Popen([sys.executable, "-c", THIEF] + [str(port) for port in sorted(ports)],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def taken(self):
        self.process.kill()
        out, _ = self.process.communicate(timeout=time_left())
        return out.split()


def check_thief(thief, ports):
    stolen = thief.taken()
    if stolen:
        fail(f"a program that binds the launcher's ports whenever it can got them: {' '.join(stolen)}")
    say(f"a program that tried to bind {sorted(ports)} all along got none of them")


class Site:
    """The release feed and its downloads on 127.0.0.1; one download can be held half-way."""

    def __init__(self):
        self.feed = None  # bytes of the record, or None for 204
        self.files = {}
        self.hold = None  # the file name whose download waits for `gate` half-way
        self.gate = threading.Event()
        self.held = threading.Event()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/latest.json"):
                    if site.feed is None:
                        self.send_response(204)
                        self.end_headers()
                        return
                    self.answer(site.feed, "application/json")
                    return
                name = self.path.rsplit("/", 1)[-1]
                if self.path.startswith("/files/") and name in site.files:
                    body = site.files[name]
                    if name != site.hold:
                        self.answer(body, "application/octet-stream")
                        return
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    half = len(body) // 2
                    self.wfile.write(body[:half])
                    self.wfile.flush()
                    site.held.set()
                    site.gate.wait(time_left())
                    self.wfile.write(body[half:])
                    return
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def answer(self, body, content_type):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.gate.set()
        self.server.shutdown()


def listing(folder):
    result = {}
    for path in sorted(Path(folder).rglob("*")):
        key = str(path.relative_to(folder))
        result[key] = "/" if path.is_dir() else path.read_bytes()
    return result


def package(args, out, version, base_url):
    return make_release(args.package, args.secret_key, args.build, args.launcher, out, version, base_url)


def sign(secret_key, file, version):
    subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(file), "-x", f"{file}.minisig",
                    "-t", f"version:{version}"], check=True, stdout=subprocess.DEVNULL)
    return base64.b64encode(Path(f"{file}.minisig").read_bytes()).decode()


def with_launcher(archive, out, body):
    """A copy of the release `archive` whose launcher is the script `body`: everything checks out until
    the launcher is started."""
    with tarfile.open(archive, "r:gz") as source, tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as target:
        for member in source.getmembers():
            if member.name.removeprefix("./") == "vessmark-launcher":
                member.size = len(body)
                target.addfile(member, io.BytesIO(body))
            else:
                target.addfile(member, source.extractfile(member) if member.isfile() else None)


def without_client(archive, out, helper):
    """A copy of the release `archive` without its client build (`resources/dist`): its launcher runs,
    and its setup fails with "no client build found". Its media-registry helper is the script
    `helper`."""
    with tarfile.open(archive, "r:gz") as source, tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as target:
        for member in source.getmembers():
            name = member.name.removeprefix("./")
            if name == "resources/dist" or name.startswith("resources/dist/"):
                continue
            if name == "vessmark-media-registry":
                member.size = len(helper)
                target.addfile(member, io.BytesIO(helper))
                continue
            target.addfile(member, source.extractfile(member) if member.isfile() else None)


def helper_notes(apps):
    """Where the media-registry helper of the release whose setup fails notes each start of it."""
    return apps.parent / "clientless-helpers"


def still_running(pid):
    """Whether `pid` runs: neither gone nor ended (a zombie)."""
    return read_text(f"/proc/{pid}/stat").rsplit(")", 1)[-1].split()[:1] not in ([], ["Z"])


def listening_ports(pids):
    """The TCP ports that the processes `pids` listen on (IPv4)."""
    inodes = set()
    for pid in pids:
        try:
            for fd in Path(f"/proc/{pid}/fd").iterdir():
                try:
                    target = os.readlink(fd)
                except OSError:
                    continue
                if target.startswith("socket:["):
                    inodes.add(target[len("socket:["):-1])
        except OSError:
            continue
    ports = set()
    for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        # local address, remote address, state (0A: listening), ..., inode
        if len(fields) > 9 and fields[3] == "0A" and fields[9] in inodes:
            ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def waits_at_gate(pid):
    """Whether the launch `pid` waits at the update gate: it has the gate's turnstile open, which a
    launch holds only while it takes the gate."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if os.path.basename(os.readlink(f"/proc/{pid}/fd/{fd}")).startswith("update-turnstile-"):
                return True
    except OSError:
        pass
    return False


def successor_of(pid, install):
    """The launcher that the launcher `pid` started from the install folder, once there is one (a
    fork of `pid` that has not started its program yet shows the program `pid` runs, which is the
    install's own before the folders are exchanged)."""
    for child in children_of(pid):
        try:
            if (os.readlink(f"/proc/{child}/exe") == str(install / "vessmark-launcher") and
                    child in without_unstarted_forks([pid, child])):
                return child
        except OSError:
            continue
    return None


def kill(pid, signum=signal.SIGKILL):
    try:
        os.kill(pid, signum)
    except OSError:
        pass


def cut_off_hand_over(args, site, env, install, apps, moment, url, signature, new_record, game_ports):
    """Starts the launcher installed in `install` under a driver, has it install the release at `url`
    (whose setup fails) and kills it at `moment`; then checks that the launcher that runs next is the
    previous release, alone, on its ports, with nothing of the update left. Ends that launcher.

    Once the new launcher runs, killing the old one leaves the new one holding the lent listeners,
    and they pass on to the previous release it puts back and starts in its place: a program that
    binds `game_ports` whenever it can gets neither (when the old launcher held them). Killed at the
    other moments, no launcher is left to hold them until the next start, as after a power cut."""
    apps_before = sorted(p.name for p in apps.iterdir())
    log = apps.parent / "next-start.log"
    driver = Session(install / "vessmark-launcher", env)
    old = driver.launcher_pids()
    if len(old) != 1:
        fail(f"{moment}: expected one launcher under the driver, found {old}")
    old = old[0]
    thief = None
    if moment == "once the new launcher runs" and game_ports <= listening_ports([old]):
        thief = PortThief(game_ports)
    site.feed = record_for(new_record, url, signature)
    site.gate.clear()
    site.held.clear()
    site.hold = url.rsplit("/", 1)[-1] if moment == "while the download is held" else None
    driver.execute("window.__VESSMARK__.invoke('install_launcher_update', {}).then("
                   "(v) => window.__answer = {ok: v}, (e) => window.__answer = {error: String(e)}); return true;")
    successor = None
    if moment == "while the download is held":
        if not site.held.wait(time_left()):
            fail(f"{moment}: the download never started")
        kill(old)
        site.gate.set()
    else:
        # The new launcher is caught before its setup can fail: it is stopped as soon as it is seen.
        deadline = time.monotonic() + time_left()
        while successor is None:
            if time.monotonic() > deadline:
                fail(f"{moment}: the old launcher started no new launcher")
            successor = successor_of(old, install)
            time.sleep(0.002)
        kill(successor, signal.SIGSTOP)
        kill(old, signal.SIGSTOP)
        if (install / ".vessmark-release").read_text().strip() != "0.4.0":
            fail(f"{moment}: the new launcher runs, but the install folder does not hold its release")
        if moment == "once the new launcher runs":
            kill(old)
            wait_for("the old launcher to end", lambda: read_text(f"/proc/{old}/stat").rsplit(")", 1)[-1].split()[:1]
                     in ([], ["Z"]))
            kill(successor, signal.SIGCONT)
        else:
            kill(successor)
            kill(old)
            kill(old, signal.SIGCONT)
    wait_for("the old launcher to end", lambda: old not in launchers_running_from(apps))
    driver.close(limit=5)  # the launcher it drove is gone

    if moment == "once the new launcher runs":
        # Alone, the new launcher whose setup failed put the previous release back and runs it.
        wait_for("the previous release in place of the one that cannot run",
                 lambda: read_text(install / ".vessmark-release").strip() == "0.3.0" and
                 launchers_running_from(install / "vessmark-launcher") == [successor])
    else:
        wait_for("nothing running from the install", lambda: not launchers_running_from(apps))
        # The next start: the release in the install folder may be the one that cannot run; then its
        # failed setup puts the previous release back and runs that in its place.
        log.write_text("")
        with open(log, "w") as output:
            subprocess.Popen([str(install / "vessmark-launcher")], env=env, stdout=output, stderr=output)

    # Its two local servers listen (on ports of their own when something else holds the fixed ones).
    def on_its_ports():
        return [pid for pid in launchers_running_from(install / "vessmark-launcher")
                if len(listening_ports([pid])) >= 2] or None
    deadline = time.monotonic() + time_left()
    while not (running := on_its_ports()):
        if time.monotonic() > deadline:
            story = [process_line(pid) + f", ports {sorted(listening_ports([pid]))}" for pid in launchers_running_from(apps)]
            fail(f"{moment}: no launcher on its ports; running:\n" + "\n".join(story) +
                 f"\nfolders: {sorted(p.name for p in apps.iterdir())}\nthe next start said:\n{read_text(log)}")
        time.sleep(0.1)
    if (install / ".vessmark-release").read_text().strip() != "0.3.0":
        fail(f"{moment}: the install folder does not hold the previous release")
    wait_for("the update's folders to be removed", lambda: sorted(p.name for p in apps.iterdir()) == apps_before)
    # The release that cannot run ended its media-registry helper before it put the previous release
    # in its own place: nothing there would bound or reap it, and it ran from the folder put aside.
    for helper in read_text(helper_notes(apps)).split():
        if still_running(int(helper)):
            fail(f"{moment}: the media-registry helper of the release that cannot run still runs:\n"
                 f"{process_line(int(helper))}")
    # A process that the running launcher has just started shows its program until it has started
    # its own: a second launcher would stay.
    deadline = time.monotonic() + time_left()
    while (others := launchers_running_from(apps)) != running or len(running) != 1:
        if time.monotonic() > deadline:
            fail(f"{moment}: the launchers {others} run, not one previous release:\n" +
                 "\n".join(process_line(pid) for pid in others))
        time.sleep(0.1)
    # It is the one running instance: a later launch hands over to it.
    later = subprocess.run([str(install / "vessmark-launcher"), "kvo://open"], env=env, timeout=time_left(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if later.returncode != 0 or launchers_running_from(apps) != running:
        fail(f"{moment}: a later launch did not hand over to the previous release")
    if thief:
        if not game_ports <= listening_ports(running):
            fail(f"{moment}: the previous release listens on {sorted(listening_ports(running))}, not on the "
                 f"lent {sorted(game_ports)}")
        check_thief(thief, game_ports)
    say(f"cut off {moment}: the previous release runs, alone, on ports {sorted(listening_ports(running))}")
    kill(running[0], signal.SIGTERM)
    wait_for("the previous release to end", lambda: not launchers_running_from(apps))


def ask_game(port):
    """One request to the game server on 127.0.0.1:`port`: its status line, or what went wrong (a
    reset, a refusal, an end without an answer)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=time_left()) as connection:
            connection.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
            answer = b""
            while b"\r\n" not in answer:
                piece = connection.recv(4096)
                if not piece:
                    break
                answer += piece
    except OSError as error:
        return f"failed: {error}"
    line = answer.split(b"\r\n", 1)[0].decode(errors="replace")
    return line if line.startswith("HTTP/1.1 ") else f"no answer: {answer[:80]!r}"


class GamePortWatch:
    """Asks the game server on `port` again and again, one request after the other, in a thread of its
    own until `stop`: every answer must be a status line."""

    def __init__(self, port):
        self.port = port
        self.answers = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        while not self.done.is_set():
            self.answers.append(ask_game(self.port))
            self.done.wait(0.05)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.answers


def fallback_port_hand_over(site, env, install, apps, old_archive, new_record):
    """43610 is held by another program when 0.3.0 starts, so its live server serves the game on a port
    the system chose; it installs 0.4.0, which goes on serving the game on that same port. The port
    answers throughout, also a connection made while the old launcher lends its sockets, before the new
    one accepts on them (which waits, and is then answered rather than reset). Ends the new launcher."""
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)

    def hold():
        try:
            held.bind(("127.0.0.1", 43610))
            held.listen(4)
            return True
        except OSError:
            return False  # a program that holds it now may let it go before the launcher starts
    wait_for("43610 to be free for this test to hold", hold)
    shutil.rmtree(install)
    install.mkdir()
    subprocess.run(["tar", "-xzf", str(old_archive), "-C", str(install)], check=True)
    (install / "vessmark-media-registry").write_text("#!/bin/sh\n")
    driver = Session(install / "vessmark-launcher", env)
    watch = None
    asker = ThreadPoolExecutor(max_workers=1)
    new_pids = []
    try:
        old_pids = launchers_running_from(install / "vessmark-launcher")
        if len(old_pids) != 1:
            fail(f"fallback port: expected one launcher from the install folder, found {old_pids}")
        port = driver.invoke("server_status")
        if port in (None, 43610) or port not in listening_ports(old_pids):
            fail(f"fallback port: with 43610 taken the launcher serves the game on {port}, listening on "
                 f"{sorted(listening_ports(old_pids))}")
        line = wait_for("the game port's line", lambda: driver.text("#game-port") or None)
        if line != f"Game port : {port}, not 43610":
            fail(f"fallback port: the server widget says {line!r}")
        say(f"43610 taken at start: the game is served on {port}, and the widget says {line!r}")

        watch = GamePortWatch(port)
        site.feed = json.dumps(new_record).encode()
        site.hold = None
        driver.execute("window.__VESSMARK__.invoke('install_launcher_update', {}).then("
                       "(v) => window.__answer = {ok: v}, (e) => window.__answer = {error: String(e)}); return true;")
        # The old launcher lends its sockets before it starts the new one: a connection made as soon as
        # the new launcher is seen waits until the new launcher accepts it.
        successor = wait_for("the new launcher", lambda: successor_of(old_pids[0], install))
        during = asker.submit(ask_game, port)
        new_pids = check_swapped_launcher(install, env, old_pids, "0.4.0")
        answer = during.result()
        answers = watch.stop()
        watch = None
        if not answer.startswith("HTTP/1.1 "):
            fail(f"fallback port: a connection made while the sockets were lent got {answer!r}")
        failed = [a for a in answers if not a.startswith("HTTP/1.1 ")]
        if failed or not answers:
            fail(f"fallback port: of {len(answers)} requests during the update these failed: {failed[:5]}")
        if new_pids != [successor]:
            fail(f"fallback port: the launchers {new_pids} run, not the new launcher {successor}")
        if port not in listening_ports(new_pids):
            fail(f"fallback port: the new launcher listens on {sorted(listening_ports(new_pids))}, not on {port}")
        if not ask_game(port).startswith("HTTP/1.1 "):
            fail(f"fallback port: the new launcher does not answer on {port}")
        say(f"the new launcher serves the game on {port} as the old one did; {len(answers)} requests during "
            f"the update and one made while the sockets were lent were all answered")
    finally:
        if watch:
            watch.stop()
        asker.shutdown()
        driver.close(limit=5)  # the launcher it drove is gone
        for pid in new_pids:
            kill(pid, signal.SIGTERM)
        wait_for("the new launcher to end", lambda: not launchers_running_from(apps))
        held.close()


def record_for(record, url, signature):
    changed = json.loads(json.dumps(record))
    for entry in changed["platforms"].values():
        entry["url"] = url
        entry["signature"] = signature
    return json.dumps(changed).encode()


def process_line(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        command = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return f"  {pid}: gone"
    return f"  {pid}: state {state}, parent {parent_of(pid)}, {exe}: {command}"


def install_story(driver, apps, storm):
    """What an install that did not end the old launcher left behind: the page's answer (the
    banner's text), its last progress, the launchers that run and the launches still waiting."""
    lines = []
    try:
        answer, updates = driver.execute("return [window.__answer || null, window.__updates || []];")
        lines.append(f"the install answered {answer}; last progress {updates[-1] if updates else None}")
    except Exception as error:  # noqa: BLE001 - a story, whatever the page does
        lines.append(f"the page did not answer: {error}")
    lines.append("launchers running:")
    lines += [process_line(pid) for pid in launchers_running_from(apps)]
    waiting = [launch.pid for launch in storm if launch.poll() is None]
    lines.append(f"{len(storm)} launches made, {len(waiting)} still running: {waiting[:20]}")
    return "\n".join(lines)


# The parts of the test, each from the installed 0.3.0 on: the failing installs (2.), the cut-off
# hand-overs (3.) and the real release with its fallback port (4. and 5.). ctest runs each as an entry
# of its own, so that no entry comes near its time limit on a slow machine.
PARTS = ("refusals", "cut-offs", "install")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--launcher", "--secret-key", "--package"):
        parser.add_argument(name, required=True)
    parser.add_argument("--part", choices=PARTS, action="append",
                        help="a part to run (once for each); every part when none is named")
    args = parser.parse_args()
    parts = [part for part in PARTS if part in (args.part or PARTS)]

    work = Path(tempfile.mkdtemp(prefix="vessmark-self-update."))
    site = Site()
    driver = None
    thief = None
    new_pids = []
    apps = work / "apps"
    try:
        # 1. The releases, and 0.3.0 unpacked as the installed launcher.
        old_archive, _ = package(args, work / "old", "0.3.0", site.base + "/files")
        new_archive, new_record = package(args, work / "new", "0.4.0", site.base + "/files")
        install = apps / "Vessmark"
        install.mkdir(parents=True)
        subprocess.run(["tar", "-xzf", str(old_archive), "-C", str(install)], check=True)
        if (install / ".vessmark-release").read_text().strip() != "0.3.0":
            fail("the unpacked release does not carry its marker")

        stranger = work / "stranger"
        stranger.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(stranger / "key.pub"), "-s", str(stranger / "key.sec")],
                       check=True, stdout=subprocess.DEVNULL)
        foreign = work / "foreign.tar.gz"
        shutil.copy(new_archive, foreign)
        damaged = work / "damaged.tar.gz"
        damaged.write_bytes(new_archive.read_bytes()[: new_archive.stat().st_size // 2])
        # An interpreter that does not exist: the start itself fails.
        unstartable = work / "unstartable.tar.gz"
        with_launcher(new_archive, unstartable, b"#!/nonexistent/interpreter\n")
        # As a launcher whose library is missing: it starts and ends at once.
        failing = work / "failing.tar.gz"
        with_launcher(new_archive, failing, b"#!/bin/sh\nexit 3\n")
        # A launcher whose setup fails: it runs, but the release holds no client build.
        clientless = work / "clientless.tar.gz"
        # Its helper waits until it is ended: the launcher that started it must end it.
        without_client(new_archive, clientless,
                       f"#!/bin/sh\necho $$ >> '{helper_notes(apps)}'\nexec sleep 600\n".encode())
        site.files = {new_archive.name: new_archive.read_bytes(), foreign.name: foreign.read_bytes(),
                      damaged.name: damaged.read_bytes(), unstartable.name: unstartable.read_bytes(),
                      failing.name: failing.read_bytes(), clientless.name: clientless.read_bytes()}
        foreign_signature = sign(stranger / "key.sec", foreign, "0.4.0")
        damaged_signature = sign(args.secret_key, damaged, "0.4.0")
        unstartable_signature = sign(args.secret_key, unstartable, "0.4.0")
        failing_signature = sign(args.secret_key, failing, "0.4.0")
        clientless_signature = sign(args.secret_key, clientless, "0.4.0")

        # The installed launcher's media-registry helper notes each start: only the launch that
        # becomes the running instance starts one, never a launch that hands over.
        helper_starts = work / "helper-starts"
        helper = install / "vessmark-media-registry"
        helper.write_text(f"#!/bin/sh\necho $PPID >> '{helper_starts}'\n")
        helper.chmod(0o755)

        env = profile_env(work)
        write_launcher_config(env, site.base, updateUrl="", launcherUpdateUrl=f"  {site.base}/latest.json ")
        before = listing(install)
        game_ports = {43610, 43611}
        if "refusals" in parts:
            driver = Session(install / "vessmark-launcher", env)
            old_pids = launchers_running_from(install / "vessmark-launcher")
            if len(old_pids) != 1:
                fail(f"expected one launcher from the install folder, found {old_pids}")
            # The launcher starts its helper by its path in the install folder, which the installs below
            # exchange for the new release's while they run: until the helper's program has started, an
            # install would have it start the other release's helper.
            wait_for("the media-registry helper to start",
                     lambda: helper_starts.exists() and helper_starts.read_text().split())

            invoke = driver.call

            # 2. Failures change nothing: the running launcher keeps its folder, its single instance and
            # the ports its local servers listen on (which it lends the new launcher meanwhile).
            ports = listening_ports(old_pids)
            if len(ports) < 2:
                fail(f"the launcher listens on {sorted(ports)}, not on the ports of its two local servers")
            # On its own ports the new launcher takes the lent sockets; on fallback ports (another program
            # on this machine held the usual ones at start) it binds its own, and the old ones go. The
            # web engine's inspector listens too, in the launcher that the driver started only.
            usual_ports = game_ports <= ports
            thief = PortThief(game_ports if usual_ports else ports)
            site.feed = None
            if invoke("check_launcher_update") != {"ok": None}:
                fail("a feed answering 204 offered an update")
            for what, url, signature, error in (
                    ("another key", f"{site.base}/files/{foreign.name}", foreign_signature,
                     "the signature doesn't match"),
                    ("a damaged archive", f"{site.base}/files/{damaged.name}", damaged_signature,
                     "the release archive is damaged"),
                    ("a launcher that cannot start", f"{site.base}/files/{unstartable.name}", unstartable_signature,
                     "No such file or directory"),
                    ("a launcher that ends at once", f"{site.base}/files/{failing.name}", failing_signature,
                     "the new launcher ended before it came up (exit code 3)"),
                    ("a launcher whose setup fails", f"{site.base}/files/{clientless.name}", clientless_signature,
                     "the new launcher ended before it came up (exit code 101)")):
                site.feed = record_for(new_record, url, signature)
                check = invoke("check_launcher_update")
                if check.get("ok", {}).get("version") != "0.4.0":
                    fail(f"the check did not offer 0.4.0: {check}")
                answer = invoke("install_launcher_update")
                if not answer.get("error", "").startswith(error):
                    fail(f"{what}: expected the error {error!r}, got {answer}")
                if listing(install) != before or sorted(p.name for p in apps.iterdir()) != ["Vessmark"]:
                    fail(f"{what}: the install folder changed")
                if launchers_running_from(install / "vessmark-launcher") != old_pids:
                    fail(f"{what}: the running launcher changed")
                if listening_ports(old_pids) != ports:
                    fail(f"{what}: the running launcher listens on {sorted(listening_ports(old_pids))}, "
                         f"not on {sorted(ports)} as before")
                # It is still the one running instance: a later launch hands over to it.
                later = subprocess.run([str(install / "vessmark-launcher"), "kvo://open"], env=env, timeout=time_left(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                running = launchers_running_from(install / "vessmark-launcher")
                if later.returncode != 0 or running != old_pids:
                    fail(f"{what}: a later launch (ended with {later.returncode}) did not hand over to the running "
                         f"launcher {old_pids}; running:\n" + "\n".join(process_line(pid) for pid in running))
                say(f"{what}: refused with {answer['error']!r}")
            if not usual_ports:
                check_thief(thief, ports)
                thief = None
                say("the usual game ports were held by another program at start: the new launcher binds others")
            starts = helper_starts.read_text().split() if helper_starts.exists() else []
            if starts != [str(pid) for pid in old_pids]:
                fail(f"the media-registry helper was started by {starts}, not once by the launcher {old_pids}")

            if thief:
                check_thief(thief, game_ports)
                thief = None
            driver.close()
            driver = None
            wait_for("the launcher to end", lambda: not launchers_running_from(apps))

        # 3. An install of the release whose setup fails, cut off at each moment of its hand-over. A
        # killed launcher's ports are free until the next start, as after a power cut: the thief
        # watches the one moment where a launcher keeps them throughout (the new launcher puts the
        # previous release back in its own place) and starts again for the real release.
        if "cut-offs" in parts:
            for moment in ("while the download is held", "once the new launcher runs",
                           "after the swap, the new launcher killed too"):
                cut_off_hand_over(args, site, env, install, apps, moment, f"{site.base}/files/{clientless.name}",
                                  clientless_signature, new_record, game_ports)
            if listing(install) != before:
                fail("the install folder changed after the cut-off updates")
        if "install" not in parts:
            say("passed")
            return
        driver = Session(install / "vessmark-launcher", env)
        old_pids = launchers_running_from(install / "vessmark-launcher")
        if game_ports <= listening_ports(old_pids):
            thief = PortThief(game_ports)

        # 4. The real release: progress reaches the page while the download is held half-way.
        site.feed = json.dumps(new_record).encode()
        site.hold = new_archive.name
        driver.execute("window.__updates = []; window.__VESSMARK__.listen('launcher-update', "
                       "(e) => window.__updates.push(e.payload)); "
                       "window.__VESSMARK__.invoke('install_launcher_update', {}).then("
                       "(v) => window.__answer = {ok: v}, (e) => window.__answer = {error: String(e)}); return true;")
        if not site.held.wait(time_left()):
            fail("the download of the release never started")
        def progress_or_answer():
            seen = driver.execute("return [window.__updates, window.__answer || null];")
            if seen[1] is not None:
                fail(f"the install answered {seen[1]} before its download ended")
            return seen[0] or None
        updates = wait_for("progress on the page", progress_or_answer)
        size = new_archive.stat().st_size
        first = updates[0]
        if first["total"] != size or first["finished"] is not False or not 0 < first["done"] < size:
            fail(f"unexpected progress {first} for a download of {size} bytes")
        say(f"progress on the page: {updates[-1]}")

        # Launches back to back from the end of the download until the old launcher has ended: the
        # whole time single instance passes from the old launcher to the new one. A launch costs a
        # fair part of a core until it reaches the update gate (most of it loading the web engine),
        # so only a few are under way at once, and the next starts as soon as one has ended or waits
        # at the gate, where it costs nothing: launches keep arriving while the gate is closed.
        storm = []
        storm_done = threading.Event()
        seen_waiting = set()

        def launch_storm():
            while not storm_done.is_set() and len(storm) < STORM_CAP:
                alive = [launch for launch in storm if launch.poll() is None]
                waiting = {launch.pid for launch in alive if waits_at_gate(launch.pid)}
                seen_waiting.update(waiting)
                if len(alive) - len(waiting) < STORM_WIDTH and len(alive) < STORM_ALIVE:
                    storm.append(subprocess.Popen([str(install / "vessmark-launcher"), "kvo://open"], env=env,
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                else:
                    storm_done.wait(0.02)  # until the next look at the launches under way

        storm_thread = threading.Thread(target=launch_storm)
        storm_thread.start()
        site.gate.set()
        try:
            deadline = time.monotonic() + time_left()
            successor_seen = None  # when a launcher the old one started was first seen
            while any(pid in old_pids for pid in launchers_running_from(apps)):
                if time.monotonic() > deadline:
                    storm_done.set()
                    fail(f"timed out waiting for the old launcher to end\n{install_story(driver, apps, storm)}")
                if successor_seen is None and any(parent_of(pid) in old_pids for pid in launchers_running_from(apps)):
                    successor_seen = time.monotonic()
                time.sleep(0.1)
            if successor_seen is not None:
                say(f"the old launcher ended {time.monotonic() - successor_seen:.1f} s after it started the new one")
        except BaseException:
            # The story is told: nothing of the storm waits for the slots to give up.
            storm_done.set()
            for launch in list(storm):
                if launch.poll() is None:
                    launch.kill()
            raise
        finally:
            storm_done.set()
            storm_thread.join()
        for launch in storm:
            try:
                code = launch.wait(time_left())
            except subprocess.TimeoutExpired:
                fail(f"a launch made during the install (pid {launch.pid}) still runs: it did not hand over")
            if code != 0:
                fail(f"a launch made during the install ended with {code}")
        say(f"{len(storm)} launches during the install, at most {STORM_WIDTH} under way at once, all handed "
            f"over; {len(seen_waiting)} of them waited at the update gate")

        new_pids = check_swapped_launcher(install, env, old_pids, "0.4.0")
        running = launchers_running_from(apps)
        if running != new_pids or len(new_pids) != 1:
            fail(f"after the install the launchers {running} run, not the one new launcher {new_pids}")
        if thief:
            # The new launcher serves on the sockets the old one lent it: the same ports, never free.
            if not game_ports <= listening_ports(new_pids):
                fail(f"the new launcher listens on {sorted(listening_ports(new_pids))}, not on {sorted(game_ports)}")
            check_thief(thief, game_ports)
            thief = None

        # 5. 43610 held by another program at start: the port the system chose goes over to the new
        # launcher too.
        driver.close(limit=5)  # the launcher it drove is gone
        driver = None
        for pid in new_pids:
            kill(pid, signal.SIGTERM)
        wait_for("the new launcher to end", lambda: not launchers_running_from(apps))
        new_pids = []
        fallback_port_hand_over(site, env, install, apps, old_archive, new_record)
        say("passed")
    finally:
        if thief:
            thief.taken()
        if driver:
            driver.close(limit=5)  # the launcher it drove is gone
        for pid in set(new_pids + launchers_running_from(str(apps))):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        # The launches of the storm and the launchers that launchers started too: nothing runs on.
        end_started_processes()
        site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

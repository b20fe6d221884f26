#!/usr/bin/env python3
"""A figure, not a test that CI runs: what the game's clients get from the live server while the
launcher updates itself. Clients that keep one connection alive and clients that open one per
request ask for the client's page all the while; in each of two rounds 0.3.0 is installed, an
update whose launcher's setup fails comes and goes (the folders go back), then 0.4.0 is installed.
The page of 0.4.0 carries a mark, so that a kept-alive connection that the old launcher answered
with the page of 0.3.0 and later with the marked one tells that the old launcher served the release
swapped in. Through each update, on each port, a slow download of a large file (read at about
2 MB/s, so that it is still going out when the servers stop accepting) and a connection that sends
nothing (as a browser's connection made ahead of need). Prints the counts, whether each download
came whole with the bytes of the release it was asked of, and the longest wait of a fresh
connection's request on the live port (connect to the end of the answer); exit code 0 when every
request was answered 200 from its server's own release, none was lost or reset (a request that a
kept-alive connection carried when the server closed it unread is sent again, as HTTP clients do,
and counted), and every download was whole.

Run like self_update_e2e.py (same arguments), best in a network namespace of its own, so that no
other launcher on the machine holds the game ports:
    unshare -n sh -c 'ip link set lo up && tests/fixtures/throwaway_home.sh --session \
        python3 tests/launcher_update/handover_clients.py --build build \
        --launcher build/launcher-update-e2e/vessmark-launcher-e2e \
        --secret-key build/launcher-update-e2e/update.key --package scripts/package'
"""
import argparse
import collections
import io
import json
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import self_update_e2e as e2e  # noqa: E402
from e2e_support import Session, check_swapped_launcher, end_started_processes, fail, launchers_running_from, \
    profile_env, say, wait_for, write_launcher_config  # noqa: E402

MARK = b"<!-- swapped-in release -->"
KEPT_CLIENTS = 4
FRESH_CLIENTS = 4
BIG_SIZE = 40 << 20  # read at about 2 MB/s: some 20 s, longer than any pause
BIG_PATH = "resources/dist/big.bin"


def big_bytes(version):
    line = f"{version} ".encode()
    return (line * (BIG_SIZE // len(line) + 1))[:BIG_SIZE]


def with_client_files(archive, out, version, marked):
    """A copy of the release `archive` whose client build holds the large file of `version`, and
    whose client page carries MARK when `marked`."""
    with tarfile.open(archive, "r:gz") as source, tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as target:
        for member in source.getmembers():
            name = member.name.removeprefix("./")
            if name == "resources/dist/index.html" and marked:
                page = source.extractfile(member).read() + MARK
                member.size = len(page)
                target.addfile(member, io.BytesIO(page))
                continue
            target.addfile(member, source.extractfile(member) if member.isfile() else None)
            if name == "resources/dist/index.html":
                big = tarfile.TarInfo(member.name.replace("index.html", "big.bin"))
                big.size = BIG_SIZE
                big.mode = 0o644
                big.mtime = member.mtime
                target.addfile(big, io.BytesIO(big_bytes(version)))


class SlowDownload(threading.Thread):
    """Downloads the large file from `port` at about 2 MB/s and checks it against `version`'s bytes."""

    def __init__(self, port, version):
        super().__init__()
        self.port, self.version, self.outcome = port, version, None
        self.start()

    def run(self):
        expected = big_bytes(self.version)
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=60) as connection:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
                connection.sendall(f"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode())
                data = b""
                while b"\r\n\r\n" not in data:
                    piece = connection.recv(65536)
                    if not piece:
                        self.outcome = "ended before the head"
                        return
                    data += piece
                head, _, body = data.partition(b"\r\n\r\n")
                length = int(next(line.split(b":")[1] for line in head.split(b"\r\n")
                                  if line.lower().startswith(b"content-length:")))
                received = len(body)
                whole = body == expected[:received]
                while received < length:
                    time.sleep(0.02)
                    piece = connection.recv(40960)
                    if not piece:
                        break
                    whole = whole and piece == expected[received:received + len(piece)]
                    received += len(piece)
                if received < length:
                    self.outcome = f"cut at {received} of {length} bytes"
                elif not whole or length != BIG_SIZE:
                    self.outcome = "whole, but not the bytes of the release it was asked of"
                else:
                    self.outcome = "whole"
        except OSError as error:
            self.outcome = f"failed: {error}"


def silent_connection(port):
    """A connection that sends nothing, as a browser's made ahead of need."""
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=60)
    except OSError:
        return None


def begin_slow_clients(ports):
    """A slow download and a silent connection on each port, a moment before an update."""
    slow = [SlowDownload(p, "0.3.0") for p in ports], [silent_connection(p) for p in ports]
    time.sleep(0.5)
    return slow


def end_slow_clients(slow, totals, update):
    """Waits for the downloads and counts how each ended; lets the silent connections go."""
    downloads, silent = slow
    for download in downloads:
        download.join()
        totals[f"download through {update}: {download.outcome}"] += 1
    for connection in silent:
        if connection:
            connection.close()


def exchange(connection, request):
    """Sends `request` and reads one answer: ("answer", status, body), ("closed", ...) when the
    connection ended before any byte of it, ("reset", ...) likewise by a reset, ("cut", ...) when it
    broke off or timed out."""
    try:
        connection.sendall(request)
    except ConnectionResetError:
        return "reset", 0, b""
    except OSError:
        return "closed", 0, b""
    data = b""
    while True:
        end = data.find(b"\r\n\r\n")
        if end >= 0:
            head = data[:end].decode(errors="replace")
            length = 0
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value)
            if len(data) >= end + 4 + length:
                return "answer", int(head[9:12]), data[end + 4:end + 4 + length]
        try:
            piece = connection.recv(65536)
        except ConnectionResetError:
            return ("reset" if not data else "cut"), 0, b""
        except OSError:
            return "cut", 0, b""
        if not piece:
            return ("closed" if not data else "cut"), 0, b""
        data += piece


class Clients:
    def __init__(self, port):
        self.port = port
        self.counts = collections.Counter()
        self.longest_fresh_wait = 0.0
        self.longest_since_taken = 0.0
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.threads = [threading.Thread(target=self.kept) for _ in range(KEPT_CLIENTS)]
        self.threads += [threading.Thread(target=self.fresh) for _ in range(FRESH_CLIENTS)]
        for thread in self.threads:
            thread.start()

    def count(self, what):
        with self.lock:
            self.counts[what] += 1

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=30)

    def request(self, close):
        return (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n" +
                ("Connection: close\r\n" if close else "") + "\r\n").encode()

    def kept(self):
        connection, first = None, None
        while not self.done.is_set():
            if connection is None:
                connection, first = self.connect(), None
            how, status, body = exchange(connection, self.request(False))
            if how == "answer":
                marked = MARK in body
                if status != 200:
                    self.count(f"status {status}")
                elif first is False and marked:
                    self.count("200 from the release swapped in (a connection of the old launcher)")
                else:
                    self.count("200")
                if status == 200 and first is None:
                    first = marked
                continue
            connection.close()
            connection = None
            if how == "closed":
                self.count("sent again (kept-alive connection closed unread)")
            elif how == "reset":
                self.count("reset")
                self.count("sent again (kept-alive connection closed unread)")
            else:
                self.count("lost")
        if connection:
            connection.close()

    def fresh(self):
        while not self.done.is_set():
            began = time.monotonic()
            try:
                with self.connect() as connection:
                    how, status, _ = exchange(connection, self.request(True))
            except OSError:
                how, status = "refused", 0
            with self.lock:
                self.longest_fresh_wait = max(self.longest_fresh_wait, time.monotonic() - began)
                self.longest_since_taken = max(self.longest_since_taken, time.monotonic() - began)
            if how == "answer":
                self.count("200" if status == 200 else f"status {status}")
            else:
                if how == "reset":
                    self.count("reset")
                self.count("lost")

    def take_longest(self):
        """The longest wait of a fresh request since the last call, ended before this one."""
        with self.lock:
            longest, self.longest_since_taken = self.longest_since_taken, 0.0
        return longest

    def stop(self):
        self.done.set()
        for thread in self.threads:
            thread.join()
        return self.counts


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--launcher", "--secret-key", "--package"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="vessmark-handover-clients."))
    site = e2e.Site()
    driver = None
    clients = None
    totals = collections.Counter()
    apps = work / "apps"
    install = apps / "Vessmark"
    try:
        old_archive, _ = e2e.package(args, work / "old", "0.3.0", site.base + "/files")
        new_archive, new_record = e2e.package(args, work / "new", "0.4.0", site.base + "/files")
        big_old = work / "old-big.tar.gz"
        with_client_files(old_archive, big_old, "0.3.0", marked=False)
        old_archive = big_old
        marked = work / "marked.tar.gz"
        with_client_files(new_archive, marked, "0.4.0", marked=True)
        clientless = work / "clientless.tar.gz"
        e2e.without_client(new_archive, clientless, b"#!/bin/sh\n")
        site.files = {marked.name: marked.read_bytes(), clientless.name: clientless.read_bytes()}
        failing_feed = e2e.record_for(new_record, f"{site.base}/files/{clientless.name}",
                                      e2e.sign(args.secret_key, clientless, "0.4.0"))
        good_feed = e2e.record_for(new_record, f"{site.base}/files/{marked.name}",
                                   e2e.sign(args.secret_key, marked, "0.4.0"))
        env = profile_env(work)
        write_launcher_config(env, site.base, updateUrl="", launcherUpdateUrl=f"{site.base}/latest.json")
        for round_number in (1, 2):
            shutil.rmtree(apps, ignore_errors=True)
            install.mkdir(parents=True)
            subprocess.run(["tar", "-xzf", str(old_archive), "-C", str(install)], check=True)
            # The media-registry helper would bring the GStreamer registry up to date: nothing to
            # measure here.
            (install / "vessmark-media-registry").write_text("#!/bin/sh\n")
            driver = Session(install / "vessmark-launcher", env)
            old_pids = launchers_running_from(install / "vessmark-launcher")
            port = driver.invoke("server_status")
            # The beta server serves the same build on the next port (this runs where the game
            # ports are free).
            ports = [port, port + 1] if port == 43610 else [port]
            clients = Clients(port)
            time.sleep(1)
            site.feed = failing_feed
            slow = begin_slow_clients(ports)
            clients.take_longest()
            answer = driver.call("install_launcher_update")
            if "exit code 101" not in answer.get("error", ""):
                fail(f"round {round_number}: the failing update answered {answer}")
            say(f"round {round_number}: the failing update was refused with {answer['error']!r}")
            end_slow_clients(slow, totals, "a failing update")
            time.sleep(1)
            say(f"round {round_number}: the longest wait of a fresh request on the live port through the failing "
                f"update: {clients.take_longest():.2f} s")
            site.feed = good_feed
            slow = begin_slow_clients(ports)
            driver.execute("window.__VESSMARK__.invoke('install_launcher_update', {}).then("
                           "(v) => window.__answer = {ok: v}, (e) => window.__answer = {error: String(e)}); "
                           "return true;")
            new_pids = check_swapped_launcher(install, env, old_pids, "0.4.0")
            end_slow_clients(slow, totals, "a successful update")
            time.sleep(1)
            say(f"round {round_number}: the longest wait of a fresh request on the live port through the successful "
                f"update: {clients.take_longest():.2f} s")
            longest = clients.longest_fresh_wait
            counts = clients.stop()
            say(f"round {round_number}: the longest wait of a fresh request on the live port: {longest:.2f} s")
            clients = None
            say(f"round {round_number}: {dict(counts)}")
            totals.update(counts)
            driver.close(limit=5)  # the launcher it drove is gone
            driver = None
            for pid in new_pids:
                e2e.kill(pid, signal.SIGTERM)
            wait_for("the new launcher to end", lambda: not launchers_running_from(apps))
        print(json.dumps(dict(totals), indent=1))
        bad = [key for key in totals if key != "200" and not key.startswith("sent again")
               and not key.endswith(": whole")]
        if bad:
            fail(f"not every request was answered 200 from its server's own release: {bad}")
        say("every request was answered 200 from its server's own release; none was lost or reset")
    finally:
        if clients:
            clients.stop()
        if driver:
            driver.close(limit=5)
        end_started_processes()
        site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

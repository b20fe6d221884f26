#!/usr/bin/env python3
"""A figure, not a test that CI runs: what the game's clients get from the live server while the
launcher updates itself. Clients that keep one connection alive and clients that open one per
request ask for the client's page all the while; in each of two rounds 0.3.0 is installed, an
update whose launcher's setup fails comes and goes (the folders go back), then 0.4.0 is installed.
The page of 0.4.0 carries a mark, so that a kept-alive connection that the old launcher answered
with the page of 0.3.0 and later with the marked one tells that the old launcher served the release
swapped in. Through each update, on each port, a connection that sends nothing (as a browser's
connection made ahead of need) and two downloads of a large file that are still going out when the
servers stop accepting, read as a player's media and a paced download read: one takes 1 MiB as fast
as it comes and then pauses, about 0.5 MB/s, the other is `curl --limit-rate 2M`. Both pause long
enough for the sockets' buffers to fill, so that the server moves nothing for seconds at a time.
Once the new launcher serves, the same two downloads of its own large file on each port. Prints the
counts, how each download ended (whole with the bytes of the release it was asked of, or where it
was cut), when the old launcher ended, and the longest wait of a fresh connection's request on the
live port (connect to the end of the answer); exit code 0 when every request was answered 200 from
its server's own release, none was lost or reset (a request that a kept-alive connection carried
when the server closed it unread is sent again, as HTTP clients do, and counted), and every
download was whole.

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
BIG_SIZE = 40 << 20  # some 20 s at 2 MB/s, 80 s at 0.5 MB/s: longer than any pause
# A player's media: a burst as fast as it comes, then a pause until the period is over.
BURST = 1 << 20
BURST_PERIOD = 2.0
PACED_RATE = "2M"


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
            else:
                target.addfile(member, source.extractfile(member) if member.isfile() else None)
            if name == "resources/dist/index.html":
                big = tarfile.TarInfo(member.name.replace("index.html", "big.bin"))
                big.size = BIG_SIZE
                big.mode = 0o644
                big.mtime = member.mtime
                target.addfile(big, io.BytesIO(big_bytes(version)))


class Download(threading.Thread):
    """Downloads the large file from `port` in a thread of its own and tells how it ended: "whole"
    with the bytes of `version`, or where it was cut."""

    def __init__(self, port, version, work):
        super().__init__()
        self.port, self.version, self.work = port, version, work
        self.outcome, self.figure = None, ""
        self.start()

    def run(self):
        began = time.monotonic()
        try:
            self.outcome = self.download()
        except OSError as error:
            self.outcome = f"failed: {error}"
        self.figure = f"{time.monotonic() - began:.1f} s"


class BurstyDownload(Download):
    """Reads as a player's media does: 1 MiB as fast as it comes, then a pause until two seconds
    have passed since the burst began, about 0.5 MB/s. The receive buffer is the system's, as a
    browser's is."""
    kind = "a 0.5 MB/s bursty reader"

    def download(self):
        expected = big_bytes(self.version)
        with socket.create_connection(("127.0.0.1", self.port), timeout=120) as connection:
            connection.sendall(f"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode())
            data = b""
            while b"\r\n\r\n" not in data:
                piece = connection.recv(65536)
                if not piece:
                    return "ended before the head"
                data += piece
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(next(line.split(b":")[1] for line in head.split(b"\r\n")
                              if line.lower().startswith(b"content-length:")))
            received = len(body)
            whole = body == expected[:received]
            while received < length:
                burst_began, burst = time.monotonic(), 0
                while burst < BURST and received < length:
                    piece = connection.recv(min(65536, length - received))
                    if not piece:
                        break
                    whole = whole and piece == expected[received:received + len(piece)]
                    received += len(piece)
                    burst += len(piece)
                if burst == 0:
                    break
                time.sleep(max(0.0, burst_began + BURST_PERIOD - time.monotonic()))
        if received < length:
            return f"cut at {received} of {length} bytes"
        if not whole or length != BIG_SIZE:
            return "whole, but not the bytes of the release it was asked of"
        return "whole"


class PacedDownload(Download):
    """`curl --limit-rate 2M`: curl takes what the socket holds and then waits until its average is
    back at the rate."""
    kind = "a curl --limit-rate 2M download"

    def download(self):
        out = Path(tempfile.mkstemp(prefix="paced.", dir=self.work)[1])
        try:
            curl = subprocess.run(["curl", "--silent", "--show-error", "--noproxy", "*", "--http1.1",
                                   "--limit-rate", PACED_RATE, "--max-time", "600", "--output", str(out),
                                   f"http://127.0.0.1:{self.port}/big.bin"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            received = out.stat().st_size
            if curl.returncode != 0:
                return f"cut at {received} of {BIG_SIZE} bytes (curl exit {curl.returncode}: {curl.stderr.strip()})"
            if out.read_bytes() != big_bytes(self.version):
                return "whole, but not the bytes of the release it was asked of"
            return "whole"
        finally:
            out.unlink(missing_ok=True)


def silent_connection(port):
    """A connection that sends nothing, as a browser's made ahead of need."""
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=60)
    except OSError:
        return None


def begin_downloads(ports, version, work):
    return [kind(p, version, work) for p in ports for kind in (BurstyDownload, PacedDownload)]


def begin_slow_clients(ports, work):
    """The downloads and a silent connection on each port, a moment before an update."""
    slow = begin_downloads(ports, "0.3.0", work), [silent_connection(p) for p in ports]
    time.sleep(0.5)
    return slow


def end_downloads(downloads, totals, update):
    """Waits for the downloads and counts how each ended."""
    for download in downloads:
        download.join()
        say(f"{download.kind} on {download.port} ({download.version}) through {update}: {download.outcome}, "
            f"{download.figure}")
        totals[f"{download.kind} through {update}: {download.outcome.split(' at ')[0]}"] += 1


def end_slow_clients(slow, totals, update):
    """Waits for the downloads and counts how each ended; lets the silent connections go."""
    downloads, silent = slow
    end_downloads(downloads, totals, update)
    for connection in silent:
        if connection:
            connection.close()


def serves_marked_page(port):
    """Whether the launcher that answers on `port` now is the new one."""
    connection = None
    try:
        connection = socket.create_connection(("127.0.0.1", port), timeout=30)
        how, status, body = exchange(connection, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                                                 "Connection: close\r\n\r\n".encode())
        return how == "answer" and status == 200 and MARK in body
    except OSError:
        return False
    finally:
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
            slow = begin_slow_clients(ports, work)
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
            slow = begin_slow_clients(ports, work)
            clicked = time.monotonic()
            driver.execute("window.__VESSMARK__.invoke('install_launcher_update', {}).then("
                           "(v) => window.__answer = {ok: v}, (e) => window.__answer = {error: String(e)}); "
                           "return true;")
            # The new launcher serves: what is asked from now on is asked of its release.
            wait_for("the new launcher to serve", lambda: serves_marked_page(port))
            say(f"round {round_number}: the new launcher serves {time.monotonic() - clicked:.1f} s after the click")
            new_downloads = begin_downloads(ports, "0.4.0", work)
            # The old launcher stays until the answers it was sending have gone out.
            wait_for("the old launcher to end", lambda: not any(pid in old_pids for pid in launchers_running_from(apps)))
            say(f"round {round_number}: the old launcher ended {time.monotonic() - clicked:.1f} s after the click")
            new_pids = check_swapped_launcher(install, env, old_pids, "0.4.0")
            end_slow_clients(slow, totals, "a successful update, from the old launcher")
            end_downloads(new_downloads, totals, "a successful update, from the new launcher")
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

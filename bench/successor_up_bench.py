#!/usr/bin/env python3
"""How long a launcher that an install starts takes to say that it is up (it holds single instance,
its main window exists and its setup has run), on two idle cores and on the same two cores while two
busy loops hold them; prints the medians side by side and their ratio, and the longest stretch in
which the starting launcher used no processor time (looked at every 250 ms, as the install does),
which must stay well below successor_wait_limit: the install gives up only after that long without
any work. Goal: the longest stretch at most a tenth of successor_wait_limit (3 s of 30 s).

    dbus-run-session -- tests/fixtures/private_display.sh python3 bench/successor_up_bench.py BUILD [rounds]

BUILD is a build folder holding vessmark-launcher and resources/dist. Each start gets a fresh
profile; nothing is fetched (every address in launcher.json is empty).
"""
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from e2e_support import profile_env, stop_process, write_launcher_config  # noqa: E402

CORES = "0,1"
LIMIT = 120.0  # seconds; a start that takes longer counts as failed


def processor_time(pid):
    """Clock ticks of processor time that `pid` and its waited-for children used; None when gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return sum(int(value) for value in fields[11:15])


def come_up(build, root):
    """Seconds from the start of a launcher to its report that it is up, and the longest stretch in
    seconds without processor time meanwhile."""
    env = profile_env(root)
    write_launcher_config(env, "")
    read_end, write_end = os.pipe()
    env["VESSMARK_UPDATE_REPORT_FD"] = str(write_end)
    started = time.monotonic()
    launcher = subprocess.Popen(["taskset", "-c", CORES, str(Path(build) / "vessmark-launcher")], env=env,
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        used, last_work, longest_idle = None, started, 0.0
        while True:
            ready, _, _ = select.select([read_end], [], [], 0.25)
            now = time.monotonic()
            # taskset execs the launcher in its own process: the pid stays the same.
            now_used = processor_time(launcher.pid)
            if now_used != used:
                used, last_work = now_used, now
            longest_idle = max(longest_idle, now - last_work)
            if ready:
                break
            if now - started > LIMIT:
                raise SystemExit(f"the launcher did not come up within {LIMIT:.0f} s (exit {launcher.poll()})")
        if os.read(read_end, 1) != b"\x01":
            raise SystemExit(f"the launcher ended before it came up (exit {launcher.poll()})")
        return time.monotonic() - started, longest_idle
    finally:
        os.close(read_end)
        stop_process(launcher)


def main():
    if len(sys.argv) < 2:
        raise SystemExit("usage: successor_up_bench.py BUILD [rounds]")
    build = Path(sys.argv[1]).resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    header = Path(__file__).resolve().parent.parent / "src" / "launcher_update" / "successor.hpp"
    limit = re.search(r"successor_wait_limit\{(\d+)\}", header.read_text())
    idle, busy, stretches = [], [], []
    for round_number in range(rounds):
        with tempfile.TemporaryDirectory(prefix="vessmark-up-bench.") as root:
            Path(root, "idle").mkdir()
            seconds, stretch = come_up(build, Path(root, "idle"))
            idle.append(seconds)
            stretches.append(stretch)
            loops = [subprocess.Popen(["taskset", "-c", core, sys.executable, "-c", "while True: pass"])
                     for core in CORES.split(",")]
            try:
                Path(root, "busy").mkdir()
                seconds, stretch = come_up(build, Path(root, "busy"))
                busy.append(seconds)
                stretches.append(stretch)
            finally:
                for loop in loops:
                    loop.send_signal(signal.SIGKILL)
                    loop.wait()
        print(f"round {round_number + 1}: idle {idle[-1]:.2f} s, busy {busy[-1]:.2f} s", flush=True)
    idle_median, busy_median = statistics.median(idle), statistics.median(busy)
    print(f"come-up on cores {CORES}: idle median {idle_median:.2f} s (max {max(idle):.2f}), "
          f"two busy loops median {busy_median:.2f} s (max {max(busy):.2f}), ratio {busy_median / idle_median:.2f}")
    wait_limit = float(limit.group(1)) if limit else 30.0
    print(f"longest stretch without processor time during a start: {max(stretches):.2f} s "
          f"(goal <= {wait_limit / 10:.1f} s, a tenth of successor_wait_limit {wait_limit:.0f} s)")
    with open("/proc/loadavg") as load:
        print(f"load average at the end: {load.read().split()[0]}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""How long a launcher that an install starts takes to say that it is up (it holds single instance,
its main window exists and its setup has run), on two idle cores and on the same two cores while two
busy loops hold them; prints the medians side by side, their ratio, and the limit the install waits
(successor_wait_limit), which must stay well above the busy figure.

    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/successor_up_bench.py BUILD [rounds]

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


def come_up(build, root):
    """Seconds from the start of a launcher to its report that it is up."""
    env = profile_env(root)
    write_launcher_config(env, "")
    read_end, write_end = os.pipe()
    env["VESSMARK_UPDATE_REPORT_FD"] = str(write_end)
    started = time.monotonic()
    launcher = subprocess.Popen(["taskset", "-c", CORES, str(Path(build) / "vessmark-launcher")], env=env,
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], LIMIT)
        if not ready or os.read(read_end, 1) != b"\x01":
            raise SystemExit(f"the launcher did not come up within {LIMIT:.0f} s (exit {launcher.poll()})")
        return time.monotonic() - started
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
    idle, busy = [], []
    for round_number in range(rounds):
        with tempfile.TemporaryDirectory(prefix="vessmark-up-bench.") as root:
            Path(root, "idle").mkdir()
            idle.append(come_up(build, Path(root, "idle")))
            loops = [subprocess.Popen(["taskset", "-c", core, sys.executable, "-c", "while True: pass"])
                     for core in CORES.split(",")]
            try:
                Path(root, "busy").mkdir()
                busy.append(come_up(build, Path(root, "busy")))
            finally:
                for loop in loops:
                    loop.send_signal(signal.SIGKILL)
                    loop.wait()
        print(f"round {round_number + 1}: idle {idle[-1]:.2f} s, busy {busy[-1]:.2f} s", flush=True)
    idle_median, busy_median = statistics.median(idle), statistics.median(busy)
    print(f"come-up on cores {CORES}: idle median {idle_median:.2f} s (max {max(idle):.2f}), "
          f"two busy loops median {busy_median:.2f} s (max {max(busy):.2f}), ratio {busy_median / idle_median:.2f}")
    if limit:
        print(f"successor_wait_limit {limit.group(1)} s: {int(limit.group(1)) / max(busy):.1f} times the slowest busy start")
    with open("/proc/loadavg") as load:
        print(f"load average at the end: {load.read().split()[0]}")


if __name__ == "__main__":
    main()

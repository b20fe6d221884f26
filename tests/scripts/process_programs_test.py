#!/usr/bin/env python3
"""What the harnesses' fork rule (tests/fixtures/process_programs.py) counts, case by case.

    process_programs_test.py

Each case starts a holder program (Python) that makes a child as the case says, lists the holder
and its child (or a part of them) and compares what `without_unstarted_forks` keeps with what the
rule promises:
- a fork before its exec is left out, as long as its parent is listed too; without its parent it
  counts;
- a fork that started another program, or its parent's own program file while addresses are
  randomized, counts;
- with address randomization off, a fork that starts its parent's program file with arguments of
  the same length has its parent's start vector and is left out (where the rule stops);
- a fork that ended and a process that this user cannot read count as gone.
Each wait is bounded; exit code 0 on success, 1 on failure.
"""
import json
import os
import select
import subprocess
import sys
from pathlib import Path

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
sys.path.insert(0, str(FIXTURES))
from process_programs import without_unstarted_forks  # noqa: E402

LIMIT = 60.0  # seconds for each wait: only stops a hang
failures = []

# The holder: `parent MODE` makes its child as MODE says and writes "child PID" once the child has
# done its part; `child! MODE` is that child after it started the holder's own file again (the two
# words have the same length, so that both vectors can be alike). Both wait until their standard
# input ends.
HOLDER = r"""
import ctypes, os, sys
role, mode = sys.argv[1], sys.argv[2]
def wait_for_end():
    while os.read(0, 4096):
        pass
if role == "child!":
    print("child", os.getpid(), flush=True)
    wait_for_end()
    sys.exit(0)
if mode == "unreadable":
    # Read only by its own user, and not even by that one once it is not dumpable.
    ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)  # PR_SET_DUMPABLE
    print("child", os.getpid(), flush=True)
    wait_for_end()
    sys.exit(0)
ready_read, ready_write = os.pipe()
child = os.fork()
if child == 0:
    os.close(ready_read)
    if mode == "before-exec":
        os.write(ready_write, b"!")
        wait_for_end()
        os._exit(0)
    if mode == "ended":
        os._exit(0)
    os.close(ready_write)
    if mode == "other-file":
        os.execv("/bin/sh", ["/bin/sh", "-c", 'echo child $$; while read -r line; do :; done'])
    os.execv(sys.executable, [sys.executable, "-c", sys.argv[3], "child!", mode, sys.argv[3]])
os.close(ready_write)
if mode == "before-exec":
    os.read(ready_read, 1)
    print("child", child, flush=True)
elif mode == "ended":
    # Ended, and not reaped until the test is done with it.
    os.waitid(os.P_PID, child, os.WEXITED | os.WNOWAIT)
    print("child", child, flush=True)
wait_for_end()
os.waitpid(child, 0)
"""


class Holder:
    def __init__(self, mode, address_randomization=True):
        prefix = [] if address_randomization else ["setarch", os.uname().machine, "-R"]
        self.process = subprocess.Popen([*prefix, sys.executable, "-c", HOLDER, "parent", mode, HOLDER],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.parent = self.process.pid
        self.child = None
        # setarch starts the holder in its own place, so the pid stays the holder's.
        line = self.read_line()
        if line.startswith("child "):
            self.child = int(line.split()[1])

    def read_line(self):
        ready, _, _ = select.select([self.process.stdout], [], [], LIMIT)
        return self.process.stdout.readline().strip() if ready else ""

    def end(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def check(what, condition):
    print(f"{'ok' if condition else 'FAILED'}: {what}", flush=True)
    if not condition:
        failures.append(what)


def kept_as(pids, reader_user):
    """What the rule keeps of `pids`, read by this process or, given a user id, by a process of
    that user."""
    if reader_user is None:
        return without_unstarted_forks(pids)
    code = (Path(FIXTURES / "process_programs.py").read_text()
            + "\nimport json, sys\nprint(json.dumps(without_unstarted_forks(json.loads(sys.argv[1]))))\n")
    # The system's Python: one under a user's home may be closed to the reader.
    result = subprocess.run(["/usr/bin/python3", "-c", code, json.dumps(pids)], user=reader_user,
                            group=reader_user, extra_groups=[], cwd="/", capture_output=True, text=True, timeout=LIMIT)
    return json.loads(result.stdout) if result.returncode == 0 else f"the reader failed: {result.stderr.strip()}"


def randomized():
    return Path("/proc/sys/kernel/randomize_va_space").read_text().strip() != "0"


def can_turn_randomization_off():
    try:
        return subprocess.run(["setarch", os.uname().machine, "-R", "true"], timeout=LIMIT).returncode == 0
    except OSError:
        return False


# name, holder mode, address randomization, which of (parent, child) are listed, which are kept,
# the condition under which the case can be shown here (None: always)
ROOT = os.geteuid() == 0
NOBODY = 65534
CASES = [
    ("a fork before its exec, beside its parent", "before-exec", True, "parent child", "parent", None),
    ("a fork before its exec, without its parent", "before-exec", True, "child", "child", None),
    ("a fork that started another program", "other-file", True, "parent child", "parent child", None),
    ("a fork that started its parent's program file, addresses randomized", "same-file", True,
     "parent child", "parent child", randomized),
    ("a fork that started its parent's program file with arguments of the same length, randomization off",
     "same-file", False, "parent child", "parent", can_turn_randomization_off),
    ("a fork that ended and is not reaped yet", "ended", True, "parent child", "parent", None),
    ("a process that cannot be read", "unreadable", True, "child", "", None),
]


def run_case(name, mode, address_randomization, listed, kept, condition):
    if condition is not None and not condition():
        print(f"skipped: {name}: this machine cannot show it ({condition.__name__} is false)")
        return
    holder = Holder(mode, address_randomization)
    try:
        if holder.child is None:
            check(f"{name}: the holder made its child", False)
            return
        pids = {"parent": holder.parent, "child": holder.child}
        listing = [pids[which] for which in listed.split()]
        expected = [pids[which] for which in kept.split()]
        # Root reads every process: the unreadable one is read by another user.
        reader = NOBODY if mode == "unreadable" and ROOT else None
        got = kept_as(listing, reader)
        names = {pid: which for which, pid in pids.items()}
        shown = [names.get(pid, pid) for pid in got] if isinstance(got, list) else got
        check(f"{name}: of [{listed}] the rule keeps {shown}, expected [{kept}]", got == expected)
    finally:
        holder.end()


for case in CASES:
    run_case(*case)
# The limit is no accident of one start: with randomization off the vectors are alike every time.
if can_turn_randomization_off():
    for attempt in range(2):
        run_case(f"the same again ({attempt + 2} of 3)", *CASES[4][1:])
if failures:
    print(f"{len(failures)} checks failed", file=sys.stderr)
    sys.exit(1)

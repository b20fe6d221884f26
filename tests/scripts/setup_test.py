#!/usr/bin/env python3
"""What scripts/setup says when packages are missing and it cannot install them.

    setup_test.py REPO_ROOT

A copy of the script runs with stand-ins on its PATH: `dpkg-query` finds no package installed and
`id` names an ordinary user; every other program it may reach is the machine's, except `sudo`,
which a minimal Debian lacks (table: with and without a stand-in `sudo`, which records its call and
fails). Without sudo the script ends with 1 and says to run it as root, and nothing reaches the
steps after the packages; with sudo it asks sudo for apt-get. Exit code 0 on success, 1 on failure.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(sys.argv[1]).resolve()
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAILED: " + text)


def stand_in(folder, name, body):
    path = folder / name
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)


def run_setup(with_sudo):
    work = Path(tempfile.mkdtemp(prefix="vessmark-setup-test-"))
    try:
        (work / "scripts").mkdir()
        shutil.copy(ROOT / "scripts" / "setup", work / "scripts" / "setup")
        # The steps after the packages: reached only when the packages are there.
        stand_in(work / "scripts", "ui-node", f"touch '{work}/reached'\n")
        stand_in(work / "scripts", "ui-packages", f"touch '{work}/reached'\n")
        bin_dir = work / "bin"
        bin_dir.mkdir()
        stand_in(bin_dir, "dpkg-query", "exit 1\n")
        stand_in(bin_dir, "id", "echo 1000\n")
        if with_sudo:
            stand_in(bin_dir, "sudo", f"echo \"$*\" >> '{work}/sudo-calls'\nexit 1\n")
        # The machine's own programs that the script uses, and no sudo among them.
        tools = work / "tools"
        tools.mkdir()
        for name in ("bash", "env", "grep", "dirname", "cat"):
            found = shutil.which(name)
            check(found is not None, f"{name} is not on this machine")
            if found:
                (tools / name).symlink_to(found)
        result = subprocess.run([str(work / "scripts" / "setup")], capture_output=True, text=True, timeout=60,
                                env={"PATH": f"{bin_dir}:{tools}", "HOME": str(work)})
        sudo_calls = (work / "sudo-calls").read_text().splitlines() if (work / "sudo-calls").exists() else []
        return result, sudo_calls, (work / "reached").exists()
    finally:
        shutil.rmtree(work, ignore_errors=True)


for with_sudo in (False, True):
    name = "with sudo" if with_sudo else "without sudo"
    result, sudo_calls, reached = run_setup(with_sudo)
    check(result.returncode != 0, f"{name}: setup ended with 0 although no package could be installed")
    check(not reached, f"{name}: setup went on past the missing packages")
    check(result.stderr.startswith("setup: installing build-essential "), f"{name}: {result.stderr!r}")
    if with_sudo:
        check(sudo_calls[:1] == ["apt-get update -qq"], f"{name}: sudo was called with {sudo_calls}")
    else:
        check(result.returncode == 1, f"{name}: exit code {result.returncode}")
        check("run scripts/setup as root" in result.stderr, f"{name}: no word of what to do: {result.stderr!r}")
        check("command not found" not in result.stderr, f"{name}: {result.stderr!r}")

sys.exit(1 if failures else 0)

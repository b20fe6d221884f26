#!/usr/bin/env python3
"""scripts/test reads its arguments before it installs or builds anything.

    test_script_test.py REPO_ROOT

A copy of the script runs beside a stand-in scripts/setup that records being reached (table: --help,
-h, a mistyped flag, a stray word). --help prints the usage and ends with 0; anything it does not
know ends with 2, "unknown argument: ..." and the usage; in neither case is the set-up reached.
Exit code 0 on success, 1 on failure.
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from checks import check, end

ROOT = Path(sys.argv[1]).resolve()

CASES = [
    # arguments, exit code, what standard output holds, what standard error holds
    (["--help"], 0, "Usage: scripts/test", ""),
    (["-h"], 0, "Usage: scripts/test", ""),
    (["--sanitize=address,undefined", "--buld-only"], 2, "", "unknown argument: --buld-only\nUsage: scripts/test"),
    (["build"], 2, "", "unknown argument: build\nUsage: scripts/test"),
]

for arguments, code, out, err in CASES:
    work = Path(tempfile.mkdtemp(prefix="vessmark-test-script-"))
    try:
        (work / "scripts").mkdir()
        shutil.copy(ROOT / "scripts" / "test", work / "scripts" / "test")
        setup = work / "scripts" / "setup"
        setup.write_text(f"#!/bin/sh\ntouch '{work}/reached'\nexit 1\n")
        setup.chmod(0o755)
        result = subprocess.run([str(work / "scripts" / "test"), *arguments], capture_output=True, text=True,
                                timeout=60)
        what = " ".join(arguments)
        check(f"{what}: exit code {code} (got {result.returncode})", result.returncode == code)
        check(f"{what}: standard output holds {out!r}", out in result.stdout and (out or not result.stdout))
        check(f"{what}: standard error holds {err!r}", err in result.stderr and (err or not result.stderr))
        check(f"{what}: the set-up is not reached", not (work / "reached").exists())
    finally:
        shutil.rmtree(work, ignore_errors=True)

end()

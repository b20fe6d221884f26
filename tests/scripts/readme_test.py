#!/usr/bin/env python3
"""What the README says of the sanitizer build, the benchmarks and the end-to-end runs holds.

    readme_test.py REPO_ROOT BUILD_DIR

- The optimisation of the sanitizer build, as the README gives it, is what a sanitizer build
  compiles with: configured afresh in a scratch folder, a file of the launcher's code and one of a
  test program's own code each carry the -O and -g (the last of each on their command line) that
  the README names for them.
- Every benchmark (bench/*_bench.cpp, bench/*.py) states its goal in its opening comment and
  prints it: a text it writes holds "goal".
- The end-to-end runs' wait, TIME_LIMIT of tests/e2e/e2e_support.py, is 10x the slowest start
  seen (SLOWEST_START_SEEN there), and every ctest entry that runs an end-to-end script leaves a
  whole wait room: its run budget (VESSMARK_E2E_RUN_LIMIT) at least TIME_LIMIT and below the
  entry's TIMEOUT, so that the run, not the runner, tells a hang.

Exit code 0 on success, 1 on failure.
"""
import ast
import json
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

from checks import check, end

ROOT = Path(sys.argv[1]).resolve()
BUILD = Path(sys.argv[2]).resolve()
LIMIT = 600  # seconds for a configure or a ctest listing: only stops a hang
README = (ROOT / "README.md").read_text()


# --- the sanitizer build's flags ---

def last_flags(command):
    arguments = shlex.split(command)
    optimisation = [a for a in arguments if re.fullmatch(r"-O[0-3sgz]?", a)]
    debug = [a for a in arguments if re.fullmatch(r"-g[0-3]?", a)]
    return f"{optimisation[-1] if optimisation else '(none)'} {debug[-1] if debug else '(none)'}"


def check_sanitizer_flags():
    with tempfile.TemporaryDirectory(prefix="vessmark-readme-sanitize.") as scratch:
        configured = subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", scratch, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             "-DVESSMARK_SANITIZE=address,undefined"], capture_output=True, text=True, timeout=LIMIT)
        if configured.returncode != 0:
            check(f"a sanitizer build configures: {configured.stderr[-2000:]}", False)
            return
        commands = json.loads((Path(scratch) / "compile_commands.json").read_text())
    flags = {}
    for entry in commands:
        source = Path(entry["file"]).resolve()
        part = "launcher" if source.is_relative_to(ROOT / "src") else \
            "tests" if source.is_relative_to(ROOT / "tests") and source.match("*_test.cpp") else None
        if part and part not in flags:
            flags[part] = last_flags(entry.get("command") or shlex.join(entry["arguments"]))
    print(f"sanitizer build: the launcher's code at {flags.get('launcher')}, the tests' at {flags.get('tests')}")
    said = re.search(r"the launcher's code at\s+`([^`]*)`.*?the test programs' own code at\s+`([^`]*)`",
                     README, re.S)
    check("the README names the sanitizer build's flags", said is not None)
    if said:
        check(f"the launcher's code: README {said.group(1)!r}, build {flags.get('launcher')!r}",
              said.group(1) == flags.get("launcher"))
        check(f"the test programs' own code: README {said.group(2)!r}, build {flags.get('tests')!r}",
              said.group(2) == flags.get("tests"))


# --- the benchmarks' goals ---

def opening_comment_and_texts(path):
    text = path.read_text()
    if path.suffix == ".py":
        tree = ast.parse(text)
        texts = []
        for node in ast.walk(tree):
            if isinstance(node, ast.Call) and getattr(node.func, "id", None) == "print":
                texts += [c.value for a in node.args for c in ast.walk(a)
                          if isinstance(c, ast.Constant) and isinstance(c.value, str)]
        return ast.get_docstring(tree) or "", texts
    opening = []
    for line in text.splitlines():
        if not line.startswith("//"):
            break
        opening.append(line)
    code = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("//"))
    return "\n".join(opening), re.findall(r'"((?:[^"\\\n]|\\.)*)"', code)


def check_benchmarks():
    benchmarks = sorted(ROOT.glob("bench/*_bench.cpp")) + sorted(ROOT.glob("bench/*.py"))
    check("there are benchmarks", len(benchmarks) > 5)
    for path in benchmarks:
        opening, texts = opening_comment_and_texts(path)
        states = "goal" in opening.lower()
        prints = any("goal" in text.lower() for text in texts)
        check(f"{path.name} states its goal in its opening comment", states)
        check(f"{path.name} prints its goal", prints)


# --- the end-to-end runs' limits ---

def module_constants(path):
    values = {}
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            try:
                values[node.targets[0].id] = ast.literal_eval(node.value)
            except ValueError:
                pass
    return values


def runs_end_to_end(argument):
    path = Path(argument)
    if path.suffix != ".py" or not path.is_file():
        return False
    return re.search(r"^\s*(from e2e_support import|import e2e_support)", path.read_text(), re.M) is not None


def check_end_to_end_limits():
    constants = module_constants(ROOT / "tests/e2e/e2e_support.py")
    time_limit, slowest = constants.get("TIME_LIMIT"), constants.get("SLOWEST_START_SEEN")
    check(f"e2e_support gives TIME_LIMIT ({time_limit}) and the slowest start seen ({slowest})",
          isinstance(time_limit, float) and isinstance(slowest, float))
    if not isinstance(time_limit, float) or not isinstance(slowest, float):
        return
    check(f"TIME_LIMIT {time_limit:.0f} s is at least 10x the slowest start seen ({slowest:.0f} s)",
          time_limit >= 10 * slowest)
    listing = subprocess.run(["ctest", "--test-dir", str(BUILD), "--show-only=json-v1"], capture_output=True,
                             text=True, timeout=LIMIT)
    check("ctest lists the tests", listing.returncode == 0)
    entries = [t for t in json.loads(listing.stdout or "{}").get("tests", [])
               if any(runs_end_to_end(a) for a in t.get("command", []))]
    check(f"the end-to-end entries are found: {[t['name'] for t in entries]}", len(entries) >= 8)
    for test in entries:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        timeout = float(properties.get("TIMEOUT", 0))
        budget = next((float(v.split("=", 1)[1]) for v in properties.get("ENVIRONMENT", [])
                       if v.startswith("VESSMARK_E2E_RUN_LIMIT=")), None)
        check(f"{test['name']}: a wait of {time_limit:.0f} s fits in its run budget ({budget}) and that within "
              f"its TIMEOUT ({timeout:.0f})", budget is not None and time_limit <= budget < timeout)


check_sanitizer_flags()
check_benchmarks()
check_end_to_end_limits()
end()

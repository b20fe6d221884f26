"""What the script checks share: each check says ok or FAILED as it goes, and the run ends with the
count of those that failed, so that one failure does not hide the ones after it."""
import sys

failures = []


def check(what, condition):
    print(f"{'ok' if condition else 'FAILED'}: {what}", flush=True)
    if not condition:
        failures.append(what)


def end():
    if failures:
        print(f"{len(failures)} checks failed", file=sys.stderr)
        sys.exit(1)

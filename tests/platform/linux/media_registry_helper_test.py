#!/usr/bin/env python3
"""The launcher's media-registry helper (vessmark-media-registry), run without a display: it writes GStreamer's registry where the web engine reads it (the user's
cache folder, or GST_REGISTRY), prints nothing, ends with 0, and a second run finds the registry
current and leaves the file as it was (same inode, same time)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HELPER = sys.argv[1]


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def run_helper(env):
    done = subprocess.run([HELPER], env=env, capture_output=True, timeout=300)
    if done.returncode != 0 or done.stdout or done.stderr:
        fail("helper: exit %d, out %r, err %r" % (done.returncode, done.stdout[-300:], done.stderr[-300:]))


def identity(path):
    status = os.stat(path)
    return status.st_ino, status.st_mtime_ns, status.st_size


def main():
    root = tempfile.mkdtemp(prefix="vessmark-media-registry-")
    env = {key: value for key, value in os.environ.items() if not key.startswith("GST_")}
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["XDG_CACHE_HOME"] = os.path.join(root, "cache")
    cases = [("the user's cache folder", dict(env), os.path.join(root, "cache", "gstreamer-1.0", "registry.*.bin")),
             ("GST_REGISTRY", dict(env, GST_REGISTRY=os.path.join(root, "own", "registry.bin")),
              os.path.join(root, "own", "registry.bin"))]
    for name, case_env, pattern in cases:
        run_helper(case_env)
        found = glob.glob(pattern)
        if len(found) != 1 or os.path.getsize(found[0]) < 1024:
            fail("%s: registry %r after the helper" % (name, found))
        before = identity(found[0])
        run_helper(case_env)
        if identity(found[0]) != before:
            fail("%s: the second run rewrote a current registry" % name)
    # GST_REGISTRY wrote nowhere else.
    if len(glob.glob(os.path.join(root, "cache", "gstreamer-1.0", "*"))) != 1:
        fail("the cache folder holds %r" % os.listdir(os.path.join(root, "cache", "gstreamer-1.0")))
    shutil.rmtree(root, ignore_errors=True)
    print("ok")


main()

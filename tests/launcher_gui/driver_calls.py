"""What the launcher's WebDriver tests share: failing with a message, a free loopback port, a JSON
call to the driver, and polling for a readiness signal until the test's own deadline."""
import json
import socket
import sys
import time
import urllib.request


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=90) as answer:
        return json.loads(answer.read() or b"null")


def wait_for(what, probe, deadline):
    """Polls `probe` until it answers something other than None; the readiness signal is the page's
    own text, so this waits exactly as long as the launcher takes, up to `deadline` (monotonic)."""
    while time.monotonic() < deadline:
        value = probe()
        if value is not None:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)

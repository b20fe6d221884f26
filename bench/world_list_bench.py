#!/usr/bin/env python3
"""The longest stall of the real launcher's page when a Save of the settings refreshes a long world
list, beside the same figure with 7 worlds, measured in the same run.

    build/bench/world_list_bench [rounds] [--trace]

A small worlds service on 127.0.0.1 lists the worlds (six of seven online) and every latency probe
goes to a port where nothing listens, so each one is refused at once and all the answers come back
together. The launcher is driven through WebKitWebDriver; its page shows the list already, and the
player saves the settings page unchanged, which fetches the list again and probes every online
world. A 50 ms page timer keeps its longest gap from the click on Save until every probe has been
answered and four more ticks have passed: that gap is the longest time the page could not answer
the player. Each round measures 7 and then 500 worlds; the run prints every round and the
min / median / max of both sizes and of their ratio. Goal: the 500-world stall under 0.5 s and
within 5x the 7-world stall.

--trace prints, for the last 500-world Save, the page timer's long gaps with the commands called and
answered in each, to see where the time goes.

Without DISPLAY it starts itself again under a private X server and session bus with a throwaway
HOME (tests/fixtures/throwaway_home.sh --session). Everything listens on and talks to 127.0.0.1.
"""
import json
import os
import shutil
import socket
import statistics
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from e2e_support import Session, profile_env, say, wait_for, write_launcher_config  # noqa: E402

# The page timer and the command log: every command the page calls and every answer it gets pass
# the document as events, which the page's own world can watch without touching the bridge.
ARM = """
const load = window.__load ??= {};
clearInterval(load.timer);
if (!load.watching) {
  load.watching = true;
  document.addEventListener('vessmark-call', (event) => {
    const call = JSON.parse(String(event.detail));
    load.log.push([performance.now(), 'call', call.name]);
    if (call.name === 'ping_world') load.pings.add(call.id);
  });
  document.addEventListener('vessmark-answer', (event) => {
    const id = JSON.parse(String(event.detail)).id;
    load.log.push([performance.now(), 'answer', id]);
    if (load.pings.delete(id)) load.answered++;
  });
}
Object.assign(load, { stall: 0, quiet: 0, frame: false, drawn: false, last: performance.now(), answered: 0, pings: new Set(), log: [], gaps: [],
                      start: performance.now() });
load.timer = setInterval(() => {
  const now = performance.now();
  if (load.quiet < 4) {
    load.stall = Math.max(load.stall, now - load.last);
    if (now - load.last > 100) load.gaps.push([load.last, now]);
  }
  // Quiet from the first frame after the last answer on, which draws the answers.
  if (load.answered >= arguments[0] && load.pings.size === 0 && !load.frame) {
    load.frame = true;
    requestAnimationFrame(() => (load.drawn = true));
  }
  if (load.drawn) load.quiet++;
  load.last = now;
}, 50);
"""


def world(id, probe_port):
    return {"id": id, "name": f"World {id}", "online": id % 7 != 0, "players": 40 + id, "country": "DEU",
            "members": id % 2 == 0, "botting": id % 5 == 0, "maintenance": False,
            "clientURL": f"http://127.0.0.1/play#free,127.0.0.1,{probe_port}"}


def start_worlds_service(state):
    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.split("?")[0] != "/api/worlds":
                self.send_error(404)
                return
            body = json.dumps({"worlds": [world(i + 1, state["probe_port"]) for i in range(state["count"])]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def refused_port():
    """A loopback port that nobody listens on: a connection there is refused at once."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def online(count):
    return sum(1 for id in range(1, count + 1) if id % 7 != 0)


def save(session, count, limit=180):
    """Saves the settings unchanged with `count` worlds listed; answers the longest stall in ms."""
    session.click("#win-settings")
    wait_for("the settings page", lambda: session.visible("#settings"))
    session.execute(ARM, [online(count)])
    session.click("#settings-save")
    wait_for(f"the probes of {count} worlds", lambda: session.execute("return window.__load.quiet >= 4;"), limit=limit)
    return session.execute("return window.__load.stall;")


def measure(session, state, count):
    """Shows `count` worlds (one Save that loads them), then times an unchanged Save."""
    state["count"] = count
    save(session, count)
    rows = session.execute("return document.querySelectorAll('#world-list .world').length;")
    if rows != count:
        raise SystemExit(f"{rows} rows for {count} worlds")
    return save(session, count)


def trace(session):
    log, gaps, start = session.execute("return [window.__load.log, window.__load.gaps, window.__load.start];")
    print("page timer gaps over 100 ms after the click on Save (ms from the click), with the commands in each:")
    for begin, end in gaps:
        inside = [entry for entry in log if begin <= entry[0] <= end]
        calls = {}
        answers = 0
        for _, kind, what in inside:
            if kind == "call":
                calls[what] = calls.get(what, 0) + 1
            else:
                answers += 1
        named = ", ".join(f"{name} x{n}" for name, n in calls.items()) or "none"
        print(f"  {begin - start:7.0f} .. {end - start:7.0f}  ({end - begin:4.0f} ms)  calls: {named}; answers: {answers}")
        buckets = {}
        for at, kind, _ in inside:
            b = int((at - start) // 50) * 50
            buckets.setdefault(b, {"call": 0, "answer": 0})[kind] += 1
        for b in sorted(buckets):
            print(f"      {b:6d} ms: {buckets[b]['call']} calls, {buckets[b]['answer']} answers")


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    rounds = int(args[0]) if args else 3
    build = Path(os.environ["WORLD_LIST_BENCH_BUILD"])
    root = Path(os.environ.get("TMPDIR", "/tmp")) / f"vessmark-world-list-bench.{os.getpid()}"
    root.mkdir()
    state = {"count": 7, "probe_port": refused_port()}
    server, base = start_worlds_service(state)
    session = None
    small, large = [], []
    try:
        env = profile_env(root)
        write_launcher_config(env, base, updateUrl="")
        session = Session(build / "vessmark-launcher", env)
        wait_for("the gate", lambda: session.visible("#login-gate"))
        session.click("#gate-skip")
        wait_for("the first world list", lambda: session.execute(
            "return document.querySelectorAll('#world-list .world').length === 7;"))
        for turn in range(rounds):
            small.append(measure(session, state, 7))
            large.append(measure(session, state, 500))
            say(f"round {turn + 1}: longest stall {small[-1]:.0f} ms with 7 worlds, {large[-1]:.0f} ms with 500 "
                f"({large[-1] / small[-1]:.1f}x)")
        if "--trace" in sys.argv:
            trace(session)
    finally:
        if session:
            session.close()
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)
    ratios = [l / s for s, l in zip(small, large)]
    print(f"longest stall of an unchanged Save, {rounds} rounds (min / median / max); goal: 500 worlds under 500 ms "
          "and within 5x of 7")
    for name, values, unit in (("7 worlds", small, " ms"), ("500 worlds", large, " ms"), ("500 / 7", ratios, "x")):
        values = sorted(values)
        digits = 1 if unit == "x" else 0
        print(f"  {name:<11} {values[0]:.{digits}f} / {statistics.median(values):.{digits}f} / {values[-1]:.{digits}f}{unit}")


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        os.execvp("bash", ["bash", str(SOURCE / "tests" / "fixtures" / "throwaway_home.sh"), "--session",
                           sys.executable, *sys.argv])
    main()

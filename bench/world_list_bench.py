#!/usr/bin/env python3
"""The longest stall of the real launcher's page when a Save of the settings brings a long world list,
beside the same figure with 7 worlds, on the road a player takes to it: once when the Save brings
worlds the page has never drawn (the first draw), once when it brings the same list again (the
unchanged Save).

    build/bench/world_list_bench [rounds] [--trace]

Each round starts the launcher twice, with a fresh profile, once for each size. The demo services
answer the news, the server status and the client manifest through a forwarding proxy on 127.0.0.1
that holds every piece it passes on for a moment, as a network does, so their answers come in while
the list is being drawn; a small worlds service on 127.0.0.1 lists the worlds (six of seven online),
and every latency probe goes to a port where nothing listens, so each one is refused at once and the
answers come back together. The launcher is driven through WebKitWebDriver and draws its pages as it
does for a player on this machine (a driven session would otherwise composite them where a player's
launcher paints them without). As a player's: the world list holds 7 or 500 worlds from the start;
the launcher installs the client at start, and once that start-up update is done the settings page
is opened from the title bar and saved once, unmeasured; then a Save brings as many worlds new to the
page, and another Save brings that list again. A 50 ms page timer keeps its longest gap from the
click on Save until every probe has been answered and four more ticks have passed: that gap is the
longest time the page could not answer the player. Beside it the bench reads how long the page's
thread ran within that gap (its processor time, which a busy machine does not stretch the way it
stretches the gap). The run prints every round and the min / median / max of both sizes and of their
ratio, for the first draw and for the unchanged Save. Goal for both: the 500-world stall under 0.5 s
and within 5x the 7-world stall.

--trace prints, for the last round's two 500-world Saves, the page timer's long gaps with the
commands called and answered in each, to see where the time goes.

Without DISPLAY it starts itself again under a private X server and session bus with a throwaway
HOME (tests/fixtures/throwaway_home.sh --session). Everything listens on and talks to 127.0.0.1.
"""
import bisect
import os
import shutil
import statistics
import sys
import threading
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from e2e_support import (Session, children_of, draw_as_a_player, profile_env, say, start_demo_services,  # noqa: E402
                         start_forwarding_proxy, stop_process, wait_for, write_launcher_config)
from world_service import online, refused_port, start_worlds_service  # noqa: E402

# How long the proxy holds each piece it passes on, in seconds: a service a little way off.
PROXY_HOLD = 0.05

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
    // The id leads the answer's text: no need to read a whole world list again to find it.
    const id = Number(/^\\{"id":(\\d+)/.exec(String(event.detail))?.[1]);
    load.log.push([performance.now(), 'answer', id]);
    if (load.pings.delete(id)) load.answered++;
  });
}
Object.assign(load, { stall: 0, gap: [0, 0], quiet: 0, frame: false, drawn: false, last: performance.now(), answered: 0,
                      pings: new Set(), log: [], gaps: [], start: performance.now(), origin: performance.timeOrigin });
load.timer = setInterval(() => {
  const now = performance.now();
  if (load.quiet < 4) {
    if (now - load.last > load.stall) {
      load.stall = now - load.last;
      load.gap = [load.last, now];
    }
    if (now - load.last > 100) load.gaps.push([load.last, now]);
  }
  // Quiet from the first frame after the last answer on, which draws the answers, once every row
  // is there.
  const rows = document.querySelectorAll('#world-list .world').length;
  if (load.answered >= arguments[0] && load.pings.size === 0 && rows === arguments[1] && !load.frame) {
    load.frame = true;
    requestAnimationFrame(() => (load.drawn = true));
  }
  if (load.drawn) load.quiet++;
  load.last = now;
}, 50);
"""


class ThreadClock:
    """The processor time a thread has run (its schedstat), read every millisecond against the wall
    clock while it is on, so that the time it ran within any span of those can be told."""

    def __init__(self, pid):
        self.path = f"/proc/{pid}/task/{pid}/schedstat"
        self.samples = []
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            try:
                with open(self.path) as stat:
                    ran = int(stat.read().split()[0]) / 1e6
            except (OSError, ValueError, IndexError):
                return
            self.samples.append((time.time() * 1000, ran))
            time.sleep(0.001)

    def stop(self):
        self.running = False
        self.thread.join()

    def ran_at(self, wall):
        """Milliseconds the thread had run by the wall clock time `wall` (ms since the epoch)."""
        at = min(max(bisect.bisect_left(self.samples, (wall,)), 1), len(self.samples) - 1)
        (w0, r0), (w1, r1) = self.samples[at - 1], self.samples[at]
        return r0 if w1 <= w0 else r0 + (r1 - r0) * min(max((wall - w0) / (w1 - w0), 0), 1)


def page_thread(session):
    """The pid of the web process that runs the launcher's page (its main thread runs the page)."""
    for launcher in session.launcher_pids():
        for child in children_of(launcher):
            try:
                if Path(f"/proc/{child}/comm").read_text().startswith("WebKitWebProces"):
                    return child
            except OSError:
                continue
    return None


def save(session, state, limit=180):
    """Saves the settings unchanged with the worlds `state` lists; answers the longest stall in ms, the
    processor time the page's thread ran within it (None when it could not be read), and the page
    timer's long gaps with the commands in each."""
    count = state["count"]
    session.click("#win-settings")
    wait_for("the settings page", lambda: session.visible("#settings"))
    session.execute(ARM, [online(state), count])
    web = page_thread(session)
    clock = ThreadClock(web) if web else None
    try:
        session.click("#settings-save")
        wait_for(f"the probes of {count} worlds", lambda: session.execute("return window.__load.quiet >= 4;"),
                 limit=limit)
    finally:
        if clock:
            clock.stop()
    stall, (begin, end), origin, log, gaps, start = session.execute(
        "const l = window.__load; return [l.stall, l.gap, l.origin, l.log, l.gaps, l.start];")
    ran = clock.ran_at(origin + end) - clock.ran_at(origin + begin) if clock and len(clock.samples) > 1 else None
    return {"stall": stall, "ran": ran, "log": log, "gaps": gaps, "start": start}


def show_new_worlds(session, state, count):
    """Saves once with `count` worlds the page has never drawn; answers that Save's figures."""
    state["first"] += 1000
    state["count"] = count
    figures = save(session, state)
    rows = session.execute("return document.querySelectorAll('#world-list .world').length;")
    if rows != count:
        raise SystemExit(f"{rows} rows for {count} worlds")
    return figures


def launcher_life(build, root, life, state, worlds_base, proxy_base, count):
    """A launcher started afresh on a profile of its own, with `count` worlds listed from the start, and
    taken along a player's road: the start-up update, the settings page from the title bar and an
    unmeasured Save, then the first draw of `count` new worlds and the unchanged Save of them. Answers
    the figures of the last two."""
    (root / f"life-{life}").mkdir()
    env = profile_env(root / f"life-{life}")
    draw_as_a_player(env)
    state["first"] += 1000
    state["count"] = count
    write_launcher_config(env, worlds_base, siteUrl=proxy_base, updateUrl=f"{proxy_base}/client/manifest.json")
    session = Session(build / "vessmark-launcher", env)
    try:
        wait_for("the gate", lambda: session.visible("#login-gate"))
        session.click("#gate-skip")
        wait_for("the first world list", lambda: session.execute(
            "return document.querySelectorAll('#world-list .world').length === arguments[0];", [count]))
        wait_for("the start-up update's end", lambda: session.text("#progress-label") == "Ready")
        save(session, state)
        return show_new_worlds(session, state, count), save(session, state)
    finally:
        session.close()


def trace(title, figures):
    log, gaps, start = figures["log"], figures["gaps"], figures["start"]
    print(f"{title}: page timer gaps over 100 ms after the click on Save (ms from the click), with the commands in each:")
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


def spread(values, digits=0, unit=" ms"):
    values = sorted(values)
    return f"{values[0]:.{digits}f} / {statistics.median(values):.{digits}f} / {values[-1]:.{digits}f}{unit}"


def summary(title, small, large):
    print(f"{title}, {len(small)} rounds (min / median / max):")
    for name, figures in (("7 worlds", small), ("500 worlds", large)):
        ran = [f["ran"] for f in figures if f["ran"] is not None]
        print(f"  {name:<11} {spread([f['stall'] for f in figures])}"
              + (f"   (the page's thread ran {spread(ran)} of it)" if ran else ""))
    print(f"  {'500 / 7':<11} {spread([l['stall'] / s['stall'] for s, l in zip(small, large)], 1, 'x')}")


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    rounds = int(args[0]) if args else 3
    build = Path(os.environ["WORLD_LIST_BENCH_BUILD"])
    root = Path(os.environ.get("TMPDIR", "/tmp")) / f"vessmark-world-list-bench.{os.getpid()}"
    root.mkdir()
    state = {"count": 7, "first": 1, "probe_port": refused_port()}
    demo = server = stop_proxy = None
    first = {7: [], 500: []}
    unchanged = {7: [], 500: []}
    try:
        (root / "services").mkdir()
        demo, demo_base = start_demo_services(build, root, profile_env(root / "services"))
        proxy_base, stop_proxy = start_forwarding_proxy(demo_base, PROXY_HOLD)
        server, worlds_base = start_worlds_service(state, proxy_base)
        say(f"the launcher draws its pages {draw_as_a_player(dict(os.environ))}")
        life = 0
        for turn in range(rounds):
            figures = {}
            for count in (7, 500):
                life += 1
                figures[count] = launcher_life(build, root, life, state, worlds_base, proxy_base, count)
                first[count].append(figures[count][0])
                unchanged[count].append(figures[count][1])
            line = []
            for name, kept in (("the first draw", first), ("the unchanged Save", unchanged)):
                small, large = kept[7][-1]["stall"], kept[500][-1]["stall"]
                line.append(f"{name} {small:.0f} ms with 7 worlds, {large:.0f} ms with 500 ({large / small:.1f}x)")
            say(f"round {turn + 1}: longest stall of " + "; of ".join(line))
        if "--trace" in sys.argv:
            trace("first draw of 500 worlds", figures[500][0])
            trace("unchanged Save of 500 worlds", figures[500][1])
    finally:
        if server:
            server.shutdown()
        if stop_proxy:
            stop_proxy()
        if demo:
            stop_process(demo)
        shutil.rmtree(root, ignore_errors=True)
    print("longest stall; goal for both: 500 worlds under 500 ms and within 5x of 7")
    summary("first draw (worlds the page has not drawn yet)", first[7], first[500])
    summary("unchanged Save", unchanged[7], unchanged[500])


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        os.execvp("bash", ["bash", str(SOURCE / "tests" / "fixtures" / "throwaway_home.sh"), "--session",
                           sys.executable, *sys.argv])
    main()

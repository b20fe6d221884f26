#!/usr/bin/env python3
"""The longest stall of the real launcher's page on each road by which a long world list first reaches
it, beside the same figure with 7 worlds, as a player takes the road.

    build/bench/world_list_bench [rounds] [--trace] [--roads=start,save,refresh]

Each road, for each size (7 or 500 worlds), starts the launcher afresh, with a fresh profile that
holds one saved account (so the login gate stays closed): the first draw of a long list in a page
that has drawn none yet, as at a player's start, not a page that has. The demo services answer the
news, the server status and the client manifest through a forwarding proxy on 127.0.0.1 that holds
every piece it passes on for a moment, as a network does, so their answers come in while the list is
being drawn; a small worlds service on 127.0.0.1 lists the worlds (six of seven online), and every
latency probe goes to a port where nothing listens, so each one is refused at once and the answers
come back together. The launcher is driven through WebKitWebDriver and draws its pages as it does
for a player on this machine (a driven session would otherwise composite them where a player's
launcher paints them without). WEBKIT_FORCE_COMPOSITING_MODE=1 in the environment measures composited
drawing instead: where OpenGL is a software rasteriser, a long stall there is spent mostly by the
rasteriser compiling its shaders on the page's thread. Every list a road brings holds worlds the page
has never drawn. The roads:
  start      the page's first list, at the launcher's start, holds the size's worlds (the
             start-up update of the client runs beside it);
  save       the page starts with 7 worlds; once the start-up update is done, after one
             unmeasured Save of 7 worlds, a Save from the title bar's settings page brings the
             size's worlds;
  unchanged  then that list saved again unchanged (every row's element stays; its probes answer
             anew);
  refresh    the page starts with 7 worlds, and the page's own periodic refresh brings the size's
             worlds.
A 50 ms page timer keeps its longest gap from the Save's click (from the moment the list was asked
for, on the other roads, whose answer the service holds until the timer runs) until every probe has
been answered and four more ticks have passed: that gap is the longest time the page could not
answer the player. Beside it the bench reads how long the page's thread ran within that gap (its
processor time, which a busy machine does not stretch the way it stretches the gap). The run prints
every round and, for each road, the min / median / max of both sizes and of their ratio. Goal for
each road: the 500-world stall under 0.5 s and within 5x the 7-world stall.

--roads= takes only the roads named (save takes the unchanged Save too). --trace prints, for the
last round's 500-world roads, the page timer's long gaps with the commands called and answered in
each, to see where the time goes.

Without DISPLAY it starts itself again under a private X server and session bus with a throwaway
HOME (tests/fixtures/throwaway_home.sh --session). Everything listens on and talks to 127.0.0.1.
"""
import bisect
import json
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
                         start_forwarding_proxy, start_keyring, stop_process, wait_for, write_launcher_config)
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


def measure(session, state, begin, limit=180):
    """Arms the page timer, lets `begin()` bring the worlds `state` lists, and waits until the page
    has drawn them and every probe has answered; answers the longest stall in ms, the processor time
    the page's thread ran within it (None when it could not be read), and the page timer's long gaps
    with the commands in each."""
    count = state["count"]
    session.execute(ARM, [online(state), count])
    web = page_thread(session)
    clock = ThreadClock(web) if web else None
    try:
        begin()
        wait_for(f"the probes of {count} worlds", lambda: session.execute("return window.__load.quiet >= 4;"),
                 limit=limit)
    finally:
        if clock:
            clock.stop()
    stall, (start, end), origin, log, gaps, armed = session.execute(
        "const l = window.__load; return [l.stall, l.gap, l.origin, l.log, l.gaps, l.start];")
    ran = clock.ran_at(origin + end) - clock.ran_at(origin + start) if clock and len(clock.samples) > 1 else None
    rows = session.execute("return document.querySelectorAll('#world-list .world').length;")
    if rows != count:
        raise SystemExit(f"{rows} rows for {count} worlds")
    return {"stall": stall, "ran": ran, "log": log, "gaps": gaps, "start": armed}


def save(session, state):
    """Saves the settings unchanged from the title bar's settings page, bringing the worlds `state`
    lists; answers the figures."""
    session.click("#win-settings")
    wait_for("the settings page", lambda: session.visible("#settings"))
    return measure(session, state, lambda: session.click("#settings-save"))


def held_list(session, state):
    """Holds the worlds service's next answer (unless it holds one already), waits until the page asks
    for the list (at its start or its periodic refresh), and measures from then until the page has
    drawn and probed the answer."""
    held = state["held"] = state.get("held") or threading.Event()
    wait_for("the page to ask for the worlds", lambda: state["waiting"] > 0, limit=90)

    def release():
        state["held"] = None
        held.set()

    try:
        return measure(session, state, release)
    finally:
        release()


def new_worlds(state, count):
    """The next list the service answers: `count` worlds the page has never drawn."""
    state["first"] += 1000
    state["count"] = count


def a_few_worlds(session, state):
    """An unmeasured Save that brings 7 worlds new to the page; answers once they are drawn."""
    new_worlds(state, 7)
    session.click("#win-settings")
    wait_for("the settings page", lambda: session.visible("#settings"))
    session.click("#settings-save")
    wait_for("a list of 7 worlds", lambda: session.execute(
        "return [...document.querySelectorAll('#world-list .world')].map((row) => +row.dataset.world).join() === "
        "arguments[0];", [",".join(str(state["first"] + i) for i in range(7))]))


def launcher_life(build, root, life, state, worlds_base, proxy_base, count, road):
    """A launcher started afresh on a profile of its own (one saved account, so the login gate stays
    closed), taken along `road` with `count` worlds (see the module's text). Answers the figures of
    each road taken."""
    (root / f"life-{life}").mkdir()
    env = profile_env(root / f"life-{life}")
    draw_as_a_player(env)
    settings = write_launcher_config(env, worlds_base, siteUrl=proxy_base,
                                     updateUrl=f"{proxy_base}/client/manifest.json")
    (settings / "profiles.json").write_text(json.dumps([
        {"id": "5b0f3c9e-8a41-4d7e-b2a6-3f1e9c7d2a10", "label": "Ann", "username": "ann", "script": None, "args": None},
    ]))
    if road == "start":
        new_worlds(state, count)
        state["held"] = threading.Event()
    else:
        new_worlds(state, 7)
    session = None
    try:
        if road == "start":
            # The list is held until the page timer runs: its first draw is measured whole.
            session = Session(build / "vessmark-launcher", env)
            return {"start": held_list(session, state)}
        session = Session(build / "vessmark-launcher", env)
        wait_for("the first world list", lambda: session.execute(
            "return document.querySelectorAll('#world-list .world').length === 7;"))
        wait_for("the start-up update's end", lambda: session.text("#progress-label") == "Ready")
        if road == "save":
            a_few_worlds(session, state)
            new_worlds(state, count)
            return {"save": save(session, state), "unchanged": save(session, state)}
        state["held"] = threading.Event()
        new_worlds(state, count)
        return {"refresh": held_list(session, state)}
    finally:
        held = state.get("held")
        if held is not None:
            held.set()
        state["held"] = None
        if session:
            session.close()


def trace(title, figures):
    log, gaps, start = figures["log"], figures["gaps"], figures["start"]
    print(f"{title}: page timer gaps over 100 ms from the start (ms from it), with the commands in each:")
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


ROADS = (("start", "the list at start"),
         ("save", "a Save that grows the list from 7 worlds"),
         ("unchanged", "the same list saved again unchanged"),
         ("refresh", "a periodic refresh that grows the list from 7 worlds"))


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
    named = [arg.split("=", 1)[1].split(",") for arg in sys.argv[1:] if arg.startswith("--roads=")]
    lives = [life for life in ("start", "save", "refresh") if not named or life in named[-1]]
    roads = [(road, title) for road, title in ROADS if road in lives or (road == "unchanged" and "save" in lives)]
    build = Path(os.environ["WORLD_LIST_BENCH_BUILD"])
    root = Path(os.environ.get("TMPDIR", "/tmp")) / f"vessmark-world-list-bench.{os.getpid()}"
    root.mkdir()
    state = {"count": 7, "first": 1, "probe_port": refused_port()}
    demo = server = stop_proxy = None
    kept = {road: {7: [], 500: []} for road, _ in roads}
    try:
        (root / "services").mkdir()
        services_env = profile_env(root / "services")
        # The saved account's password is looked up at start: a Secret Service that answers at once.
        start_keyring(services_env)
        demo, demo_base = start_demo_services(build, root, services_env)
        proxy_base, stop_proxy = start_forwarding_proxy(demo_base, PROXY_HOLD)
        server, worlds_base = start_worlds_service(state, proxy_base)
        say(f"the launcher draws its pages {draw_as_a_player(dict(os.environ))}")
        life = 0
        for turn in range(rounds):
            figures = {}
            for count in (7, 500):
                figures[count] = {}
                for road in lives:
                    life += 1
                    figures[count].update(launcher_life(build, root, life, state, worlds_base, proxy_base, count, road))
                for road, _ in roads:
                    kept[road][count].append(figures[count][road])
            line = []
            for road, _ in roads:
                small, large = kept[road][7][-1]["stall"], kept[road][500][-1]["stall"]
                line.append(f"{road} {small:.0f} / {large:.0f} ms ({large / small:.1f}x)")
            say(f"round {turn + 1}: longest stall with 7 / 500 worlds: " + "; ".join(line))
        if "--trace" in sys.argv:
            for road, title in roads:
                trace(f"{title}, 500 worlds", figures[500][road])
    finally:
        if server:
            server.shutdown()
        if stop_proxy:
            stop_proxy()
        if demo:
            stop_process(demo)
        shutil.rmtree(root, ignore_errors=True)
    print("longest stall; goal for each road: 500 worlds under 500 ms and within 5x of 7")
    for road, title in roads:
        summary(f"{road}: {title}", kept[road][7], kept[road][500])


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        os.execvp("bash", ["bash", str(SOURCE / "tests" / "fixtures" / "throwaway_home.sh"), "--session",
                           sys.executable, *sys.argv])
    main()

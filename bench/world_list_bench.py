#!/usr/bin/env python3
"""The longest stall of the real launcher's page when a Save of the settings refreshes a long world
list, beside the same figure with 7 worlds, measured in the same run: once when the Save brings
worlds the page has never drawn (the first draw, as at a start with a long list), once when it
brings the same list again (the unchanged Save).

    build/bench/world_list_bench [rounds] [--trace]

The demo services answer the news and the server status; a small worlds service on 127.0.0.1
lists the worlds (six of seven online) and every latency probe goes to a port where nothing
listens, so each one is refused at once and all the answers come back together. The launcher is
driven through WebKitWebDriver; its page shows a list already, and the player saves the settings
page unchanged, which fetches the list again and probes every online world. A 50 ms page timer
keeps its longest gap from the click on Save until every probe has been answered and four more
ticks have passed: that gap is the longest time the page could not answer the player. Each round
starts from 7 rows, draws 7 new worlds, saves them unchanged, then draws 500 new worlds (the list
grows from 7 to 500) and saves those unchanged; every row of a first draw changes again as its probe answers. The run
prints every round and the min / median / max of both sizes and of their ratio, for the first draw
and for the unchanged Save. Goal for both: the 500-world stall under 0.5 s and within 5x the
7-world stall.

--trace prints, for the last round's two 500-world Saves, the page timer's long gaps with the
commands called and answered in each, to see where the time goes.

Without DISPLAY it starts itself again under a private X server and session bus with a throwaway
HOME (tests/fixtures/throwaway_home.sh --session). Everything listens on and talks to 127.0.0.1.
"""
import os
import shutil
import statistics
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from e2e_support import (Session, profile_env, say, start_demo_services, stop_process, wait_for,  # noqa: E402
                         write_launcher_config)
from world_service import online, refused_port, start_worlds_service  # noqa: E402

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


def save(session, state, limit=180):
    """Saves the settings unchanged with the worlds `state` lists; answers the longest stall in ms and
    the page timer's long gaps with the commands in each."""
    count = state["count"]
    session.click("#win-settings")
    wait_for("the settings page", lambda: session.visible("#settings"))
    session.execute(ARM, [online(state), count])
    session.click("#settings-save")
    wait_for(f"the probes of {count} worlds", lambda: session.execute("return window.__load.quiet >= 4;"), limit=limit)
    return session.execute("return [window.__load.stall, window.__load.log, window.__load.gaps, window.__load.start];")


def show_new_worlds(session, state, count):
    """Saves once with `count` worlds the page has never drawn; answers that Save's figures."""
    state["first"] += 1000
    state["count"] = count
    figures = save(session, state)
    rows = session.execute("return document.querySelectorAll('#world-list .world').length;")
    if rows != count:
        raise SystemExit(f"{rows} rows for {count} worlds")
    return figures


def measure(session, state, count):
    """The first draw of `count` new worlds, then the unchanged Save of them."""
    return show_new_worlds(session, state, count), save(session, state)


def trace(title, figures):
    _, log, gaps, start = figures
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


def summary(title, small, large):
    ratios = [l / s for s, l in zip(small, large)]
    print(f"{title}, {len(small)} rounds (min / median / max):")
    for name, values, unit in (("7 worlds", small, " ms"), ("500 worlds", large, " ms"), ("500 / 7", ratios, "x")):
        values = sorted(values)
        digits = 1 if unit == "x" else 0
        print(f"  {name:<11} {values[0]:.{digits}f} / {statistics.median(values):.{digits}f} / {values[-1]:.{digits}f}{unit}")


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    rounds = int(args[0]) if args else 3
    build = Path(os.environ["WORLD_LIST_BENCH_BUILD"])
    root = Path(os.environ.get("TMPDIR", "/tmp")) / f"vessmark-world-list-bench.{os.getpid()}"
    root.mkdir()
    state = {"count": 7, "first": 1, "probe_port": refused_port()}
    demo = server = session = None
    first = {7: [], 500: []}
    unchanged = {7: [], 500: []}
    try:
        env = profile_env(root)
        demo, demo_base = start_demo_services(build, root, env)
        server, base = start_worlds_service(state, demo_base)
        write_launcher_config(env, base, siteUrl=demo_base, updateUrl="")
        session = Session(build / "vessmark-launcher", env)
        wait_for("the gate", lambda: session.visible("#login-gate"))
        session.click("#gate-skip")
        wait_for("the first world list", lambda: session.execute(
            "return document.querySelectorAll('#world-list .world').length === 7;"))
        for turn in range(rounds):
            # Back to 7 rows first, so that the first draw of 7 new worlds does not also pay for showing the
            # last round's 500 rows again.
            show_new_worlds(session, state, 7)
            figures = {}
            for count in (7, 500):
                figures[count] = measure(session, state, count)
                first[count].append(figures[count][0][0])
                unchanged[count].append(figures[count][1][0])
            say(f"round {turn + 1}: longest stall of the first draw {first[7][-1]:.0f} ms with 7 worlds, "
                f"{first[500][-1]:.0f} ms with 500 ({first[500][-1] / first[7][-1]:.1f}x); of the unchanged Save "
                f"{unchanged[7][-1]:.0f} ms with 7, {unchanged[500][-1]:.0f} ms with 500 "
                f"({unchanged[500][-1] / unchanged[7][-1]:.1f}x)")
        if "--trace" in sys.argv:
            trace("first draw of 500 worlds", figures[500][0])
            trace("unchanged Save of 500 worlds", figures[500][1])
    finally:
        if session:
            session.close()
        if server:
            server.shutdown()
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

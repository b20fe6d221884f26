#!/usr/bin/env python3
"""A long world list in the real launcher, driven through WebKitWebDriver.

Run under a private display and session bus:
    dbus-run-session -- tests/fixtures/private_display.sh python3 tests/e2e/worlds_e2e.py BUILD_DIR [OUT_DIR]

A small worlds service on 127.0.0.1 lists n worlds, six of seven online, whose latency probes all
connect to one listening socket, so every probe answers. A saved settings page makes the launcher
fetch the list and probe it, first 7 worlds and then 500, each new to the page. What the page does
with them is counted, so that the run holds on any machine (how fast it is, is the world list
benchmark's, bench/world_list_bench): the 500 rows come at most 50 a pass, no pass writes more than
50 rows, new and changed together, no row loads a picture of its own, no animation frame writes the
list twice, outside frames only the Save's first draw writes it (never a probe's answer), the
probes start at most 25 in one run of script, and the same list saved again unchanged (its probes
refused, so that each reads the same again) writes nothing into it. A list drawn again after every
probe answer froze the page for most of a minute. Then a driven click on a row below the view, while
a list of 500 new worlds still grows, picks its world. Last, the list keeps the place of a player who
holds a row with the keyboard when the worlds service drops 60 worlds above it (the engine anchors no
scrolling by itself). Writes worlds-500.png and worlds-place.png. Every wait is bounded; exit code 0 on success, 1 on failure.
"""
import shutil
import socket
import threading

from e2e_support import TIME_LIMIT, Session, fail, profile_env, run_folders, say, wait_for, write_launcher_config
from world_service import online, refused_port, start_worlds_service
from x_screen import Screen, box_on_screen, wait_for_picture, window_showing_page

RING_BLUE = (0x3C, 0xB0, 0xFD)  # the focus ring
SCREEN_LIMIT = 10.0  # a repaint takes a frame or two: the limit only stops a wait for one that never comes

# Notes every write into the world list with the run of animation frame callback it was made in
# (null outside one; not the frame's time stamp, which two frames of a busy machine can share), the
# most frame callbacks the page had asked for and not yet had run at one time, every command the
# page calls and every answer it gets (they pass the document as events), and each run of script's
# probes. Armed again before each Save: the counts start from there.
ARM = """
const load = window.__load ??= {};
if (!load.armed) {
  load.armed = true;
  const inList = (node) => (node instanceof Element ? node : node.parentElement)?.closest('#world-list') != null;
  load.note = (frame, records) => {
    const ours = records.filter((record) => inList(record.target));
    if (ours.length === 0) return;
    let added = 0;
    const rows = new Set();
    for (const record of ours) {
      const target = record.target instanceof Element ? record.target : record.target.parentElement;
      if (target.id !== 'world-list') {
        rows.add(target.closest('#world-list > li'));
        continue;
      }
      for (const node of record.addedNodes) {
        if (!(node instanceof HTMLLIElement && node.querySelector('.world'))) continue;
        added++;
        rows.add(node);
      }
    }
    load.passes.push([frame, added, ours.length, rows.size]);
  };
  document.addEventListener('load', (event) => inList(event.target) && load.pictures++, true);
  load.observer = new MutationObserver((records) => load.note(null, records));
  load.observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const frameRequest = window.requestAnimationFrame.bind(window);
  const frameCancel = window.cancelAnimationFrame.bind(window);
  load.frameRequest = frameRequest;
  load.frameRuns = 0;
  load.framesAsked = new Set();
  window.requestAnimationFrame = (callback) => {
    // Only the page's own script counts: the driver's scripts ask for frames of their own.
    const own = new Error().stack?.includes(location.origin) ?? false;
    const id = frameRequest((stamp) => {
      load.framesAsked.delete(id);
      const run = ++load.frameRuns;
      load.note(null, load.observer.takeRecords());
      try {
        callback(stamp);
      } finally {
        load.note(run, load.observer.takeRecords());
      }
    });
    if (own) load.framesAsked.add(id);
    load.mostFramesAsked = Math.max(load.mostFramesAsked, load.framesAsked.size);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    load.framesAsked.delete(id);
    frameCancel(id);
  };
  let batchOpen = false;
  document.addEventListener('vessmark-call', (event) => {
    const call = JSON.parse(String(event.detail));
    if (call.name === 'fetch_worlds') load.fetches++;
    if (call.name !== 'ping_world') return;
    load.pings.add(call.id);
    load.asked++;
    if (!batchOpen) {
      batchOpen = true;
      load.batches.push(0);
      queueMicrotask(() => (batchOpen = false));
    }
    load.batches[load.batches.length - 1]++;
  });
  document.addEventListener('vessmark-answer', (event) => {
    if (load.pings.delete(JSON.parse(String(event.detail)).id)) load.answered++;
  });
}
load.observer.takeRecords();
Object.assign(load, { passes: [], batches: [], pings: new Set(), asked: 0, answered: 0, fetches: 0, pictures: 0,
                      mostFramesAsked: load.framesAsked.size });
"""

# Resolves once two frames have passed: the frame after the last answer has drawn it. Asked of the
# engine itself, not counted with the page's own frames.
TWO_FRAMES = ("const done = arguments[arguments.length - 1]; const frame = window.__load.frameRequest; "
              "frame(() => frame(() => done(true)));")


def start_ping_target():
    """A socket that takes every connection and closes it at once: each probe answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)

    def take():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connection.close()

    threading.Thread(target=take, daemon=True).start()
    return listener


def save(session, state):
    """Saves the settings with the worlds `state` lists, waits until every probe has answered and the
    list shows them, and answers what the page did meanwhile."""
    count = state["count"]
    session.click("#win-settings")
    wait_for("the settings page", lambda: session.visible("#settings"))
    session.execute(ARM)
    session.click("#settings-save")
    probed = online(state)
    wait_for(f"the probes of {count} worlds", lambda: session.execute(
        "const load = window.__load; return load.asked >= arguments[0] && load.answered >= load.asked && "
        "load.pings.size === 0 && document.querySelectorAll('#world-list .world').length === arguments[1] && "
        "![...document.querySelectorAll('#world-list .ping')].some((ping) => ping.textContent === '\u2026');",
        [probed, count]), limit=180)
    session.execute_async(TWO_FRAMES)
    return session.execute("const load = window.__load; return {passes: load.passes, batches: load.batches, "
                           "asked: load.asked, answered: load.answered, fetches: load.fetches, pictures: load.pictures, "
                           "mostFramesAsked: load.mostFramesAsked};")


def show_new_worlds(session, state, count):
    """Saves with `count` worlds new to the page; answers what the page did, or None when the page's
    own periodic refresh came in between (its draw and probes would be counted with the Save's)."""
    state["first"] += 1000
    state["count"] = count
    load = save(session, state)
    return load if load["fetches"] == 1 else None


def check_first_draw(load, count, probed):
    """What a Save of `count` new worlds may do: see the module's text."""
    passes = load["passes"]
    growth = [added for _, added, _, _ in passes if added > 0]
    written = [rows for _, _, _, rows in passes]
    outside = [writes for frame, _, writes, _ in passes if frame is None]
    say(f"{count} new worlds: {len(passes)} writes into the list ({len(outside)} outside a frame), rows added "
        f"{' '.join(map(str, growth))}, rows written {' '.join(map(str, written))}; probes started "
        f"{' '.join(map(str, load['batches']))}; pictures loaded in the list {load['pictures']}")
    if sum(growth) != count or max(growth) > 50:
        fail(f"the {count} rows came {growth} at a time, not at most 50 a pass")
    if max(written) > 50:
        fail(f"a pass wrote {max(written)} rows, new and changed, not at most 50")
    if load["pictures"] > 0:
        fail(f"{load['pictures']} pictures loaded in the list: its rows fetch a picture each")
    if load["mostFramesAsked"] != 1:
        fail(f"the page had {load['mostFramesAsked']} frame callbacks asked for at once, not 1: an animation frame may "
             "write the list more than once, or the answers are not drawn in frames")
    if len(outside) > 1:
        fail(f"{len(outside)} writes into the list outside a frame: the probes' answers are drawn as they come")
    if load["asked"] != probed or sum(load["batches"]) != probed or max(load["batches"]) > 25:
        fail(f"{load['asked']} probes of {probed} worlds, started {load['batches']} at a time")


# Focuses the 151st playable row and scrolls the list, and only the list, so that the row stands in
# its middle; answers the row's world, the 60 worlds listed from 110 rows above it to 51 above it, and
# the distance from one row's top to the next's.
# The 150th playable row takes the focus and the list scrolls so that the next one stands in its
# middle; Tab at the X server then brings the focus to that 151st row, as a keyboard player's would.
BEFORE_PLACE = """
const list = document.querySelector('#world-list');
const [before, row] = [...list.querySelectorAll('.world:not(:disabled)')].slice(149, 151);
before.focus({ preventScroll: true });
const box = list.getBoundingClientRect();
const place = row.getBoundingClientRect();
list.scrollTop += place.top - box.top - (box.height - place.height) / 2;
return row.dataset.world;
"""

# The focused row's world, the 60 worlds listed 50 to 110 rows above it and the rows' pitch.
HOLD_PLACE = """
const list = document.querySelector('#world-list');
const rows = [...list.querySelectorAll('.world')];
const row = document.activeElement;
const at = rows.indexOf(row);
const pitch = rows[at + 1].getBoundingClientRect().top - row.getBoundingClientRect().top;
return [row.dataset.world, rows.slice(at - 110, at - 50).map((each) => +each.dataset.world), pitch];
"""

# From now on, every frame notes where the focused row stands below the list's top edge: the
# farthest it stood from where it stands now, and the frames in which the focus was elsewhere.
WATCH_PLACE = """
const list = document.querySelector('#world-list');
const held = document.activeElement;
const top = (row) => row.getBoundingClientRect().top - list.getBoundingClientRect().top;
const watch = window.__place = { world: held.dataset.world, start: top(held), farthest: 0, frames: 0, elsewhere: 0 };
const look = () => {
  watch.frames++;
  if (document.activeElement !== held || !held.isConnected) watch.elsewhere++;
  else watch.farthest = Math.max(watch.farthest, Math.abs(top(held) - watch.start));
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""


def ring_blue_in_row(screen, session, window, world):
    """Pixels of the focus ring's blue in `world`'s row on the screen (the ring is drawn inside it)."""
    return screen.grab(*box_on_screen(session, window, f'#world-list .world[data-world="{world}"]')).count(RING_BLUE, 24)


def ring_on_screen(screen, session, window, world, unfocused):
    """Waits until the screen shows the focus ring of `world`'s row: its blue on 200 pixels more than
    the row shows without the focus (`unfocused`); answers the pixels, or fails."""
    box = box_on_screen(session, window, f'#world-list .world[data-world="{world}"]')
    picture, shown = wait_for_picture(screen, box, lambda p: p.count(RING_BLUE, 24) > unfocused + 200, SCREEN_LIMIT)
    if not shown:
        fail(f"the focused row of world {world} shows no ring on the screen: {picture.count(RING_BLUE, 24)} pixels "
             f"of its blue, {unfocused} without the focus")
    return picture.count(RING_BLUE, 24)


def check_place_kept(session, state, out):
    """A long list keeps the player's place when worlds above it go: with 500 worlds new to the page,
    the 151st playable row focused by Tab and scrolled to the middle of the list, the page's periodic
    refresh takes away 60 worlds listed above it. In every frame from then on, the focused row keeps
    the focus and stands within one row of where it stood, and the screen shows its ring. Writes
    worlds-place.png."""
    for _ in range(3):
        if show_new_worlds(session, state, 500):
            break
    screen = Screen()
    window, why = window_showing_page(screen, session.launcher_pids, (1120, 700), TIME_LIMIT)
    if window is None:
        fail(f"the main window on the screen: {why}")
    screen.focus(window.id)
    target = session.execute(BEFORE_PLACE)
    session.execute_async(TWO_FRAMES)
    unfocused = ring_blue_in_row(screen, session, window, target)
    screen.press("Tab")
    wait_for(f"the focus on world {target} by Tab", lambda: session.execute(
        "return document.activeElement.dataset.world === arguments[0] && "
        "document.activeElement.matches(':focus-visible');", [target]))
    world, above, pitch = session.execute(HOLD_PLACE)
    ring_on_screen(screen, session, window, world, unfocused)
    session.execute(WATCH_PLACE)
    state["dropped"] = set(above)
    wait_for("the periodic refresh without 60 worlds", lambda: session.execute(
        "return !document.querySelector(`#world-list .world[data-world=\"${arguments[0]}\"]`);", [above[0]]))
    wait_for("the probes of the list", lambda: session.execute(
        "return ![...document.querySelectorAll('#world-list .ping')].some((ping) => ping.textContent === '\u2026');"))
    session.execute_async(TWO_FRAMES)
    watch = session.execute("return window.__place;")
    focused = session.execute("return document.activeElement.dataset.world ?? document.activeElement.tagName;")
    say(f"60 worlds above the focused world {world} went: over {watch['frames']} frames its row stood at most "
        f"{watch['farthest']:.0f} px from its place (a row is {pitch:.0f} px), the focus elsewhere in "
        f"{watch['elsewhere']}; the focus is on {focused}")
    session.screenshot(out / "worlds-place.png")
    if focused != world or watch["elsewhere"] > 0:
        fail(f"the focus left world {world} for {focused}")
    if watch["farthest"] > pitch:
        fail(f"the focused row moved {watch['farthest']:.0f} px from its place, more than a row ({pitch:.0f} px)")
    say(f"the ring of world {world} on the screen: {ring_on_screen(screen, session, window, world, unfocused)} pixels of its blue "
        f"({unfocused} without the focus)")
    state["dropped"] = set()


def main():
    build, out, root = run_folders("worlds-e2e")
    state = {"count": 7, "first": 1}
    listener = start_ping_target()
    state["probe_port"] = listener.getsockname()[1]
    server, base = start_worlds_service(state)
    session = None
    try:
        env = profile_env(root)
        write_launcher_config(env, base, updateUrl="")
        session = Session(build / "vessmark-launcher", env)
        wait_for("the gate", lambda: session.visible("#login-gate"))
        session.click("#gate-skip")
        wait_for("the first world list", lambda: session.execute(
            "return document.querySelectorAll('#world-list .world').length === 7;"))

        # The page's periodic refresh may come in during a Save: that round is made again.
        for count in (7, 500):
            for _ in range(3):
                load = show_new_worlds(session, state, count)
                if load:
                    break
                say(f"the page's own refresh came in during the Save of {count} worlds: again")
            else:
                fail(f"every Save of {count} worlds met a periodic refresh")
            check_first_draw(load, count, online(state))
        session.screenshot(out / "worlds-500.png")

        # A list saved again unchanged writes nothing into it. Its probes go to a port where nothing
        # listens: each is refused at once and reads the same every time, where a reading in
        # milliseconds may differ by one from the last.
        state["probe_port"] = refused_port()
        for _ in range(3):
            if show_new_worlds(session, state, 500):
                break
        for _ in range(3):
            load = save(session, state)
            if load["fetches"] == 1:
                break
        else:
            fail("every unchanged Save met a periodic refresh")
        say(f"the unchanged Save of 500 worlds: {len(load['passes'])} writes into the list")
        if load["passes"]:
            fail(f"the unchanged Save wrote into the list: {load['passes'][:5]}")

        # A long list of new worlds grows a slice a frame: a driven click on a row below the view, as
        # soon as the row is there and while rows still come below it, lands on it and picks its world.
        state["first"] += 1000
        far = state["first"] + 60
        if far % 7 == 0:
            far += 1  # an online world: an offline one's row takes no clicks
        session.click("#win-settings")
        wait_for("the settings page", lambda: session.visible("#settings"))
        session.click("#settings-save")
        wait_for(f"the row of world {far}", lambda: session.execute(
            f"return document.querySelector('#world-list .world[data-world=\"{far}\"]') !== null;"))
        session.click(f'#world-list .world[data-world="{far}"]')
        wait_for(f"world {far} picked", lambda: session.execute(
            f"return document.querySelector('#world-list .world.selected')?.dataset.world === '{far}';"))
        check_place_kept(session, state, out)
        say("passed")
    finally:
        if session:
            session.close()
        server.shutdown()
        listener.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

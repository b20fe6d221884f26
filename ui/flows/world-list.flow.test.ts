// The world list under load and from the keyboard: a long list drawn for the first time and probed
// is drawn and probed in bounded pieces and keeps taking clicks, a long list grows without moving a
// row it has drawn, a focused row keeps the focus through every redraw, and its focus ring shows
// whole inside the scrolling list.
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { closePage, openPage, openSettings } from "./command-fake";
import { baseAnswers, open, pixels, screenshots, startHarness, world, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

interface Pass {
  /** The run of an animation frame callback the pass was written in, counted from 1, or null outside
   *  one. Not the frame's time stamp: a busy machine can hand two frames the same one. */
  frame: number | null;
  /** Rows the pass added to the list. */
  added: number;
  /** DOM writes inside the list: mutation records. */
  writes: number;
  /** Rows the pass wrote: added, or changed within. */
  rows: number;
}

interface Load {
  online: number;
  asked: number;
  answered: number;
  /** The answers the test lets through itself, after its click. */
  rest: (() => void)[];
  /** Every pass that wrote into the world list, in order. */
  passes: Pass[];
  /** The probes started by each run of the page's script, in order. */
  probeBatches: number[];
  /** Pictures that loaded inside the list. */
  pictures: number;
  /** The most animation frame callbacks the page had asked for and not yet had run or cancelled at
   *  one time. */
  mostFramesAsked: number;
}

declare global {
  interface Window {
    __load: Load;
    /** Two animation frames on, for the test itself: not counted with the page's own. */
    __twoFrames: () => Promise<void>;
  }
}

// Runs in the page before its script: the worlds given, and a probe answer for each online one,
// one after another a few milliseconds apart as a real list's answers come back, each world's always
// the same. The last five of the first round wait for the test, so a click lands while probes still
// come in; with `held`, every answer of the first round waits for the test. Every write into the
// world list is noted with the run of animation frame callback it was made in and the rows it
// wrote, every probe with the run of script that started it, and every picture that loads inside the
// list; and the page's frame callbacks asked for and not yet run are counted.
function manyWorlds({ worlds, held }: { worlds: ReturnType<typeof world>[]; held: boolean }): void {
  const load: Load = {
    online: worlds.filter((world) => world.online).length,
    asked: 0,
    answered: 0,
    rest: [],
    passes: [],
    probeBatches: [],
    pictures: 0,
    mostFramesAsked: 0,
  };
  window.__load = load;
  window.__fake.handlers.fetch_worlds = () => worlds;
  let batchOpen = false;
  window.__fake.handlers.ping_world = ({ port }: { port: number }) => {
    // A run of script calls without a break: the count goes back to a new batch at the next
    // microtask checkpoint, which comes only once the run has ended.
    if (!batchOpen) {
      batchOpen = true;
      load.probeBatches.push(0);
      queueMicrotask(() => (batchOpen = false));
    }
    load.probeBatches[load.probeBatches.length - 1]++;
    const turn = load.asked++;
    return new Promise((done) => {
      const answer = () => {
        load.answered++;
        done(20 + (port % 200));
      };
      if (turn < load.online && (held || turn >= load.online - 5)) load.rest.push(answer);
      else setTimeout(answer, 200 + (turn % load.online) * 2);
    });
  };
  const inList = (node: Node) => (node instanceof Element ? node : node.parentElement)?.closest("#world-list") != null;
  const note = (frame: number | null, records: MutationRecord[]) => {
    const ours = records.filter((record) => inList(record.target));
    if (ours.length === 0) return;
    let added = 0;
    const rows = new Set<Node>();
    for (const record of ours) {
      const target = record.target instanceof Element ? record.target : record.target.parentElement!;
      if (target.id !== "world-list") {
        rows.add(target.closest("#world-list > li")!);
        continue;
      }
      for (const node of record.addedNodes) {
        if (!(node instanceof HTMLLIElement && node.querySelector(".world"))) continue;
        added++;
        rows.add(node);
      }
    }
    load.passes.push({ frame, added, writes: ours.length, rows: rows.size });
  };
  document.addEventListener("load", (event) => inList(event.target as Node) && load.pictures++, true);
  const observer = new MutationObserver((records) => note(null, records));
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  // The page's periodic refresh of the list never starts: a slow machine's run would otherwise meet
  // it at some step or other. The Save below refreshes the list when the test says.
  const every = window.setInterval.bind(window);
  window.setInterval = ((handler: TimerHandler, period?: number, ...rest: unknown[]) =>
    (period ?? 0) >= 30000 ? 0 : every(handler, period, ...rest)) as typeof window.setInterval;
  // The page draws from animation frame callbacks: the writes each callback makes are taken as it
  // ends, with the callback's run as its name. The callbacks asked for and not yet run show whether
  // the answers that come in meanwhile share one drawing, however many of them one frame meets.
  const frameRequest = window.requestAnimationFrame.bind(window);
  const frameCancel = window.cancelAnimationFrame.bind(window);
  const asked = new Set<number>();
  let runs = 0;
  window.requestAnimationFrame = (callback) => {
    // Only the page's own script counts: the test driver's waits ask for frames of their own.
    const own = new Error().stack?.includes(location.origin) ?? false;
    const id = frameRequest((stamp) => {
      asked.delete(id);
      const run = ++runs;
      note(null, observer.takeRecords());
      try {
        callback(stamp);
      } finally {
        note(run, observer.takeRecords());
      }
    });
    if (own) asked.add(id);
    load.mostFramesAsked = Math.max(load.mostFramesAsked, asked.size);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    asked.delete(id);
    frameCancel(id);
  };
  window.__twoFrames = () => new Promise((done) => frameRequest(() => frameRequest(() => done())));
}

const sixOfSeven = (n: number) =>
  Array.from({ length: n }, (_, i) =>
    world(i + 1, { online: (i + 1) % 7 !== 0, players: 40 + i, members: i % 2 === 0, botting: i % 5 === 0 }),
  );

describe("a long world list", () => {
  // What the page does with a long list, counted, so that it holds on any machine: how fast that
  // is on a given one is the world list benchmark's (bench/world_list_bench). A list drawn again
  // for every probe answer, 500 new rows laid out in one go and every probe started in one run of
  // script each held the page for most of a second or more.
  it("draws 500 new worlds 50 rows a frame, probes them 25 a task, draws a frame's answers once, and keeps taking clicks", async () => {
    const n = 500;
    const page = await openPage(harness, manyWorlds, { worlds: sixOfSeven(n), held: false });
    try {
      // World 2 is the pick at first (world 1 allows bots); the click picks world 3.
      const row = '.world[data-world="3"]';
      await page.waitForSelector(row, { timeout: 60000 });
      // The click goes in as the player's would, while the answers stream in.
      await page.waitForFunction(() => window.__load.answered >= Math.min(50, window.__load.online - 5), undefined, { timeout: 60000 });
      await page.click(row);
      await page.waitForSelector('.world.selected[data-world="3"]', { timeout: 60000 });
      const still = await page.evaluate(() => window.__load.answered < window.__load.asked);
      await page.evaluate(() => window.__load.rest.splice(0).forEach((answer) => answer()));
      await page.waitForFunction(
        () => window.__load.answered === window.__load.online && document.querySelectorAll("#world-list .ping").length === 500 &&
          ![...document.querySelectorAll("#world-list .ping")].some((ping, i) => (i + 1) % 7 !== 0 && !/^\d+ ms$/.test(ping.textContent ?? "")),
        undefined,
        { timeout: 60000 },
      );
      // The frame after the last answer has drawn it.
      await page.evaluate(() => window.__twoFrames());
      const load = await page.evaluate(() => window.__load);
      expect(still).toBe(true);
      expect(await page.$$eval(".world", (rows) => rows.length)).toBe(n);
      expect(await page.textContent('.world[data-world="6"] .ping')).toBe(`${20 + ((43594 + 6) % 200)} ms`);

      const growth = load.passes.filter((pass) => pass.added > 0).map((pass) => pass.added);
      console.log(
        `${load.passes.length} writes into the list (${load.passes.filter((pass) => pass.frame === null).length} outside a frame), ` +
          `rows added ${growth.join(" ")}; probes started ${load.probeBatches.join(" ")}`,
      );
      // The list grew at most 50 rows at a time, to all 500.
      expect(growth.reduce((sum, added) => sum + added, 0)).toBe(n);
      expect(Math.max(...growth)).toBeLessThanOrEqual(50);
      expect(growth.length).toBeGreaterThanOrEqual(n / 50);
      // Each frame wrote the list at most once: the page never asked for a second drawing while one
      // was still to come, so the answers that came in meanwhile share it.
      expect(load.mostFramesAsked).toBe(1);
      // Outside frames only the loading line, the first draw and the click's pick wrote into the
      // list, never an answer.
      expect(load.passes.filter((pass) => pass.frame === null).length).toBe(3);
      // Every online world probed once, at most 25 in one run of script.
      expect(load.asked).toBe(load.online);
      expect(load.probeBatches.reduce((sum, count) => sum + count, 0)).toBe(load.online);
      expect(Math.max(...load.probeBatches)).toBeLessThanOrEqual(25);
      // No row fetches a picture of its own: each one fetched and decoded its icon anew in the web
      // view, which keeps no memory cache.
      expect(load.pictures).toBe(0);
      expect(page.errors).toEqual([]);

      // Saved again unchanged: the same worlds, every probe the same answer, and nothing in the list
      // is written again.
      const before = load.passes.length;
      await openSettings(page);
      await page.click("#settings-save");
      await page.waitForFunction(() => window.__fake.callsOf("fetch_worlds").length === 2, undefined, { timeout: 60000 });
      await page.waitForFunction(() => window.__load.answered === 2 * window.__load.online, undefined, { timeout: 60000 });
      await page.evaluate(() => window.__twoFrames());
      const again = await page.evaluate(() => window.__load);
      expect(again.asked).toBe(2 * again.online);
      expect(again.passes.slice(before)).toEqual([]);
      expect(page.errors).toEqual([]);
    } finally {
      await closePage(page);
    }
  });
});

describe("the answers of a long list's probes, come together", () => {
  // The probes of a long list answer together once the list is drawn (every world refuses at once):
  // a frame that rewrote every row they changed held the page for most of a second.
  it("are written 50 rows a frame", async () => {
    const n = 500;
    const page = await openPage(harness, manyWorlds, { worlds: sixOfSeven(n), held: true });
    try {
      await page.waitForFunction(() => document.querySelectorAll("#world-list .world").length === 500, undefined, { timeout: 60000 });
      await page.waitForFunction(() => window.__load.asked === window.__load.online, undefined, { timeout: 60000 });
      await page.evaluate(() => window.__twoFrames());
      const before = await page.evaluate(() => window.__load.passes.length);
      await page.evaluate(() => window.__load.rest.splice(0).forEach((answer) => answer()));
      await page.waitForFunction(
        () => ![...document.querySelectorAll("#world-list .ping")].some((ping, i) => (i + 1) % 7 !== 0 && !/^\d+ ms$/.test(ping.textContent ?? "")),
        undefined,
        { timeout: 60000 },
      );
      const passes = (await page.evaluate(() => window.__load.passes)).slice(before);
      const written = passes.map((pass) => pass.rows);
      console.log(`the answers of ${n} worlds written ${written.join(" ")} rows a pass`);
      expect(written.reduce((sum, rows) => sum + rows, 0)).toBe(n - Math.floor(n / 7));
      expect(Math.max(...written)).toBeLessThanOrEqual(50);
      expect(passes.every((pass) => pass.frame !== null)).toBe(true);
      expect(page.errors).toEqual([]);
    } finally {
      await closePage(page);
    }
  });
});

describe("the home view behind the settings page", () => {
  // Showing a view again builds the boxes of everything it holds anew: a home view holding a few
  // hundred worlds held the page for most of a second each time a Save brought it back.
  it("keeps the boxes of its world rows, and no row can be seen, clicked or focused", async () => {
    const page = await openPage(harness, manyWorlds, { worlds: sixOfSeven(100), held: false });
    try {
      await page.waitForFunction(() => document.querySelectorAll("#world-list .world").length === 100, undefined, { timeout: 60000 });
      const place = await page.$eval('.world[data-world="3"]', (row) => {
        const box = row.getBoundingClientRect();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      });
      await openSettings(page);
      const behind = await page.evaluate(({ x, y }) => {
        const rows = [...document.querySelectorAll<HTMLElement>("#world-list .world")];
        const row = rows[2];
        row.focus();
        return {
          boxed: rows.filter((each) => each.offsetHeight > 0).length,
          focused: document.activeElement === row,
          hit: document.elementFromPoint(x, y)?.closest("#world-list") != null,
        };
      }, place);
      expect(behind).toEqual({ boxed: 100, focused: false, hit: false });
      expect(await page.isVisible('.world[data-world="3"]')).toBe(false);
      await page.click("#settings-cancel");
      await page.click('.world[data-world="3"]');
      await page.waitForSelector('.world.selected[data-world="3"]');
      expect(page.errors).toEqual([]);
    } finally {
      await closePage(page);
    }
  });
});

// Runs in the page before its script: 500 worlds with world 480 stored as the pick, and every
// animation frame notes where in the list each drawn row stands, and any row found elsewhere later.
function growingList(worlds: ReturnType<typeof world>[]): void {
  localStorage.setItem("launcher-selected-world", "480");
  window.__fake.handlers.fetch_worlds = worlds;
  const places = new Map<Element, number>();
  const moved: string[] = [];
  const frames: number[] = [];
  (window as unknown as { __rows: unknown }).__rows = { moved, frames };
  const look = () => {
    const list = document.querySelector("#world-list");
    if (list) {
      const top = list.getBoundingClientRect().top - list.scrollTop;
      const rows = list.querySelectorAll<HTMLElement>(".world");
      if (rows.length > 0 && rows.length !== frames.at(-1)) frames.push(rows.length);
      for (const row of rows) {
        const place = row.getBoundingClientRect().top - top;
        const was = places.get(row);
        if (was === undefined) places.set(row, place);
        else if (Math.abs(was - place) > 0.5) moved.push(`${row.dataset.world}: ${was} -> ${place}`);
      }
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

describe("a long list of worlds new to the page", () => {
  it("grows below the rows it has drawn: no drawn row moves, the stored world far down comes into view, and a click finds its row", async () => {
    const worlds = Array.from({ length: 500 }, (_, i) => world(i + 1, { players: 40 + i, members: i % 2 === 0 }));
    const page = await openPage(harness, growingList, worlds);
    try {
      await page.waitForSelector('.world.selected[data-world="480"]', { timeout: 60000 });
      await page.waitForFunction(() => document.querySelectorAll("#world-list .world").length === 500, undefined, { timeout: 60000 });
      const inView = () =>
        page.$eval("#world-list", (list) => {
          const row = list.querySelector('[data-world="480"]')!.getBoundingClientRect();
          const box = list.getBoundingClientRect();
          return row.top >= box.top - 0.5 && row.bottom <= box.bottom + 0.5;
        });
      expect(await inView()).toBe(true);
      await page.click('.world[data-world="470"]');
      await page.waitForSelector('.world.selected[data-world="470"]');
      const rows = await page.evaluate(() => (window as unknown as { __rows: { moved: string[]; frames: number[] } }).__rows);
      expect(rows.moved).toEqual([]);
      // Drawn over several frames, each adding rows below the last.
      expect(rows.frames.length).toBeGreaterThan(1);
      expect(rows.frames.at(-1)).toBe(500);
      expect(page.errors).toEqual([]);
    } finally {
      await closePage(page);
    }
  });
});

describe("a world list drawn again", () => {
  it("draws every row of a list whose worlds change, move, come new or come twice", async () => {
    const answers = baseAnswers();
    const ids = (list: ReturnType<typeof world>[]) => list.map((entry) => `${entry.id}:${entry.players}`);
    const first = [1, 2, 3, 4].map((id) => world(id));
    const second = [world(4, { players: 9 }), world(3), world(5), world(3, { players: 8 }), world(1)];
    answers.fetch_worlds = [{ value: first }, { value: second }];
    const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1" } }, { clock: true });
    await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
    const shown = () =>
      o.page.$$eval("#world-list .world", (rows) =>
        rows.map((row) => `${(row as HTMLElement).dataset.world}:${parseInt(row.querySelector(".world-meta")!.textContent!)}`),
      );
    expect(await shown()).toEqual(ids(first));
    await o.page.clock.runFor(30000);
    await o.page.waitForFunction(() => document.querySelectorAll("#world-list .world").length === 5);
    expect(await shown()).toEqual(ids(second));
    // The same list again: every row, the world named twice included, keeps its element.
    await o.page.$$eval("#world-list > li", (rows) => rows.forEach((row, index) => ((row as any).__mark = index)));
    const fetched = (await o.calls("fetch_worlds")).length;
    await o.page.clock.runFor(30000);
    await o.page.waitForFunction((count) => (window as any).__calls.filter((c: any) => c.name === "fetch_worlds").length > count, fetched);
    await o.page.clock.runFor(1000);
    expect(await shown()).toEqual(ids(second));
    expect(await o.page.$$eval("#world-list > li", (rows) => rows.map((row) => (row as any).__mark))).toEqual([0, 1, 2, 3, 4]);
    expect(o.errors).toEqual([]);
    await o.page.context().close();
  });
});

describe("the world list from the keyboard", () => {
  const six = (change: Record<string, unknown> = {}) => [1, 2, 3, 4, 5, 6].map((id) => world(id, change));
  const focusedWorld = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.world ?? document.activeElement?.tagName);

  it("keeps the focused row focused through a pick, probe answers and the periodic refresh", async () => {
    const answers = baseAnswers();
    // The second list moves every row and changes every population.
    answers.fetch_worlds = [{ value: six() }, { value: six({ players: 7 }).reverse() }];
    answers.ping_world = [...[1, 2, 3, 4, 5].map(() => ({ value: 40 })), { hold: "late" }, { value: 55 }];
    const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1" } }, { clock: true });
    await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
    await o.page.focus('.world[data-world="2"]');
    await o.page.keyboard.press("Enter");
    await o.page.waitForSelector('.world.selected[data-world="2"]');
    expect(await focusedWorld(o.page)).toBe("2");
    await o.page.keyboard.press("Tab");
    expect(await focusedWorld(o.page)).toBe("3");

    await o.settle("late", 61);
    await o.page.waitForFunction(() => document.querySelector('.world[data-world="6"] .ping')?.textContent === "61 ms");
    expect(await focusedWorld(o.page)).toBe("3");

    await o.page.clock.runFor(30000);
    await o.page.waitForFunction(() => document.querySelector("#world-list .world")?.getAttribute("data-world") === "6");
    expect(await o.text('.world[data-world="3"] .world-meta')).toContain("7 online");
    expect(await focusedWorld(o.page)).toBe("3");
    await o.page.keyboard.press("Tab");
    expect(await focusedWorld(o.page)).toBe("2");
    expect(o.errors).toEqual([]);
    await o.page.context().close();
  });

  it("draws a row's focus ring whole inside the scrolling list", async () => {
    const answers = baseAnswers();
    answers.fetch_worlds = [{ value: six() }];
    const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1" } });
    await o.page.waitForSelector('.world.selected[data-world="1"]');
    await o.page.focus('.world[data-world="1"]');
    await o.page.keyboard.press("Tab");
    expect(await focusedWorld(o.page)).toBe("2");
    const row = await o.page.$eval('.world[data-world="2"]', (button) => {
      const { x, y, width, height } = button.getBoundingClientRect();
      return { x, y, width, height };
    });
    const panel = await o.page.$eval(".worlds-panel", (aside) => {
      const { x, y, width, height } = aside.getBoundingClientRect();
      return { x, y, width, height };
    });
    await o.page.screenshot({ path: join(screenshots, "world-list-focus.png"), clip: panel });
    // The ring's two tones inside each edge of the row, at the edge's middle: the dark one a pixel
    // in, the blue four pixels in.
    const shot = await pixels(o.page, row);
    const [w, h] = [shot.width, shot.height];
    const tones = { dark: [0x0b, 0x10, 0x26], blue: [0x3c, 0xb0, 0xfd] };
    for (const [tone, depth] of [["dark", 1], ["blue", 4]] as const) {
      const sides = {
        top: shot.at(w / 2, depth),
        bottom: shot.at(w / 2, h - 1 - depth),
        left: shot.at(depth, h / 2),
        right: shot.at(w - 1 - depth, h / 2),
      };
      for (const [side, colour] of Object.entries(sides)) {
        const distance = Math.max(...colour.map((channel, i) => Math.abs(channel - tones[tone][i])));
        expect(distance, `${tone} ${side} ${colour}`).toBeLessThan(40);
      }
    }
    await o.page.context().close();
  });
});

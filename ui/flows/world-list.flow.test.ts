// The world list under load and from the keyboard: a long list drawn for the first time and probed
// keeps the page answering, a long list grows without moving a row it has drawn, a focused row
// keeps the focus through every redraw, and its focus ring shows whole inside the scrolling list.
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { closePage, openPage } from "./command-fake";
import { baseAnswers, open, pixels, screenshots, startHarness, world, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

interface Load {
  online: number;
  asked: number;
  answered: number;
  /** The answers the test lets through itself, after its click. */
  rest: (() => void)[];
  /** Whether the page has been answered its worlds. */
  listed: boolean;
  /** The longest gap of a 50 ms page timer from the worlds' answer until the page is quiet again:
   *  the first draw of the list, its probes and their answers. */
  stall: number;
  quietTicks: number;
  /** How long a click on a row waited before the page handled it. */
  click: number;
}

declare global {
  interface Window {
    __load: Load;
  }
}

// Runs in the page before its script: the worlds given, and a probe answer for each online one,
// one after another a few milliseconds apart as a real list's answers come back. The last five wait
// for the test, so a click lands while probes still come in.
function manyWorlds(worlds: ReturnType<typeof world>[]): void {
  const load: Load = {
    online: worlds.filter((world) => world.online).length,
    asked: 0,
    answered: 0,
    rest: [],
    listed: false,
    stall: 0,
    quietTicks: 0,
    click: -1,
  };
  window.__load = load;
  window.__fake.handlers.fetch_worlds = () => {
    load.listed = true;
    return worlds;
  };
  window.__fake.handlers.ping_world = () => {
    const turn = load.asked++;
    return new Promise((done) => {
      const answer = () => {
        load.answered++;
        done(20 + (turn % 200));
      };
      if (turn >= load.online - 5) load.rest.push(answer);
      else setTimeout(answer, 200 + turn * 2);
    });
  };
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    if (load.listed && load.quietTicks < 4) load.stall = Math.max(load.stall, now - last);
    const drawn = document.querySelectorAll("#world-list .world").length === worlds.length;
    if (load.asked > 0 && load.answered === load.asked && drawn) load.quietTicks++;
    last = now;
  }, 50);
  addEventListener(
    "click",
    (event) => {
      // Until the frame after the click: a page busy with the answers draws the pick late.
      if ((event.target as Element).closest?.(".world")) requestAnimationFrame(() => (load.click = performance.now() - event.timeStamp));
    },
    true,
  );
}

/** The page's longest stall from the first draw of `n` worlds on, and its delay in answering a click. */
async function underLoad(n: number): Promise<{ stall: number; click: number }> {
  // Six of seven online, with every tag there is.
  const worlds = Array.from({ length: n }, (_, i) =>
    world(i + 1, { online: (i + 1) % 7 !== 0, players: 40 + i, members: i % 2 === 0, botting: i % 5 === 0 }),
  );
  const page = await openPage(harness, manyWorlds, worlds);
  try {
    const row = '.world[data-world="2"]';
    await page.waitForSelector(row, { timeout: 60000 });
    const box = await page.$eval(row, (button) => {
      const { x, y, width, height } = button.getBoundingClientRect();
      return { x, y, width, height };
    });
    // The click goes in as the player's would, while the answers stream in: a page busy with them
    // handles it late.
    await page.waitForFunction(() => window.__load.answered >= Math.min(50, window.__load.online - 5), undefined, { timeout: 60000 });
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector('.world.selected[data-world="2"]', { timeout: 60000 });
    await page.waitForFunction(() => window.__load.click >= 0, undefined, { timeout: 60000 });
    const still = await page.evaluate(() => window.__load.answered < window.__load.asked);
    await page.evaluate(() => window.__load.rest.splice(0).forEach((answer) => answer()));
    await page.waitForFunction(() => window.__load.quietTicks >= 4, undefined, { timeout: 60000 });
    const figures = await page.evaluate(() => ({ stall: window.__load.stall, click: window.__load.click }));
    expect(still).toBe(true);
    expect(figures.click).toBeGreaterThanOrEqual(0);
    expect(await page.$$eval(".world", (rows) => rows.length)).toBe(n);
    expect(await page.textContent('.world[data-world="6"] .ping')).toMatch(/^\d+ ms$/);
    expect(page.errors).toEqual([]);
    return figures;
  } finally {
    await closePage(page);
  }
}

describe("a long world list", () => {
  // What holds on any machine: the longest stall with 500 worlds, from their first draw on, stays
  // within five times the one with 7 of the same round, and a click on a row while the probes come
  // in is answered. The
  // figures in milliseconds are the world list benchmark's. The fault is steady and the noise of a
  // busy machine is not: each size is measured up to three times, side by side, and the best of
  // each counts.
  it("keeps the page answering while 500 worlds are probed", { timeout: 240000 }, async () => {
    const best = { small: Infinity, large: Infinity };
    for (let round = 0; round < 3; round++) {
      const small = await underLoad(7);
      const large = await underLoad(500);
      best.small = Math.min(best.small, small.stall);
      best.large = Math.min(best.large, large.stall);
      console.log(
        `round ${round + 1}: longest stall ${small.stall.toFixed(0)} ms with 7 worlds, ${large.stall.toFixed(0)} ms with 500 (${(large.stall / small.stall).toFixed(1)}x; click answered after ${large.click.toFixed(0)} ms)`,
      );
      if (best.large <= 5 * best.small) break;
    }
    expect(best.large).toBeLessThanOrEqual(5 * best.small);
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
    // The ring's colour one pixel inside each edge of the row, at the edge's middle.
    const shot = await pixels(o.page, row);
    const [w, h] = [shot.width, shot.height];
    const sides = { top: shot.at(w / 2, 1), bottom: shot.at(w / 2, h - 2), left: shot.at(1, h / 2), right: shot.at(w - 2, h / 2) };
    const ring = [0x3c, 0xb0, 0xfd];
    for (const [side, colour] of Object.entries(sides)) {
      const distance = Math.max(...colour.map((channel, i) => Math.abs(channel - ring[i])));
      expect(distance, `${side} ${colour}`).toBeLessThan(40);
    }
    await o.page.context().close();
  });
});

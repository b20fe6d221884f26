// The keyboard focus when a refresh of the world list takes the focused row away: it goes to the
// nearest row that can take it (or to the list when none can), never to the page's body, so the
// player's next Tab goes on from the same place in the list instead of from the top of the page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { type Answer, type Harness, baseAnswers, open, startHarness, world } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const worlds = (ids: number[], change: Record<number, Record<string, unknown>> = {}) => ids.map((id) => world(id, change[id]));
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, at) => from + at);

/** The focused row's world, else the focused element's tag name. */
const focusedWorld = (page: Page) =>
  page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.world ?? document.activeElement?.tagName);

const drawnRows = (page: Page, count: number) =>
  page.waitForFunction((wanted) => document.querySelectorAll("#world-list .world").length === wanted, count);

/** The page with `first` drawn whole and the row of world `focus` focused; its periodic refresh
 *  answers `second`. */
async function focusedList(first: ReturnType<typeof world>[], second: Answer, focus: number) {
  const answers = baseAnswers();
  answers.fetch_worlds = [{ value: first }, second];
  const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1" } }, { clock: true });
  await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
  await drawnRows(o.page, first.length);
  await o.page.focus(`.world[data-world="${focus}"]`);
  expect(await focusedWorld(o.page)).toBe(String(focus));
  return o;
}

/** Runs the periodic refresh and waits until the list shows its answer. */
async function refresh(page: Page, rows: number): Promise<void> {
  await page.clock.runFor(30000);
  await page.waitForFunction(() => (window as any).__calls.filter((c: any) => c.name === "fetch_worlds").length === 2);
  if (rows > 0) await drawnRows(page, rows);
  else await page.waitForSelector("#world-list .empty");
}

describe("a refresh that takes the focused row away", () => {
  const six = range(1, 6);
  it.each<[string, number, ReturnType<typeof world>[], string, "Tab" | "Shift+Tab", string]>([
    ["gives the focus to the row that moves up into its place", 3, worlds([1, 2, 4, 5, 6]), "4", "Shift+Tab", "2"],
    ["gives the last row's focus to the row before it", 6, worlds([1, 2, 3, 4, 5]), "5", "Shift+Tab", "4"],
    [
      "passes over rows that can no longer be picked",
      3,
      worlds(six, { 3: { online: false }, 4: { maintenance: true } }),
      "2",
      "Tab",
      "5",
    ],
    // From the list, Tab goes on to the slide in view, the first control below it.
    ["gives it to the list when no row is left", 3, [], "UL", "Tab", "ARTICLE"],
  ])("%s", async (_, focus, second, heir, key, next) => {
    const o = await focusedList(worlds(six), { value: second }, focus);
    await refresh(o.page, second.length);
    expect(await focusedWorld(o.page)).toBe(heir);
    await o.page.keyboard.press(key);
    expect(await focusedWorld(o.page)).toBe(next);
    if (second.length === 0) {
      // From the list, the next Tab goes on below it, not from the top of the page.
      expect(await o.page.evaluate(() => document.activeElement!.closest(".titlebar, .topnav") === null)).toBe(true);
    }
    expect(o.errors).toEqual([]);
    await o.page.context().close();
  });

  it("keeps the focus in place while a long list grows 50 rows a frame after the refresh", async () => {
    // Worlds 100 to 200 go and 300 new ones come below the rest, drawn over several frames.
    const second = worlds([...range(1, 99), ...range(201, 300), ...range(2000, 2299)]);
    const o = await focusedList(worlds(range(1, 300)), { value: second }, 150);
    await refresh(o.page, second.length);
    // 51 rows either side: the row after, which moved up into the place.
    expect(await focusedWorld(o.page)).toBe("201");
    await o.page.keyboard.press("Shift+Tab");
    expect(await focusedWorld(o.page)).toBe("99");
    expect(o.errors).toEqual([]);
    await o.page.context().close();
  });
});

// Where the focused row (else the first row in view when watching starts) stands below the list's
// top edge, and its world, noted every frame from now on.
function watchPlace(focus: boolean): void {
  const places: { world: string | null; top: number }[] = [];
  (window as unknown as { __places: typeof places }).__places = places;
  const list = document.querySelector("#world-list")!;
  const box = list.getBoundingClientRect();
  const first = [...list.querySelectorAll<HTMLElement>(".world")].find((row) => row.getBoundingClientRect().bottom > box.top);
  const look = () => {
    const row = focus
      ? document.activeElement?.closest<HTMLElement>(".world")
      : list.querySelector<HTMLElement>(`.world[data-world="${first?.dataset.world}"]`);
    if (row) places.push({ world: row.dataset.world ?? null, top: row.getBoundingClientRect().top - list.getBoundingClientRect().top });
    requestAnimationFrame(look);
  };
  look();
}

/** Scrolls the list, by the page's own hand, so that the row of `world` stands in its middle. */
const scrollToMiddle = (page: Page, world: number) =>
  page.$eval(
    "#world-list",
    (list, id) => {
      const row = list.querySelector(`.world[data-world="${id}"]`)!.getBoundingClientRect();
      const box = list.getBoundingClientRect();
      list.scrollTop += row.top - box.top - (box.height - row.height) / 2;
    },
    world,
  );

describe("a refresh that changes the rows before the player's place", () => {
  // Six of seven worlds online; the 151st playable world is world 176.
  const many = (ids: number[]) => ids.map((id) => world(id, { online: id % 7 !== 0 }));
  const all = range(1, 500);
  const held = 176;
  const without = (gone: number[]) => all.filter((id) => !gone.includes(id));
  it.each<[string, number[], boolean, number | null]>([
    ["keeps the focused row in place when 60 worlds above it go", without(range(100, 159)), true, held],
    ["keeps the focused row in place when 60 new worlds come above it", [...range(1, 100), ...range(2001, 2060), ...range(101, 500)], true, held],
    ["keeps the focused row in place when 60 worlds above it move below it", [...without(range(100, 159)), ...range(100, 159)], true, held],
    // The pick (world 1) goes: the list settles on another world without scrolling to it.
    ["keeps the focused row in place when the picked world goes above it", without(range(1, 60)), true, held],
    ["puts the row that takes the focus in the place of the focused row that went", without([...range(100, 159), held]), true, 177],
    // The row in view first, whichever world it shows, stays where it stood.
    ["keeps the first row in view in place without focus", without(range(100, 159)), false, null],
  ])("%s", async (_, second, focus, holder) => {
    const o = await focusedList(many(all), { value: many(second) }, held);
    if (!focus) await o.page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await scrollToMiddle(o.page, held);
    await o.page.evaluate(watchPlace, focus);
    const [start] = await o.page.evaluate(() => (window as any).__places);
    await refresh(o.page, second.length);
    await o.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const places: { world: string; top: number }[] = await o.page.evaluate(() => (window as any).__places);
    // Every frame, the place stood where it stood, held by the same world, or by the heir once the
    // redraw took the focused world away.
    expect(places.filter((place) => Math.abs(place.top - start.top) > 1)).toEqual([]);
    expect(places.at(-1)!.world).toBe(holder === null ? start.world : String(holder));
    if (focus) expect(await focusedWorld(o.page)).toBe(String(holder));
    else expect(await focusedWorld(o.page)).toBe("BODY");
    expect(o.errors).toEqual([]);
    await o.page.context().close();
  });
});

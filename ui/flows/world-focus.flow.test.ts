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

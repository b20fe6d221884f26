// The page's one tip shows a control's tooltip to the keyboard and to the pointer: never two tips at
// once, and after the world list is redrawn under a resting pointer the tip names the row now under
// it, or is gone. No control carries a `title`, which the web view would show as a tooltip of its
// own beside the page's, asked for only when the pointer moves.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { type Harness, baseAnswers, open, startHarness, world } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const REST_MS = 600; // a little more than the pointer's wait before its tooltip

/** The tips on the page (shown ones), the controls that carry a title, and the tooltip of the
 *  world row under the point (x, y). */
const tips = (page: Page, at: { x: number; y: number }) =>
  page.evaluate(({ x, y }) => {
    const shown = [...document.querySelectorAll<HTMLElement>("[role=tooltip]")]
      .filter((tip) => !tip.hidden && tip.checkVisibility())
      .map((tip) => tip.textContent ?? "");
    const titled = [...document.querySelectorAll("[title]")].map((element) => element.outerHTML.slice(0, 80));
    const under = document.elementFromPoint(x, y)?.closest<HTMLElement>(".world")?.dataset.tip ?? null;
    return { shown, titled, under };
  }, at);

const tipOfWorld = (page: Page, id: number) =>
  page.$eval(`.world[data-world="${id}"]`, (row) => (row as HTMLElement).dataset.tip ?? "");

async function middleOf(page: Page, selector: string) {
  const box = (await page.locator(selector).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function listOf(ids: number[], next: number[]) {
  const answers = baseAnswers();
  answers.fetch_worlds = [{ value: ids.map((id) => world(id)) }, { value: next.map((id) => world(id)) }];
  const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1" } }, { clock: true });
  await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
  await o.page.waitForFunction((count) => document.querySelectorAll("#world-list .world").length === count, ids.length);
  return o;
}

describe("the page's tip", () => {
  it("is one at a time: the pointer resting on a row replaces the keyboard's tip, and Tab the pointer's", async () => {
    const { page, errors } = await listOf([1, 2, 3, 4], [1, 2, 3, 4]);
    const second = await tipOfWorld(page, 2);
    const third = await tipOfWorld(page, 3);
    // World 2's row by Tab from World 1's.
    await page.focus('.world[data-world="1"]');
    await page.keyboard.press("Tab");
    const pointer = await middleOf(page, '.world[data-world="3"]');
    expect(await tips(page, pointer)).toMatchObject({ shown: [second], titled: [] });

    await page.mouse.move(pointer.x, pointer.y);
    await page.clock.runFor(REST_MS);
    expect(await tips(page, pointer)).toEqual({ shown: [third], titled: [], under: third });

    // The next row by Tab: its tip alone.
    await page.keyboard.press("Tab");
    expect(await tips(page, pointer)).toMatchObject({ shown: [third], titled: [] });
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.world)).toBe("3");
    await page.keyboard.press("Tab");
    expect(await tips(page, pointer)).toMatchObject({ shown: [await tipOfWorld(page, 4)] });

    // The pointer moving off and resting on another row: that row's tip alone; a press takes it.
    const other = await middleOf(page, '.world[data-world="2"]');
    await page.mouse.move(other.x, other.y, { steps: 3 });
    expect((await tips(page, other)).shown.length).toBeLessThanOrEqual(1);
    await page.clock.runFor(REST_MS);
    expect(await tips(page, other)).toEqual({ shown: [second], titled: [], under: second });
    await page.keyboard.press("Shift");
    expect((await tips(page, other)).shown).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("after a redraw under a resting pointer names the row now under it, or is gone", async () => {
    const { page, errors } = await listOf([1, 2, 3, 4, 5], [1, 2, 4, 5]);
    const third = await tipOfWorld(page, 3);
    const pointer = await middleOf(page, '.world[data-world="3"]');
    await page.mouse.move(pointer.x, pointer.y);
    await page.clock.runFor(REST_MS);
    expect(await tips(page, pointer)).toEqual({ shown: [third], titled: [], under: third });

    // The periodic refresh takes World 3 away; World 4 moves up under the resting pointer.
    await page.clock.runFor(30000);
    await page.waitForFunction(() => !document.querySelector('.world[data-world="3"]'));
    const redrawn = await tips(page, pointer);
    expect(redrawn.under).toBe(await tipOfWorld(page, 4));
    expect(redrawn.shown.filter((text) => text !== redrawn.under)).toEqual([]);
    // Resting on, the pointer shows the row now under it.
    await page.clock.runFor(REST_MS);
    expect(await tips(page, pointer)).toEqual({ shown: [redrawn.under], titled: [], under: redrawn.under });
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

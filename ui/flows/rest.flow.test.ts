// The news carousel and the fire rest while the page is hidden (its window minimized) or the game
// window has the focus, and go on as they were afterwards. The page's clock moves only when the
// test runs it; the day has the fire.
import assert from "node:assert/strict";
import { afterAll, beforeAll, describe, it } from "vitest";

import type { Page } from "playwright-core";

import { type Harness, startHarness } from "./harness";
import { closePage, emit, openPage } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

// What WebKitGTK reports when the window manager iconifies the window.
const setHidden = (page: Page, hidden: boolean) =>
  page.evaluate((value) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (value ? "hidden" : "visible") });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);

const ways = [
  { name: "the page is hidden", rest: (page: Page) => setHidden(page, true), wake: (page: Page) => setHidden(page, false) },
  {
    name: "the game window has the focus",
    rest: (page: Page) => emit(page, "game-focus", true),
    wake: (page: Page) => emit(page, "game-focus", false),
  },
];

const activeSlide = (page: Page) => page.getAttribute(".dot.active", "data-slide");
const firePosition = (page: Page) => page.$eval(".scene-fire", (fire) => (fire as HTMLElement).style.backgroundPosition);

describe("the moving parts at rest", () => {
  for (const way of ways) {
    it(`stop while ${way.name} and go on as they were`, async () => {
      const page = await openPage(run, () => {}, undefined, new Date("2026-07-14T20:00:00"), true);
      await page.waitForSelector(".slide:nth-child(3)");
      await page.waitForSelector(".scene-fire");
      // The second slide, with its full 8 seconds from now.
      await page.click('.dot[data-slide="1"]');
      await page.clock.runFor(5000);
      assert.equal(await activeSlide(page), "1");

      await way.rest(page);
      const fire = await firePosition(page);
      await page.clock.runFor(10 * 60 * 1000);
      assert.equal(await activeSlide(page), "1");
      assert.equal(await firePosition(page), fire);

      await way.wake(page);
      // The 3 seconds the slide had left, then the next one; the fire burns on.
      await page.clock.runFor(2900);
      assert.equal(await activeSlide(page), "1");
      assert.notEqual(await firePosition(page), fire);
      await page.clock.runFor(200);
      assert.equal(await activeSlide(page), "2");
      assert.deepEqual(page.errors, []);
      await closePage(page);
    });
  }

  it("stay at rest while either holds", async () => {
    const page = await openPage(run, () => {}, undefined, new Date("2026-07-14T20:00:00"), true);
    await page.waitForSelector(".slide:nth-child(3)");
    await page.click('.dot[data-slide="0"]');
    await emit(page, "game-focus", true);
    await setHidden(page, true);
    await emit(page, "game-focus", false);
    await page.clock.runFor(60000);
    assert.equal(await activeSlide(page), "0");
    await setHidden(page, false);
    await page.clock.runFor(8100);
    assert.equal(await activeSlide(page), "1");
    await closePage(page);
  });
});

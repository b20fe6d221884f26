// The page's one tip shows a control's tooltip to the keyboard and to the pointer: never two tips at
// once, and after the world list is redrawn under a resting pointer the tip names the row now under
// it, or is gone. No control carries a `title`, which the web view would show as a tooltip of its
// own beside the page's, asked for only when the pointer moves. A tip has the size and place it has
// alone whichever tip stood before it, and a cut line's tip, and what a reader hears of the line,
// follow the line's text.
import assert from "node:assert/strict";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { type Harness, baseAnswers, open, startHarness, world } from "./harness";
import { type FakePage, closePage, emit, openSettings, openStillPage, waitCalls, waitStatus } from "./command-fake";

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

// ---------------------------------------------------------------------------------------------
// The tip's box, whichever tip stood before it

/** The page's tip as it shows: its text and box; null while none shows. */
const shownTip = (page: Page) =>
  page.evaluate(() => {
    const tip = document.querySelector<HTMLElement>(".focus-tip");
    if (!tip || tip.hidden) return null;
    const box = tip.getBoundingClientRect();
    return { text: tip.textContent ?? "", left: box.left, top: box.top, width: box.width, height: box.height };
  });

/** Rests the pointer on the middle of `selector` and answers the tip that shows then. */
async function restOn(page: Page, selector: string) {
  const at = await middleOf(page, selector);
  await page.mouse.move(at.x, at.y);
  await page.clock.runFor(REST_MS);
  return shownTip(page);
}

// A place over the scene where no control has a tooltip: the pointer there shows no tip.
const BARE = { x: 560, y: 230 };

// The tips that stand at an edge of the window (the title bar's and the revision at the right, Play
// and repair at the bottom right), each followed by one that is wider than the room such a tip
// leaves beside it.
const TIP_PAIRS: [string, string][] = [
  ["#win-close", "#revision"],
  ["#win-close", '.world[data-world="1"]'],
  ["#play", '.world[data-world="2"]'],
  ["#win-close", "#win-music"],
  ["#win-minimize", "#play"],
  ["#revision", '.world[data-world="1"]'],
  ["#repair", "#news-refresh"],
  ["#win-settings", '.world[data-world="2"]'],
];

describe("the page's tip after another", () => {
  it("has the box it has alone, whichever tip stood before it", async () => {
    const page = await openStillPage(harness, () => {
      const worlds = window.__fake.handlers.fetch_worlds as { name: string; country: string }[];
      worlds[0].name = "Harbourwatch by the Northern Lighthouse";
      worlds[1].name = "Saltmarsh Crossing of the Eastern Fens";
      worlds[1].country = "Netherlands and the Low Countries";
    });
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector("#play:not([disabled])");
    assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("[data-tip]") ?? null, BARE), null);

    // Each tip alone: the first tip of a page, as the tip element stands before any tip showed.
    const alone = new Map<string, Awaited<ReturnType<typeof shownTip>>>();
    for (const [, second] of TIP_PAIRS) {
      await page.mouse.move(BARE.x, BARE.y);
      await page.$eval(".focus-tip", (tip) => (tip as HTMLElement).removeAttribute("style"));
      alone.set(second, await restOn(page, second));
    }
    const faults: string[] = [];
    const figures: string[] = [];
    for (const [first, second] of TIP_PAIRS) {
      await page.mouse.move(BARE.x, BARE.y);
      assert.notEqual(await restOn(page, first), null, `${first} shows a tip`);
      const after = await restOn(page, second);
      const own = alone.get(second)!;
      const size = (tip: typeof own) => (tip ? `${Math.round(tip.width)}x${Math.round(tip.height)} at ${Math.round(tip.left)},${Math.round(tip.top)}` : "none");
      figures.push(`${first} then ${second}: ${size(after)}, alone ${size(own)}`);
      if (JSON.stringify(after) !== JSON.stringify(own)) faults.push(`${first} then ${second}: ${size(after)}, where alone ${size(own)}`);
    }
    console.log(figures.join("\n"));
    assert.deepEqual(faults, []);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

// ---------------------------------------------------------------------------------------------
// A cut line's tip, as its text changes under a resting pointer

// Two failures too long for any line that shows them, told apart by their first word.
const FIRST_FAILURE = `first ${"0a1b2c3d4e ".repeat(40)}`.trim();
const SECOND_FAILURE = `second ${"5f6a7b8c9d ".repeat(40)}`.trim();

/** The line's tooltip (without its breaks) and what a reader hears of it beside its text. */
const lineTip = (page: Page, selector: string) =>
  page.$eval(selector, (line) => ({
    tip: (line as HTMLElement).dataset.tip?.replaceAll("\u200b", "") ?? null,
    description: line.getAttribute("aria-description"),
  }));

interface CutLine {
  name: string;
  selector: string;
  /** Opens the page where the line shows. */
  open(): Promise<FakePage>;
  /** Puts the failure with this text into the line, with keys as a player would; answers the line's text. */
  fail(page: FakePage, failure: string): Promise<string>;
}

// A failure short enough for every line that shows it.
const SHORT_FAILURE = "no answer";

const CUT_LINES: CutLine[] = [
  {
    name: "the settings page's status line, from the Plugin Hub's buttons",
    selector: "#settings-status",
    async open() {
      const page = await openStillPage(harness, () => {
        const failures = [] as string[];
        window.__fake.handlers.hub_install = () => {
          throw failures.shift();
        };
        (window as unknown as { __failures: string[] }).__failures = failures;
      });
      await waitCalls(page, "check_launcher_update", 1);
      await openSettings(page);
      return page;
    },
    async fail(page, failure) {
      await page.evaluate((text) => (window as unknown as { __failures: string[] }).__failures.push(text), failure);
      const button = failure === FIRST_FAILURE ? '[data-install="loot-log"]' : '[data-install="xp-tracker"]';
      const name = failure === FIRST_FAILURE ? "Loot Log" : "XP Tracker";
      await page.focus(button);
      await page.keyboard.press("Enter");
      await waitStatus(page, `${name}: ${failure}`);
      return `${name}: ${failure}`;
    },
  },
  {
    name: "the home view's status line, from a failed world switch",
    selector: "#progress-detail",
    async open() {
      const page = await openStillPage(harness);
      await waitCalls(page, "check_launcher_update", 1);
      return page;
    },
    async fail(page, failure) {
      await emit(page, "switch-failed", failure);
      const text = `Unable to switch worlds: ${failure}`;
      await page.waitForFunction((wanted) => document.querySelector("#progress-detail")!.textContent === wanted, text);
      return text;
    },
  },
  {
    name: "the login gate's error line, from the website's answers",
    selector: "#gate-error",
    async open() {
      const page = await openStillPage(harness, () => {
        const failures = [] as string[];
        window.__fake.handlers.load_profiles = [];
        window.__fake.handlers.verify_account = () => {
          throw failures.shift();
        };
        (window as unknown as { __failures: string[] }).__failures = failures;
      });
      await page.waitForSelector("#login-gate:not([hidden])");
      await page.fill("#gate-user", "ann");
      await page.fill("#gate-pass", "secret");
      return page;
    },
    async fail(page, failure) {
      await page.evaluate((text) => (window as unknown as { __failures: string[] }).__failures.push(text), failure);
      await page.focus("#gate-pass");
      await page.keyboard.press("Enter");
      await page.waitForFunction((wanted) => document.querySelector("#gate-error")!.textContent === wanted, failure);
      return failure;
    },
  },
];

describe("a cut line's tip", () => {
  it.each(CUT_LINES.map((line) => [line.name, line] as const))(
    "comes back under the resting pointer when %s is cut again after it fitted",
    async (_, line) => {
      const page = await line.open();
      const first = await line.fail(page, FIRST_FAILURE);
      assert.equal((await restOn(page, line.selector))?.text.replaceAll("\u200b", ""), first, "the first failure's tip");

      // The line fits: its tip goes. The pointer rests on, and no tip shows.
      await line.fail(page, SHORT_FAILURE);
      await page.clock.runFor(REST_MS);
      assert.deepEqual([await shownTip(page), await lineTip(page, line.selector)], [null, { tip: null, description: null }], "the short failure");

      // Cut again: its tip shows once the pointer has rested, without a move.
      const second = await line.fail(page, SECOND_FAILURE);
      await page.clock.runFor(REST_MS);
      assert.equal((await shownTip(page))?.text.replaceAll("\u200b", "") ?? null, second, "the second failure's tip");
      assert.deepEqual(page.errors, []);
      await closePage(page);
    },
  );

  it.each(CUT_LINES.map((line) => [line.name, line] as const))("follows the text of %s, and so does what a reader hears", async (_, line) => {
    const page = await line.open();
    const first = await line.fail(page, FIRST_FAILURE);
    assert.equal((await restOn(page, line.selector))?.text.replaceAll("\u200b", ""), first, "the first failure's tip");

    // A second failure while the pointer rests on the line; the pointer nudged, it rests again.
    const second = await line.fail(page, SECOND_FAILURE);
    const at = await middleOf(page, line.selector);
    await page.mouse.move(at.x + 1, at.y);
    await page.clock.runFor(REST_MS);
    assert.equal((await shownTip(page))?.text.replaceAll("\u200b", ""), second, "the second failure's tip");
    assert.deepEqual(await lineTip(page, line.selector), { tip: second, description: second }, "the second failure, cut");

    // The pointer gone, a reader still hears the whole of the next failure.
    await page.mouse.move(BARE.x, BARE.y);
    const third = await line.fail(page, FIRST_FAILURE);
    assert.deepEqual(await lineTip(page, line.selector), { tip: third, description: third }, "the third failure, cut");
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("goes when the line's new text fits", async () => {
    const page = await CUT_LINES[1].open();
    await CUT_LINES[1].fail(page, FIRST_FAILURE);
    assert.notEqual((await restOn(page, "#progress-detail"))?.text ?? null, null);
    await emit(page, "switch-failed", "no answer");
    await page.waitForFunction(() => document.querySelector("#progress-detail")!.textContent === "Unable to switch worlds: no answer");
    assert.deepEqual(await lineTip(page, "#progress-detail"), { tip: null, description: null });
    await page.clock.runFor(REST_MS);
    assert.equal(await shownTip(page), null);
    await closePage(page);
  });
});

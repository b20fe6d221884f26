// What a player must be able to read and find: the server state in its colour, the news pin at its
// size, the graphics help in the selector's words, a world list that shows it scrolls and keeps
// the chosen world in view, whole or ellipsised account names, and the client revision on every
// scene. Colours are read from the rendered pixels where the backdrop matters.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { baseAnswers, open, pixels, screenshots, startHarness, world, type Harness, type Rgb } from "./harness";
import { calls, closePage, openPage, openSettings, waitCalls } from "./command-fake";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
function luminance([r, g, b]: Rgb): number {
  const linear = (c: number) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function contrast(a: Rgb, b: Rgb): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const colourOf = (page: Page, selector: string) =>
  page.$eval(selector, (element) => getComputedStyle(element).color.match(/[\d.]+/g)!.slice(0, 3).map(Number) as Rgb);

describe("the server widget", () => {
  const good: Rgb = [39, 211, 79];
  const warn: Rgb = [255, 171, 73];
  const bad: Rgb = [255, 107, 94];
  it.each([
    ["Unreachable", [{ error: "worlds API unreachable: refused" }], bad],
    ["Offline", [{ value: [world(1, { online: false }), world(2, { online: false })] }], bad],
    ["Partly in maintenance", [{ value: [world(1), world(2, { maintenance: true })] }], warn],
    ["Maintenance", [{ value: [world(1, { maintenance: true })] }], warn],
    ["Online", [{ value: [world(1), world(2)] }], good],
  ] as const)("shows %s in its state colour", async (text, worlds, colour) => {
    const answers = baseAnswers();
    answers.fetch_worlds = [...worlds];
    const o = await open(harness, { answers });
    await o.page.waitForFunction((t) => document.querySelector("#server-state")?.textContent === t, text);
    expect(await colourOf(o.page, "#server-state")).toEqual(colour);
    // The players figure beside it stays white.
    expect(await colourOf(o.page, "#players-online")).toEqual([255, 255, 255]);
    await o.page.context().close();
  });
});

describe("the news page", () => {
  it("keeps the first card's pin 15 px square when its title wraps", async () => {
    const answers = baseAnswers();
    const title = "The harbour update brings new docks, two quests and a fishing overhaul to every world";
    answers.fetch_news = [{ value: { articles: [{ id: 12, title, summary: "", date: 0, category: 1 }, { id: 11, title, summary: "", date: 0, category: 1 }] } }];
    const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1" } });
    await o.page.waitForSelector(".slide:nth-child(2)");
    await o.page.click("#nav-news");
    const card = await o.page.$eval(".news-card h3", (heading) => {
      const pin = heading.querySelector(".icon")!.getBoundingClientRect();
      return { lines: heading.getBoundingClientRect().height / parseFloat(getComputedStyle(heading).fontSize), pin: [pin.width, pin.height] };
    });
    expect(card.lines).toBeGreaterThan(2);
    expect(card.pin).toEqual([15, 15]);
    await o.page.context().close();
  });
});

describe("the settings page", () => {
  it("explains the graphics choice in the words its selector shows", async () => {
    const o = await open(harness, { answers: baseAnswers(), storage: { "launcher-skipped-login": "1" } });
    await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
    await o.page.click("#win-settings");
    await o.page.waitForSelector("#settings:not([hidden]) .selector");
    const help = await o.page.$eval('.selector[data-key="ignoreGpuBlocklist"]', (selector) =>
      selector.closest(".row")!.nextElementSibling!.textContent!.trim(),
    );
    expect(help).toBe(
      "If the game says HD graphics are drawing on the processor (SwiftShader), your graphics card's driver is on Chromium's blocklist. Using it anyway is usually much faster, but an old driver can crash or draw wrongly - update the driver if you can.",
    );
    await o.page.context().close();
  });
});

describe("the world list", () => {
  const six = () => [1, 2, 3, 4, 5, 6].map((id) => world(id));

  /** Whether the row of `id` lies wholly inside the list's visible box. */
  const rowInView = (page: Page, id: number) =>
    page.$eval(
      "#world-list",
      (list, wanted) => {
        const row = list.querySelector(`[data-world="${wanted}"]`)!.getBoundingClientRect();
        const box = list.getBoundingClientRect();
        return row.top >= box.top - 0.5 && row.bottom <= box.bottom + 0.5;
      },
      id,
    );

  it("shows a scrollbar thumb that stands out from its track", async () => {
    const answers = baseAnswers();
    answers.fetch_worlds = [{ value: six() }];
    const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1" } });
    await o.page.waitForSelector('.world[data-world="6"]');
    const box = await o.page.$eval("#world-list", (list) => {
      const rect = list.getBoundingClientRect();
      return { x: rect.right - list.offsetWidth + list.clientWidth, right: rect.right, y: rect.top, height: rect.height, scrolls: list.scrollHeight > list.clientHeight };
    });
    expect(box.scrolls).toBe(true);
    expect(box.right - box.x).toBeGreaterThanOrEqual(6);
    const strip = await pixels(o.page, { x: box.x, y: box.y, width: box.right - box.x, height: box.height });
    const middle = strip.width / 2;
    const thumb = strip.at(middle, 8);
    const track = strip.at(middle, strip.height - 8);
    expect(contrast(thumb, track)).toBeGreaterThanOrEqual(3);
    await o.page.context().close();
  });

  it("scrolls a stored world below the visible rows into view", async () => {
    const answers = baseAnswers();
    answers.fetch_worlds = [{ value: six() }];
    const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1", "launcher-selected-world": "6" } });
    await o.page.waitForSelector('.world.selected[data-world="6"]');
    expect(await rowInView(o.page, 6)).toBe(true);
    await o.page.context().close();
  });

  it("scrolls a world picked by a deep link into view, and leaves the player's own scrolling alone", async () => {
    const answers = baseAnswers();
    answers.fetch_worlds = [{ value: six() }];
    // The sixth probe answers late, so the list is drawn again after the player scrolled it.
    answers.ping_world = [...[1, 2, 3, 4, 5].map(() => ({ value: 40 })), { hold: "sixth" }];
    const o = await open(harness, { answers, storage: { "launcher-skipped-login": "1" } });
    await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
    await o.page.waitForSelector('.world.selected[data-world="1"]');
    expect(await rowInView(o.page, 6)).toBe(false);
    await o.emit("deep-link", { action: "open", world: 6 });
    await o.page.waitForSelector('.world.selected[data-world="6"]');
    expect(await rowInView(o.page, 6)).toBe(true);

    await o.page.$eval("#world-list", (list) => (list.scrollTop = 0));
    await o.settle("sixth", 61);
    await o.page.waitForFunction(() => document.querySelector('.world[data-world="6"] .ping')?.textContent === "61 ms");
    expect(await o.page.$eval("#world-list", (list) => list.scrollTop)).toBe(0);
    await o.page.context().close();
  });
});

describe("the character select", () => {
  const captain = "Captain of the Northern Harbour";
  const southern = { id: "s", label: "Captain of the Southern Harbour", username: "sou", script: null, args: null, hasPassword: true };
  // The shown text, whether the select's box holds it whole (laid out in a span of its font, not
  // by the page's own measure), the select's tooltip, and the texts of the other options.
  const shown = (page: Page) =>
    page.$eval("#character-select", (select) => {
      const element = select as HTMLSelectElement;
      const style = getComputedStyle(element);
      const text = element.selectedOptions[0].textContent!;
      const span = document.body.appendChild(document.createElement("span"));
      span.style.cssText = `position:absolute;white-space:pre;font:${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      span.textContent = text;
      const room = element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const fits = span.getBoundingClientRect().width <= room;
      span.remove();
      const others = [...element.options].filter((option) => !option.selected).map((option) => option.textContent);
      return { text, fits, title: element.getAttribute("data-tip"), others };
    });

  it.each([
    ["cuts a long label and keeps the relogin hint", captain, false, false, /^Capt.*… \(log in again\)$/, `${captain} (log in again)`],
    ["cuts a long label of an account with its password", captain, true, false, /^Capt.*[^ ]…$/, captain],
    ["leaves a short label and its hint whole", "bob", false, false, /^bob \(log in again\)$/, null],
    ["cuts a long label written while the home view was hidden", captain, false, true, /^Capt.*… \(log in again\)$/, `${captain} (log in again)`],
  ])("%s", async (name, label, hasPassword, throughSettings, text, title) => {
    const page = await openPage(
      harness,
      (profiles) => {
        window.__fake.handlers.load_profiles = profiles;
      },
      [{ id: "c", label, username: "cap", script: null, args: null, hasPassword }, southern],
    );
    await page.waitForFunction((wanted) => document.querySelector("#character-select option")?.textContent?.startsWith(wanted), label.slice(0, 3));
    if (throughSettings) {
      // Saving reads the profiles again while the settings page hides the home view.
      await waitCalls(page, "check_launcher_update", 1);
      await openSettings(page);
      await page.click("#settings-save");
      await page.waitForFunction(() => document.querySelector("#progress-detail")?.textContent === "Settings saved.");
      expect(await calls(page, "load_profiles")).toHaveLength(2);
      // Fitted once the select has its box again, before the next picture is drawn.
      await page.waitForFunction(() => document.querySelector("#character-select")!.hasAttribute("data-tip"));
    }
    const look = await shown(page);
    expect(look.text).toMatch(text);
    expect(look).toEqual({ text: look.text, fits: true, title, others: [southern.label, "No account", "Add an account…"] });
    await page.screenshot({ path: join(screenshots, `character-${name.replaceAll(/\W+/g, "-")}.png`), clip: { x: 880, y: 400, width: 210, height: 240 } });
    // Choosing the other account cuts that one instead and gives the first its whole text back.
    await page.selectOption("#character-select", "1");
    const other = await shown(page);
    expect(other.text).toMatch(/^Capt.*[^ ]…$/);
    const first = `${label}${hasPassword ? "" : " (log in again)"}`;
    expect(other).toEqual({ text: other.text, fits: true, title: southern.label, others: [first, "No account", "Add an account…"] });
    await closePage(page);
  });
});

describe("the client revision label", () => {
  // One date in each season: the scene follows the page's clock.
  it.each([
    ["login-default.png", "2026-06-15T12:00:00Z"],
    ["login-halloween.png", "2026-10-20T12:00:00Z"],
    ["login-christmas.png", "2026-12-10T12:00:00Z"],
    ["login-easter.png", "2026-04-05T12:00:00Z"],
  ])("stays legible on %s", async (picture, at) => {
    const page = await openPage(harness, () => {}, undefined, new Date(at));
    await page.waitForFunction(() => document.querySelector("#revision")?.textContent === "client r41");
    const scene = await page.$eval(".scene", async (element) => {
      const url = getComputedStyle(element).backgroundImage.replace(/^url\("?|"?\)$/g, "");
      const image = new Image();
      image.src = url;
      await image.decode();
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      return url.split("/").pop();
    });
    expect(scene).toBe(picture);
    const ink = await colourOf(page, "#revision");
    // The backdrop of the text alone: the label's own text made invisible, whatever it lies on
    // kept, read inside its padding.
    const box = await page.$eval("#revision", (label) => {
      const element = label as HTMLElement;
      element.style.color = "transparent";
      element.style.textShadow = "none";
      const rect = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      const [top, right, bottom, left] = [style.paddingTop, style.paddingRight, style.paddingBottom, style.paddingLeft].map(parseFloat);
      return { x: rect.left + left, y: rect.top + top, width: rect.width - left - right, height: rect.height - top - bottom };
    });
    const backdrop = await pixels(page, box);
    let lightest: Rgb = [0, 0, 0];
    for (let y = 0; y < backdrop.height; y++) {
      for (let x = 0; x < backdrop.width; x++) {
        const pixel = backdrop.at(x, y);
        if (luminance(pixel) > luminance(lightest)) lightest = pixel;
      }
    }
    expect(contrast(ink, lightest)).toBeGreaterThanOrEqual(4.5);
    await closePage(page);
  });
});

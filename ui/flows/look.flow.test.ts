// The finished look at 1120 by 700: nothing outside the window, no text cut without an ellipsis,
// the home view's regions apart from each other; and pictures of the home view with news and the
// banner, the news page and the settings page, written to VESSMARK_SCREENSHOTS (default: a folder
// in the system's temporary folder).
import assert from "node:assert/strict";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";

import { type Harness, animationsDone, screenshots as shots, startHarness } from "./harness";
import { closePage, openPage, openSettings, waitCalls } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

// Every shown element inside the window (scrolling lists excepted) that leaves the window, and
// every element that cuts its text without an ellipsis.
function layoutFaults() {
  const frame = document.querySelector(".window").getBoundingClientRect();
  const faults = [];
  const scrolling = ".world-list, .settings-scroll, .news-page, .slides";
  for (const element of document.querySelectorAll(".window *")) {
    if (element.closest(".scene") || element.closest("[hidden]") || element.closest("dialog:not([open])")) continue;
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 && rect.height === 0) continue;
    const inScroller = element.parentElement?.closest(scrolling);
    const name = `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}.${[...element.classList].join(".")}`;
    if (!inScroller && (rect.left < frame.left - 0.5 || rect.right > frame.right + 0.5 || rect.top < frame.top - 0.5 || rect.bottom > frame.bottom + 0.5)) {
      faults.push(`${name} leaves the window`);
    }
    const style = getComputedStyle(element);
    const clips = style.overflowX === "hidden" || style.overflow === "hidden";
    if (clips && element.scrollWidth > element.clientWidth + 1 && style.textOverflow !== "ellipsis" && element.textContent.trim() !== "") {
      if (!element.matches(".news, .slide, .window, .news-card-art, .field-link")) faults.push(`${name} cuts its text`);
    }
  }
  return faults;
}

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

const longRelease = { version: "0.4.0", currentVersion: "0.3.0", notes: null, date: null };

describe("the look at 1120 by 700", () => {
  it("home view with news, progress and the banner", async () => {
    const page = await openPage(
      run,
      (release) => {
        window.__fake.handlers.check_launcher_update = release;
        window.__fake.hold("update_client");
      },
      longRelease,
    );
    await page.waitForFunction(() => window.__fake.pending("update_client") > 0);
    await page.evaluate(() =>
      window.__fake.emit("client-update", {
        phase: "downloading",
        channel: "live",
        revision: null,
        done: 3_500_000,
        total: 9_000_000,
        file: "assets/sprites/very/long/path/that/does/not/fit/on/one/line/of/the/progress/region.png",
        message: null,
      }),
    );
    const rects = await page.evaluate(() =>
      Object.fromEntries(
        [".worlds-panel", ".news", ".login-panel", ".progress", ".play-row"].map((selector) => {
          const rect = document.querySelector(selector).getBoundingClientRect();
          return [selector, { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom }];
        }),
      ),
    );
    const names = Object.keys(rects);
    for (const a of names) for (const b of names) if (a < b) assert.ok(!overlaps(rects[a], rects[b]), `${a} and ${b} overlap`);
    const news = rects[".news"];
    const progress = rects[".progress"];
    assert.ok(Math.abs((news.left + news.right) / 2 - (progress.left + progress.right) / 2) < 1, "progress centred under the news");
    assert.deepEqual(await page.evaluate(layoutFaults), []);

    await page.evaluate(() =>
      window.__fake.settle("update_client", {
        phase: "ready",
        channel: "live",
        revision: "r42",
        done: 0,
        total: 0,
        file: null,
        message: "client updated to r42",
      }),
    );
    await page.waitForSelector("#launcher-update:not([hidden])");
    await animationsDone(page);
    assert.deepEqual(await page.evaluate(layoutFaults), []);
    await page.screenshot({ path: join(shots, "home-news-banner.png") });
    await closePage(page);
  });

  it("long headlines and summaries are cut with an ellipsis", async () => {
    const page = await openPage(run, () => {
      const long = "An announcement whose headline runs far past the width of the news box ".repeat(3);
      window.__fake.handlers.fetch_news = { articles: [{ id: 3, title: long, summary: long, date: 1765000000, category: 1 }] };
    });
    await waitCalls(page, "fetch_news", 1);
    await page.waitForFunction(() => document.querySelector(".slide h3").textContent.startsWith("An announcement"));
    const cut = await page.$$eval(".slide-caption h3, .slide-caption p", (all) =>
      all.map((element) => element.scrollWidth > element.clientWidth && getComputedStyle(element).textOverflow === "ellipsis"),
    );
    assert.deepEqual(cut, [true, true]);
    assert.deepEqual(await page.evaluate(layoutFaults), []);
    await closePage(page);
  });

  it("news page and settings page", async () => {
    const page = await openPage(run);
    await waitCalls(page, "check_launcher_update", 1);
    await page.click("#nav-news");
    await animationsDone(page);
    assert.deepEqual(await page.evaluate(layoutFaults), []);
    await page.screenshot({ path: join(shots, "news-page.png") });

    await openSettings(page);
    assert.deepEqual(await page.evaluate(layoutFaults), []);
    // Every row, the first and the last, is the column's 780 px and ends where the Save button ends.
    const column = await page.evaluate(() => {
      const save = document.querySelector("#settings-save").getBoundingClientRect();
      const scroll = document.querySelector(".settings-scroll");
      const rows = [...scroll.querySelectorAll(".row")].map((row) => row.getBoundingClientRect());
      return {
        scrolls: scroll.scrollHeight > scroll.clientHeight,
        widths: [...new Set(rows.map((row) => Math.round(row.width)))],
        rightOfSave: [...new Set(rows.map((row) => Math.round(save.right - row.right)))],
        centred: Math.round(rows[0].left + rows[0].width / 2 - (document.querySelector(".window").getBoundingClientRect().left + 560)),
      };
    });
    assert.deepEqual(column, { scrolls: true, widths: [780], rightOfSave: [0], centred: 0 });
    await page.screenshot({ path: join(shots, "settings-page.png") });
    await page.$eval(".settings-scroll", (scroll) => {
      scroll.scrollTop = scroll.scrollHeight;
    });
    await page.screenshot({ path: join(shots, "settings-page-end.png") });
    await closePage(page);
  });
});

// The news slides and the news page in headless Chromium against the fake bridge.
import assert from "node:assert/strict";
import { afterAll, beforeAll, describe, it } from "vitest";

import type { Page } from "playwright-core";

import { type Harness, animationsDone, baseAnswers, open, startHarness } from "./harness";
import { calls, closePage, openPage, openStillPage, settle, waitCalls, waitPending } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

const slides = (page: Page) =>
  page.$$eval(".slide", (all) =>
    all.map((slide) => ({
      classes: slide.className,
      article: slide.dataset.article,
      picture: slide.style.backgroundImage.replace(/^url\("?\.\/scenes\/|"?\)$/g, ""),
      tag: slide.querySelector(".slide-tag").textContent.split(" · ")[0],
      summary: slide.querySelector("p").textContent,
    })),
  );

describe("the news slides", () => {
  it("show the articles with their labels and pictures, step round at both ends and open the article", async () => {
    // On a busy machine 8 seconds can pass before the first look, and the slides would move on.
    const page = await openStillPage(run);
    await waitCalls(page, "fetch_news", 1);
    await page.waitForSelector(".slide:nth-child(3)");
    assert.deepEqual(await slides(page), [
      { classes: "slide active", article: "12", picture: "update.png", tag: "Game", summary: "New docks, two quests and a fishing overhaul…" },
      { classes: "slide", article: "11", picture: "login-default.png", tag: "Technical", summary: "All worlds restart at 10:00 UTC." },
      { classes: "slide", article: "9", picture: "login-christmas.png", tag: "Website", summary: "Show us your best screenshots…" },
    ]);
    assert.equal(await page.$$eval(".dot", (dots) => dots.length), 3);

    await page.click("#slide-prev");
    assert.deepEqual((await slides(page)).map((slide) => slide.classes), ["slide before", "slide before", "slide active"]);
    assert.equal(await page.getAttribute(".dot.active", "data-slide"), "2");
    await page.click("#slide-next");
    assert.deepEqual((await slides(page)).map((slide) => slide.classes), ["slide active", "slide", "slide"]);

    await page.click('.dot[data-slide="1"]');
    await animationsDone(page);
    await page.click(".slide.active");
    await waitCalls(page, "open_url", 1);
    assert.deepEqual(await calls(page, "open_url"), [{ url: "http://127.0.0.1:3000/news/11" }]);
    await closePage(page);
  });

  it("fall back to the welcome slide, and a refresh keeps the slide in view when it can", async () => {
    const page = await openPage(run, () => {
      window.__fake.handlers.fetch_news = () => {
        throw "news unreachable: connection refused";
      };
    });
    await waitCalls(page, "fetch_news", 1);
    await page.waitForFunction(() => document.querySelector(".slide p")?.textContent !== "Loading news…");
    assert.deepEqual(await slides(page), [
      { classes: "slide active", article: "0", picture: "login-dusk.png", tag: "News", summary: "The news could not be loaded - check the worlds API in settings." },
    ]);
    assert.equal(await page.textContent(".slide h3"), "Welcome to Vessmark");
    assert.equal(await page.isVisible("#dots"), false);
    assert.equal(await page.isVisible("#slide-next"), false);
    await page.click(".slide");
    await waitCalls(page, "open_url", 1);
    assert.deepEqual(await calls(page, "open_url"), [{ url: "http://127.0.0.1:3000/news" }]);

    await page.evaluate(() => {
      window.__fake.handlers.fetch_news = {
        articles: [1, 2, 3, 4, 5].map((n) => ({ id: 100 - n, title: `<b>Article ${n}</b>`, summary: "", date: 0, category: 7 })),
      };
    });
    await page.click("#news-refresh");
    await page.waitForSelector(".slide:nth-child(5)");
    await page.click('.dot[data-slide="2"]');
    await page.evaluate(() => {
      window.__fake.handlers.fetch_news = { articles: [{ id: 5, title: "a", summary: "b" }, { id: 4, title: "c", summary: "d" }] };
    });
    await page.click("#news-refresh");
    await page.waitForFunction(() => document.querySelectorAll(".slide").length === 2);
    assert.equal(await page.getAttribute(".slide.active", "data-article"), "4");
    await closePage(page);
  });
});

describe("the news page", () => {
  it("shows a card per article, the pin on the first, and opens the site's news", async () => {
    const page = await openPage(run, () => {
      window.__fake.handlers.fetch_news = {
        articles: [
          { id: 0, title: "<script>alert(1)</script>", summary: "Ends without a stop", date: 0, category: 1 },
          { id: 7, title: "Second", summary: "Two", date: 1765000000, category: 0 },
        ],
      };
    });
    await waitCalls(page, "fetch_news", 1);
    await page.click("#nav-news");
    assert.equal(await page.isVisible("#news-page"), true);
    assert.equal(await page.isVisible("#home"), false);
    const cards = await page.$$eval(".news-card", (all) =>
      all.map((card) => ({
        title: card.querySelector("h3").textContent.trim(),
        pin: card.querySelector("h3 svg") !== null,
        summary: card.querySelector("p").textContent,
        label: card.querySelector(".news-card-art span").textContent,
        dated: card.querySelector("time").textContent !== "",
      })),
    );
    assert.deepEqual(cards, [
      { title: "<script>alert(1)</script>", pin: true, summary: "Ends without a stop", label: "Game", dated: false },
      { title: "Second", pin: false, summary: "Two", label: "Website", dated: true },
    ]);
    // An article of id 0 first keeps the scene picture; its slide opens the news index, its card /news/0.
    assert.match(await page.$eval(".news-card-art", (art) => art.style.backgroundImage), /login-dusk\.png/);
    await page.click(".news-card");
    await page.click("#news-all");
    await waitCalls(page, "open_url", 2);
    assert.deepEqual(await calls(page, "open_url"), [{ url: "http://127.0.0.1:3000/news/0" }, { url: "http://127.0.0.1:3000/news" }]);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("says so when there is no news", async () => {
    const page = await openPage(run, () => {
      window.__fake.handlers.fetch_news = { articles: null };
    });
    await waitCalls(page, "fetch_news", 1);
    await page.click("#nav-news");
    await page.waitForFunction(() => document.querySelector("#news-grid")!.textContent !== "Loading news…");
    assert.equal(await page.textContent("#news-grid"), "The news could not be loaded.");
    await closePage(page);
  });
});

describe("news on its way", () => {
  const failed = "The news could not be loaded - check the worlds API in settings.";
  const summary = (page: Page) => page.textContent(".slide p");

  // Until the news service has answered, the box and the news page say the news is loading; the
  // failure shows only once a fetch has failed, and a refresh of the empty box says loading again.
  it("is said to be loading until the service answers, and to have failed only once it has", async () => {
    const page = await openPage(run, () => window.__fake.hold("fetch_news"));
    await waitPending(page, "fetch_news");
    assert.equal(await page.textContent(".slide h3"), "Welcome to Vessmark");
    assert.equal(await summary(page), "Loading news…");
    await page.click("#nav-news");
    assert.equal(await page.textContent("#news-grid"), "Loading news…");

    await settle(page, "fetch_news", null, "news unreachable: connection refused");
    assert.equal(await page.textContent("#news-grid"), "The news could not be loaded.");
    await page.click(".brand");
    assert.equal(await summary(page), failed);

    await page.click("#news-refresh");
    await waitPending(page, "fetch_news");
    assert.equal(await summary(page), "Loading news…");
    await settle(page, "fetch_news", { articles: [{ id: 3, title: "Back", summary: "The news is back." }] });
    assert.deepEqual(await slides(page), [
      { classes: "slide active", article: "3", picture: "update.png", tag: "News", summary: "The news is back." },
    ]);

    // A refresh of news already shown keeps it in view until the new answer.
    await page.click("#news-refresh");
    await waitPending(page, "fetch_news");
    assert.equal(await summary(page), "The news is back.");
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("is said to have failed when the start-up fails and no fetch will run", async () => {
    const page = await openPage(run, () => {
      window.__fake.handlers.get_config = () => {
        throw "settings unreadable";
      };
    });
    await page.waitForFunction(() => document.querySelector("#progress-detail")!.textContent!.startsWith("Startup failed"));
    assert.equal(await summary(page), failed);
    assert.deepEqual(await calls(page, "fetch_news"), []);
    await closePage(page);
  });
});

describe("a bad news answer", () => {
  const kept = [
    { id: 5, title: "Kept", summary: "Still here." },
    { id: 4, title: "Also kept", summary: "Second." },
  ];
  // The news service's answer reaches the page as the service sent it; none of these may stop the
  // start-up: the client update, the launcher check and both timers still run.
  it.each<[string, unknown, string[]]>([
    ["null", null, ["Welcome to Vessmark"]],
    ["a text", "<html>502 Bad Gateway</html>", ["Welcome to Vessmark"]],
    ["a number", 42, ["Welcome to Vessmark"]],
    ["articles holding null", { articles: [null] }, ["Welcome to Vessmark"]],
    ["articles not a list", { articles: { id: 1, title: "One" } }, ["Welcome to Vessmark"]],
    ["articles a text", { articles: "none today" }, ["Welcome to Vessmark"]],
    ["an article without id or title", { articles: [{ summary: "No heading." }] }, [""]],
    ["good articles among bad ones", { articles: [null, kept[0], "x", 7, [kept[1]], kept[1]] }, ["Kept", "Also kept"]],
  ])("%s leaves the start-up running", async (_, news, titles) => {
    const answers = baseAnswers();
    answers.fetch_news = [{ value: news }];
    const o = await open(run, { answers, storage: { "launcher-skipped-login": "1" } }, { clock: true });
    await o.page.waitForFunction(() => (window as any).__calls.some((c: { name: string }) => c.name === "check_launcher_update"));
    assert.deepEqual(await o.page.$$eval(".slide h3", (all) => all.map((h) => h.textContent)), titles);
    const names = (await o.calls()).map((call) => call.name);
    assert.ok(names.includes("take_deep_link") && names.includes("update_client"), names.join(", "));

    // The slide timer: every slide gets 8 seconds, then the next comes (the only one again).
    await o.page.clock.runFor(8000);
    const active = await o.page.$eval(".slide.active h3", (h) => h.textContent);
    assert.equal(active, titles[1 % titles.length]);
    // The 30-second refresh of the worlds and the status.
    await o.page.clock.runFor(22000);
    await o.page.waitForFunction(() => (window as any).__calls.filter((c: { name: string }) => c.name === "fetch_status").length === 2);
    assert.equal((await o.calls("fetch_worlds")).length, 2);
    assert.deepEqual(o.errors, []);
    await o.page.context().close();
  });
});

// No text widens a view at 1120 by 700: very long unbroken texts from every source the page shows
// (addresses, error texts, names, revisions, versions, news) go into every status, error and
// message line of each view, and neither the document nor any view, panel, card or row grows
// sideways. A long word wraps, or is cut with an ellipsis where the line is one line by design.
import assert from "node:assert/strict";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";

import type { Page } from "playwright-core";

import { type Harness, screenshots as shots, startHarness } from "./harness";
import { closePage, openPage, openSettings, waitCalls, waitStatus } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

// One unbroken word of about 5,000 characters, marked with where it came from.
const long = (what: string) => `${what}:${"0a1b2c3d4e".repeat(500)}`;

/** Every shown box that is wider inside than outside: the document, the views and what they hold. */
function widened(): string[] {
  const boxes = [
    document.documentElement,
    document.body,
    ...document.querySelectorAll(
      ".window, .window > :not(.scene), .settings-scroll, .settings-actions, .panel, .world-list, .progress, " +
        ".login-card, #gate-form, .row, .row-text, .perms, .news-grid, .news-card, .ask, .ask-actions",
    ),
  ];
  const faults: string[] = [];
  for (const box of boxes) {
    if (box.closest("[hidden]") || box.closest("dialog:not([open])") || box.getClientRects().length === 0) continue;
    if (box.scrollWidth > box.clientWidth + 1) {
      faults.push(`${box.tagName.toLowerCase()}${box.id ? `#${box.id}` : ""}.${[...box.classList].join(".")}: ${box.scrollWidth} > ${box.clientWidth}`);
    }
  }
  return faults;
}

async function noWidening(page: Page, where: string): Promise<void> {
  assert.deepEqual(await page.evaluate(widened), [], where);
}

/** Whether the element lies wholly inside the window, where the player can reach it. */
const inWindow = (page: Page, selector: string) =>
  page.$eval(selector, (element) => {
    const frame = document.querySelector(".window").getBoundingClientRect();
    const box = element.getBoundingClientRect();
    return box.top >= frame.top && box.bottom <= frame.bottom && box.left >= frame.left && box.right <= frame.right;
  });

// Every outside text the page shows, each one a long word.
function longAnswers(texts: Record<string, string>): void {
  const fake = window.__fake;
  fake.state.config.worldsUrl = texts.worldsUrl;
  fake.handlers.fetch_worlds = () => {
    throw texts.worldsError;
  };
  fake.handlers.update_client = () => {
    throw texts.updateError;
  };
  fake.handlers.check_launcher_update = { version: texts.version, currentVersion: texts.version, notes: null, date: null };
  fake.handlers.client_info = ({ channel }: { channel: string }) => ({
    channel,
    source: "cache",
    revision: texts.revision,
    previous: texts.revision,
    root: "/c",
  });
  fake.handlers.load_profiles = [
    { id: "p-1", label: texts.label, username: texts.username, script: texts.script, args: null, hasPassword: false },
  ];
  fake.handlers.fetch_news = {
    articles: [0, 1, 2].map((n) => ({ id: 12 - n, title: texts.title, summary: texts.summary, date: 1765000000, category: n })),
  };
  fake.handlers.verify_account = () => {
    throw texts.loginError;
  };
  fake.handlers.open_folder = () => {
    throw texts.folderError;
  };
  const plugin = {
    id: "long-plugin",
    name: texts.pluginName,
    author: texts.author,
    description: texts.description,
    permissions: [texts.permission, "stats"],
    version: texts.version,
    config: null,
    source: "hub",
    enabled: true,
    problem: texts.problem,
  };
  fake.handlers.list_plugins = [plugin];
  fake.handlers.hub_list = {
    plugins: [
      { ...plugin, latest: texts.version, installed: true, update: true, removable: true },
      { ...plugin, id: "other", problem: null, installed: false, enabled: false, update: false, removable: false },
    ],
    error: texts.hubError,
  };
}

const texts = Object.fromEntries(
  [
    "worldsUrl",
    "worldsError",
    "updateError",
    "version",
    "revision",
    "label",
    "username",
    "script",
    "title",
    "summary",
    "loginError",
    "folderError",
    "pluginName",
    "author",
    "description",
    "permission",
    "problem",
    "hubError",
  ].map((key) => [key, long(key)]),
);

describe("long texts at 1120 by 700", () => {
  it("widen no view: home, news page, settings page, dialog and login gate", async () => {
    const page = await openPage(run, longAnswers, texts);
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector("#launcher-update:not([hidden])");
    await page.waitForFunction(() => document.querySelector("#progress-label").textContent === "Update failed");
    await page.waitForFunction(() => document.querySelector(".world-list .empty small")?.textContent.startsWith("worldsUrl:"));
    await noWidening(page, "home view");
    await page.screenshot({ path: join(shots, "long-text-home.png") });

    await page.click("#nav-news");
    await page.waitForSelector(".news-card");
    await noWidening(page, "news page");
    await page.screenshot({ path: join(shots, "long-text-news.png") });

    await openSettings(page);
    await page.waitForFunction(() => document.querySelector("#plugin-rows").textContent.includes("hubError:"));
    await noWidening(page, "settings page");
    await page.screenshot({ path: join(shots, "long-text-settings.png") });
    await page.click('[data-folder="logs"]');
    await waitStatus(page, `Unable to open that folder: ${texts.folderError}`);
    await noWidening(page, "settings page with its status line");

    await page.click("[data-forget]");
    await page.waitForSelector("#ask[open]");
    await noWidening(page, "confirmation dialog");
    assert.equal(await inWindow(page, "#ask-yes"), true, "the dialog's buttons stay in the window");
    await page.screenshot({ path: join(shots, "long-text-dialog.png") });
    await page.keyboard.press("Escape");
    await page.waitForSelector("#ask:not([open])", { state: "attached" });

    await page.click("#win-settings");
    await page.selectOption("#character-select", "__add");
    await page.waitForSelector("#login-gate:not([hidden])");
    await page.fill("#gate-user", texts.username);
    await page.fill("#gate-pass", "pw");
    await page.click("#gate-continue");
    await page.waitForFunction((text) => document.querySelector("#gate-error").textContent === text, texts.loginError);
    await noWidening(page, "login gate");
    // Cut after a few lines, the whole error is the line's tooltip, which the window's tooltip can
    // wrap: a place to break (a zero-width space) at least every 40 characters of the long word.
    await page.hover("#gate-error");
    const tooltip = (await page.getAttribute("#gate-error", "data-tip")) ?? "";
    assert.equal(tooltip.replaceAll("\u200b", ""), texts.loginError);
    assert.deepEqual(tooltip.split(/[\s\u200b]/).filter((piece) => piece.length > 40), []);
    assert.equal(await inWindow(page, "#gate-continue"), true, "Continue stays in the window");
    await page.screenshot({ path: join(shots, "long-text-gate.png") });
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("widen no view with long world names and a relogin for a long account", async () => {
    const page = await openPage(
      run,
      ({ name, label }) => {
        const fake = window.__fake;
        const world = (id: number) => ({
          id,
          name: `${name}-${id}`,
          online: true,
          players: 10,
          country: name,
          members: id === 1,
          botting: false,
          maintenance: false,
          channel: "live",
          host: "127.0.0.1",
          port: 43594 + id,
          socketURL: null,
          websiteURL: null,
        });
        fake.handlers.fetch_worlds = [world(1), world(2)];
        fake.handlers.load_profiles = [{ id: "p-1", label, username: label, script: null, args: null, hasPassword: false }];
      },
      { name: long("world"), label: long("label") },
    );
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector(".world.selected");
    await noWidening(page, "home view with long world names");
    // The cut name can be read whole in the row's tooltip, ahead of the country.
    const row = await page.$eval('.world[data-world="1"]', (button) => {
      const name = button.querySelector(".world-name > span:not(.tag, .world-icon)")!;
      return { cut: name.scrollWidth > name.clientWidth, title: button.getAttribute("data-tip") };
    });
    assert.equal(row.cut, true);
    assert.equal(row.title?.replaceAll("\u200b", ""), `${long("world")}-1 (${long("world")})`);
    // Broken as every tooltip is, so the toolkit wraps it within the screen: no run of more than
    // 40 characters without a place to break.
    const longestRun = Math.max(...(row.title ?? "").split(/[\s\u200b]/).map((run) => run.length));
    assert.ok(longestRun <= 40, `the row's tooltip has a run of ${longestRun} characters with no place to break`);
    await page.click("#play");
    await page.waitForSelector("#login-gate:not([hidden])");
    await page.waitForFunction(() => document.querySelector("#gate-lead").textContent.startsWith("Log in again as label:"));
    await noWidening(page, "login gate with a long lead");
    assert.equal(await inWindow(page, "#gate-continue"), true, "Continue stays in the window");
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

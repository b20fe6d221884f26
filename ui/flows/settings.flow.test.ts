// The settings page in headless Chromium against the fake bridge: saving, a failed save, the Plugin
// Hub's buttons and the plugin switches.
import assert from "node:assert/strict";
import { afterAll, beforeAll, describe, it } from "vitest";

import type { Page } from "playwright-core";

import { type Harness, startHarness } from "./harness";
import { calls, classesOf, closePage, openPage, openSettings, settle, waitCalls, waitPending, waitStatus } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

const selectorValue = (page: Page, key: string) => page.textContent(`.selector[data-key="${key}"] span`);
const step = (page: Page, key: string, direction = 1) => page.click(`.selector[data-key="${key}"] [data-step="${direction}"]`);

describe("saving", () => {
  it("sends the working copy; a changed update manifest starts a client update after 'Settings saved.'", async () => {
    const page = await openPage(run);
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    await step(page, "afterLaunch", -1);
    assert.equal(await selectorValue(page, "afterLaunch"), "Minimize the launcher");
    await page.fill('input[data-config="updateUrl"]', "  http://127.0.0.1:4000/client/launcher-manifest.json  ");
    await page.fill('input[data-config="discordAppId"]', "   ");
    await page.fill('input[data-profile="p-1"][data-field="script"]', " farm.js ");
    assert.equal((await calls(page, "set_config")).length, 0, "nothing is sent before Save");

    await page.evaluate(() => window.__fake.hold("update_client"));
    await page.click("#settings-save");
    await waitPending(page, "update_client");
    const [{ config }] = await calls(page, "set_config");
    assert.equal(config.updateUrl, "http://127.0.0.1:4000/client/launcher-manifest.json");
    assert.equal(config.afterLaunch, "minimize");
    assert.equal(config.discordAppId, "");
    assert.deepEqual(config.enabledPlugins, ["xp-tracker"]);
    assert.deepEqual(await calls(page, "save_profile"), [
      { profile: { id: "p-1", label: "Ann", username: "ann", script: "farm.js", args: null }, password: null },
    ]);
    assert.equal(await page.isVisible("#home"), true);
    assert.equal(await page.isVisible("#settings"), false);
    await waitCalls(page, "fetch_news", 2);
    await waitCalls(page, "fetch_worlds", 2);
    assert.deepEqual((await calls(page, "update_client"))[1], { repair: false, channel: "live" });
    await settle(page, "update_client", { phase: "ready", channel: "live", revision: "r42", done: 0, total: 0, file: null, message: "client updated to r42" });
    await page.waitForFunction(() => document.querySelector("#progress-detail").textContent === "client updated to r42");

    // Saved again without a change of manifest: no update.
    await openSettings(page);
    assert.equal(await page.inputValue('input[data-config="updateUrl"]'), "http://127.0.0.1:4000/client/launcher-manifest.json");
    await page.click("#settings-save");
    await page.waitForFunction(() => document.querySelector("#progress-detail").textContent === "Settings saved.");
    assert.equal((await calls(page, "set_config")).length, 2);
    assert.equal((await calls(page, "update_client")).length, 2);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("that fails keeps the page and the working copy, and says why", async () => {
    const page = await openPage(run, () => {
      window.__fake.handlers.set_config = () => {
        throw "Permission denied";
      };
    });
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    await step(page, "betaEnabled");
    await page.fill('input[data-config="worldsUrl"]', "http://127.0.0.1:3001");
    await page.click("#settings-save");
    await waitStatus(page, "Unable to save settings: Permission denied");
    assert.ok((await classesOf(page, "#settings-status")).includes("bad"));
    assert.equal(await page.isVisible("#settings"), true);
    assert.equal(await selectorValue(page, "betaEnabled"), "Yes - show the beta world");
    assert.equal(await page.inputValue('input[data-config="worldsUrl"]'), "http://127.0.0.1:3001");
    assert.equal(await page.isDisabled("#settings-save"), false);
    assert.equal((await calls(page, "fetch_news")).length, 1, "no refresh after a failed save");

    await page.evaluate(() => {
      window.__fake.handlers.set_config = null;
    });
    await page.click("#settings-save");
    await waitCalls(page, "set_config", 2);
    const [, { config }] = await calls(page, "set_config");
    assert.equal(config.betaEnabled, true);
    assert.equal(config.worldsUrl, "http://127.0.0.1:3001");
    await page.waitForFunction(() => document.querySelector("#settings").hidden);
    await closePage(page);
  });

  it("Cancel sends nothing and the page opens again with the saved values", async () => {
    const page = await openPage(run);
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    await step(page, 'plugin:notes');
    await page.fill('input[data-config="siteUrl"]', "http://127.0.0.1:9999");
    await page.click("#settings-cancel");
    await openSettings(page);
    assert.equal(await selectorValue(page, "plugin:notes"), "Off");
    assert.equal(await page.inputValue('input[data-config="siteUrl"]'), "http://127.0.0.1:3000");
    assert.equal((await calls(page, "set_config")).length, 0);
    await closePage(page);
  });
});

describe("the Plugin Hub", () => {
  it("installs and removes with their texts, and the switches follow into the next save", async () => {
    const page = await openPage(run, () => window.__fake.hold("hub_install"));
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    assert.deepEqual(await page.$$eval(".plugin-row .perms span", (spans) => spans.map((span) => span.textContent)), [
      "reads your inventory",
      "reads and writes chat",
      "camera",
      "reads your stats",
      "draws over the game",
    ]);

    await page.click('[data-install="loot-log"]');
    await waitPending(page, "hub_install");
    assert.equal(await page.textContent('[data-install="loot-log"]'), "Installing…");
    assert.equal(await page.isDisabled('[data-install="loot-log"]'), true);
    await settle(page, "hub_install", null);
    await waitStatus(page, "Loot Log installed. It starts the next time the game window loads.");
    await waitCalls(page, "hub_list", 2);

    await page.click('[data-remove="xp-tracker"]');
    await page.waitForSelector("#ask[open]");
    assert.equal(await page.textContent("#ask-text"), "Remove XP Tracker? The copy the Plugin Hub installed is deleted.");
    assert.equal(await page.textContent("#ask-yes"), "Remove");
    await page.click("#ask-yes");
    await waitStatus(page, "XP Tracker removed.");
    assert.deepEqual(await calls(page, "hub_remove"), [{ id: "xp-tracker" }]);

    await page.evaluate(() => window.__fake.release("hub_install"));
    await page.evaluate(() => {
      window.__fake.handlers.hub_install = () => {
        throw "the Plugin Hub is busy with another install";
      };
    });
    await page.click('[data-install="xp-tracker"]');
    await waitStatus(page, "XP Tracker: the Plugin Hub is busy with another install");
    assert.ok((await classesOf(page, "#settings-status")).includes("bad"));

    await page.click("#settings-save");
    await waitCalls(page, "set_config", 1);
    const [{ config }] = await calls(page, "set_config");
    assert.deepEqual(config.enabledPlugins, ["loot-log"]);
    await closePage(page);
  });

  it("a hub that is off shows its error over the installed plugins; a plugin that can't run has no switch", async () => {
    const page = await openPage(run, () => {
      const broken = { id: "broken", name: "Broken", description: "d", author: "", permissions: ["teleport"], source: "hub", enabled: false, problem: "main.js is missing" };
      window.__fake.handlers.list_plugins = [{ ...broken, version: "1.0", config: null }];
      window.__fake.handlers.hub_list = {
        plugins: [{ ...broken, version: "1.0", latest: null, installed: true, update: false, removable: true }],
        error: "the Plugin Hub is off (no address in Settings)",
      };
    });
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    assert.equal(await page.textContent("#plugin-rows > .row:first-child .row-help.bad"), "the Plugin Hub is off (no address in Settings)");
    assert.equal(await page.textContent(".plugin-row .row-help.bad"), "Can't run: main.js is missing");
    assert.equal(await page.textContent(".plugin-row .perms"), "teleport");
    assert.equal(await page.isVisible('[data-remove="broken"]'), true);
    assert.equal(await page.$('.selector[data-key="plugin:broken"]'), null);
    await closePage(page);
  });
});

describe("plugin switches the page could not show", () => {
  it("stay enabled when list_plugins fails", async () => {
    const page = await openPage(run, () => {
      window.__fake.state.config.enabledPlugins = ["xp-tracker", "ghost"];
      window.__fake.handlers.list_plugins = () => {
        throw "plugins are not ready";
      };
      window.__fake.handlers.hub_list = () => {
        throw "plugins are not ready";
      };
    });
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    assert.match(await page.textContent("#plugin-rows"), /plugins are not ready\s*No plugins found\./);
    await page.click("#settings-save");
    await waitCalls(page, "set_config", 1);
    assert.deepEqual((await calls(page, "set_config"))[0].config.enabledPlugins, ["xp-tracker", "ghost"]);
    await closePage(page);
  });

  it("stay enabled when their plugin has a problem, through an unchanged save", async () => {
    const page = await openPage(run, () => {
      window.__fake.state.config.enabledPlugins = ["broken", "xp-tracker"];
      // The native side lists a plugin that cannot run as off, whatever the settings hold.
      const broken = { id: "broken", name: "Broken", description: "d", author: "", permissions: ["teleport"], source: "user", enabled: false, problem: 'it asks for an unknown permission "teleport"' };
      const listed = window.__fake.handlers.list_plugins as unknown[];
      window.__fake.handlers.list_plugins = [{ ...broken, version: "1.0", config: null }, ...listed];
      const hub = window.__fake.handlers.hub_list as { plugins: unknown[] };
      window.__fake.handlers.hub_list = {
        ...hub,
        plugins: [{ ...broken, version: "1.0", latest: null, installed: true, update: false, removable: false }, ...hub.plugins],
      };
    });
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    assert.equal(await page.$('.selector[data-key="plugin:broken"]'), null);
    await page.click("#settings-save");
    await waitCalls(page, "set_config", 1);
    assert.deepEqual((await calls(page, "set_config"))[0].config.enabledPlugins, ["broken", "xp-tracker"]);
    await closePage(page);
  });

  it("keep their place when the list is shorter", async () => {
    const page = await openPage(run, () => {
      window.__fake.state.config.enabledPlugins = ["xp-tracker", "ghost"];
    });
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    await step(page, "plugin:notes");
    assert.equal(await selectorValue(page, "plugin:notes"), "On");
    await page.click("#settings-save");
    await waitCalls(page, "set_config", 1);
    assert.deepEqual((await calls(page, "set_config"))[0].config.enabledPlugins, ["xp-tracker", "ghost", "notes"]);
    await closePage(page);
  });
});

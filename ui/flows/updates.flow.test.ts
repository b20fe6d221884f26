// Update progress, the repair and rollback buttons, and the launcher update banner, in headless
// Chromium against the fake bridge.
import assert from "node:assert/strict";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";

import { type Harness, screenshots as shots, startHarness } from "./harness";
import {
  type FakePage,
  calls,
  classesOf,
  closePage,
  emit,
  openPage,
  openSettings,
  progressRecord,
  region,
  settle,
  waitCalls,
  waitPending,
} from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

const record = progressRecord;

describe("a client update run", () => {
  it("goes from checking through the download to ready, holding Play meanwhile", async () => {
    const page = await openPage(run, () => window.__fake.hold("update_client"));
    await waitPending(page, "update_client");
    assert.equal(await page.isDisabled("#play"), true);
    assert.equal(await page.textContent("#play"), "Updating…");
    assert.equal(await page.isDisabled("#repair"), true);

    await emit(page, "client-update", record({ phase: "checking" }));
    assert.deepEqual(await region(page), {
      label: "Checking for updates",
      track: true,
      bar: "100%",
      sweeping: true,
      percent: "",
      detail: "Asking the update server . . .",
    });

    await emit(page, "client-update", record({ phase: "downloading", file: "assets/app.js", done: 524288, total: 2097152 }));
    assert.deepEqual(await region(page), {
      label: "Updating",
      track: true,
      bar: "25%",
      sweeping: false,
      percent: "25%",
      detail: "assets/app.js · 512 KB of 2.0 MB",
    });

    await emit(page, "client-update", record({ phase: "installing", done: 2097152, total: 2097152 }));
    assert.equal((await region(page)).detail, "Swapping in the new client . . .");

    await page.evaluate(() => {
      window.__fake.handlers.client_info = { channel: "live", source: "cache", revision: "r42", previous: "r41", root: "/c" };
    });
    await settle(page, "update_client", record({ phase: "ready", revision: "r42", message: "client updated to r42" }));
    await page.waitForFunction(() => document.querySelector("#revision").textContent === "client r42");
    assert.deepEqual(await region(page), { label: "Ready", track: false, bar: "100%", sweeping: false, percent: "100%", detail: "client updated to r42" });
    assert.equal(await page.isDisabled("#play"), false);
    assert.equal(await page.textContent("#play"), "Play");
    assert.deepEqual(await calls(page, "update_client"), [{ repair: false, channel: "live" }]);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("that fails shows the error under 'Update failed', and a world's call for an update meanwhile starts nothing", async () => {
    const page = await openPage(run, () => window.__fake.hold("update_client"));
    await waitPending(page, "update_client");
    await emit(page, "client-outdated", null);
    assert.equal(await page.textContent("#progress-detail"), "A world said the client is out of date - checking for an update.");
    assert.ok((await classesOf(page, "#progress-detail")).includes("bad"));
    // The message stays until the run's first progress is drawn.
    await emit(page, "client-update", record({ phase: "checking" }));
    assert.equal(await page.textContent("#progress-detail"), "Asking the update server . . .");

    await settle(page, "update_client", undefined, "the client manifest is not signed (no launcher-manifest.json.sig)");
    await page.waitForFunction(() => document.querySelector("#progress-label").textContent === "Update failed");
    assert.ok((await classesOf(page, "#progress-label")).includes("bad"));
    assert.equal(await page.textContent("#progress-detail"), "the client manifest is not signed (no launcher-manifest.json.sig)");
    assert.ok(!(await classesOf(page, "#progress-detail")).includes("bad"));
    assert.equal(await page.isDisabled("#play"), false);
    assert.equal((await calls(page, "update_client")).length, 1);
    await closePage(page);
  });
});

describe("repair and rollback", () => {
  it("the home view's repair asks first; the settings page's repair does not", async () => {
    const page = await openPage(run);
    await waitCalls(page, "check_launcher_update", 1);
    await page.click("#repair");
    assert.equal(await page.textContent("#ask-text"), "Check every client file and download any that are damaged or missing?");
    assert.equal(await page.textContent("#ask-yes"), "Repair");
    await page.click("#ask-no");
    assert.equal((await calls(page, "update_client")).length, 1);

    await page.click("#repair");
    await page.click("#ask-yes");
    await waitCalls(page, "update_client", 2);
    assert.deepEqual((await calls(page, "update_client"))[1], { repair: true, channel: "live" });

    await openSettings(page);
    await page.click('[data-action="repair"]');
    await waitCalls(page, "update_client", 3);
    assert.deepEqual((await calls(page, "update_client"))[2], { repair: true, channel: "live" });
    assert.equal(await page.isVisible("#ask"), false);
    assert.equal(await page.isVisible("#home"), true);
    await closePage(page);
  });

  it("rolling back shows the home view with the older revision; with nothing to go back to the button is off", async () => {
    const page = await openPage(run);
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    const clientRow = page.locator(".row", { has: page.locator('[data-action="update"]') });
    assert.match(await clientRow.locator(".row-help").innerHTML(), /Revision <b>r41<\/b>, downloaded · can go back to r40/);
    await page.evaluate(() => {
      window.__fake.handlers.client_info = ({ channel }) =>
        channel === "beta" ? null : { channel: "live", source: "cache", revision: "r40", previous: null, root: "/c" };
    });
    await page.click('[data-action="rollback"]');
    await page.waitForFunction(() => document.querySelector("#revision").textContent === "client r40");
    assert.equal(await page.isVisible("#home"), true);
    assert.equal(await page.textContent("#progress-label"), "Rolled back");
    assert.equal(await page.textContent("#progress-detail"), "went back to r40");

    await openSettings(page);
    assert.equal(await page.isDisabled('[data-action="rollback"]'), true);
    await page.evaluate(() => {
      window.__fake.handlers.client_info = { channel: "live", source: "cache", revision: "r40", previous: "r39", root: "/c" };
      window.__fake.handlers.rollback_client = () => {
        throw "there is no previous revision to go back to";
      };
    });
    await page.click("#win-settings");
    await openSettings(page);
    await page.click('[data-action="rollback"]');
    await page.waitForFunction(() => document.querySelector("#progress-detail").textContent === "there is no previous revision to go back to");
    assert.ok((await classesOf(page, "#progress-detail")).includes("bad"));
    await closePage(page);
  });
});

/** A page whose launcher check finds `release`, with the banner shown; installs wait to be settled. */
async function openWithRelease(release: Record<string, unknown>): Promise<FakePage> {
  const page = await openPage(
    run,
    (answer) => {
      window.__fake.handlers.check_launcher_update = answer;
      window.__fake.hold("install_launcher_update");
    },
    release,
  );
  await page.waitForSelector("#launcher-update:not([hidden])");
  return page;
}

describe("the launcher update banner", () => {
  const release = { version: "0.4.0", currentVersion: "0.3.0", notes: "Faster start-up and a new banner", date: "2026-12-01" };

  it("is decided once after the start-up update, and an install failing half-way gives Play back", async () => {
    const page = await openWithRelease(release);
    assert.equal(await page.textContent("#launcher-update-version"), "Launcher 0.4.0 is available");
    assert.equal(await page.textContent("#launcher-update-notes"), " (you have 0.3.0)");
    assert.ok(!(await page.textContent("body")).includes(release.notes));

    // A client run is under way when the install starts: its end must not release Play.
    await page.evaluate(() => window.__fake.hold("update_client"));
    await openSettings(page);
    await page.click('[data-action="update"]');
    await waitPending(page, "update_client");
    await page.click("#launcher-update-go");
    await waitPending(page, "install_launcher_update");
    assert.equal(await page.isDisabled("#launcher-update-go"), true);
    assert.equal(await page.isDisabled("#play"), true);

    await emit(page, "launcher-update", { done: 1048576, total: 4194304, finished: false });
    assert.deepEqual(await region(page), {
      label: "Updating",
      track: true,
      bar: "25%",
      sweeping: false,
      percent: "25%",
      detail: "launcher installer · 1.0 MB of 4.0 MB",
    });

    await settle(page, "update_client", record({ phase: "current" }));
    await waitCalls(page, "client_info", 4);
    assert.equal(await page.isDisabled("#play"), true, "Play stays held while the launcher installs");
    await emit(page, "client-outdated", null);
    assert.equal((await calls(page, "update_client")).length, 2, "no client run starts during the install");

    await settle(page, "install_launcher_update", undefined, "the download broke off: connection reset");
    await page.waitForFunction(() => !document.querySelector("#play").disabled);
    assert.equal(await page.textContent("#progress-detail"), "The launcher update failed: the download broke off: connection reset");
    assert.ok((await classesOf(page, "#progress-detail")).includes("bad"));
    assert.equal(await page.isVisible("#progress-track"), false);
    assert.equal(await page.isVisible("#launcher-update"), true);
    assert.equal(await page.isDisabled("#launcher-update-go"), false);
    assert.equal((await calls(page, "check_launcher_update")).length, 1);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("asks first while the game is open, and a finished download says the installer starts", async () => {
    const page = await openPage(
      run,
      (answer) => {
        window.__fake.handlers.check_launcher_update = answer;
        window.__fake.handlers.game_running = true;
        window.__fake.hold("install_launcher_update");
      },
      release,
    );
    await page.waitForSelector("#launcher-update:not([hidden])");
    await page.click("#launcher-update-go");
    await page.waitForSelector("#ask[open]");
    assert.equal(await page.textContent("#ask-text"), "Updating closes the launcher and the game. Update now?");
    assert.equal(await page.textContent("#ask-yes"), "Update");
    await page.click("#ask-no");
    assert.equal((await calls(page, "install_launcher_update")).length, 0);
    assert.equal(await page.isDisabled("#launcher-update-go"), false);

    await page.click("#launcher-update-go");
    await page.click("#ask-yes");
    await waitPending(page, "install_launcher_update");
    assert.equal(await page.textContent("#progress-detail"), "Downloading launcher 0.4.0 . . .");
    await emit(page, "launcher-update", { done: 2048, total: null, finished: false });
    assert.equal((await region(page)).detail, "launcher installer · 2 KB of 0 KB");
    await emit(page, "launcher-update", { done: 0, total: null, finished: true });
    assert.equal(await page.textContent("#progress-detail"), "Installing the new launcher . . .");
    assert.equal(await page.isVisible("#progress-track"), false);
    await closePage(page);
  });

  it("stays hidden when the check fails", async () => {
    const page = await openPage(run, () => {
      window.__fake.handlers.check_launcher_update = () => {
        throw "Could not fetch a valid release JSON from the remote";
      };
    });
    await waitCalls(page, "check_launcher_update", 1);
    assert.equal(await page.isVisible("#launcher-update"), false);
    await closePage(page);
  });
});

describe("a line of the progress region or the settings status", () => {
  const archiveError =
    "this launcher was not installed from a release archive, so it cannot replace itself - download the new version from the website";
  const release = { version: "0.4.0", currentVersion: "0.3.0", notes: null, date: null };
  const longFile = "assets/sprites/very/long/path/that/does/not/fit/on/one/line/of/the/progress/region.png";

  const failInstall = async (page: FakePage, error: string) => {
    await page.click("#launcher-update-go");
    await waitPending(page, "install_launcher_update");
    await settle(page, "install_launcher_update", undefined, error);
  };

  // Each case brings a text to its line; a cut one shows its whole text as the tooltip, a whole one none.
  it.each<[string, (page: FakePage) => Promise<void>, string, string, boolean]>([
    [
      "a failed launcher install",
      (page) => failInstall(page, archiveError),
      "#progress-detail",
      `The launcher update failed: ${archiveError}`,
      true,
    ],
    [
      "a short failure",
      (page) => failInstall(page, "offline"),
      "#progress-detail",
      "The launcher update failed: offline",
      false,
    ],
    [
      "a download of a deep file",
      (page) => emit(page, "client-update", record({ phase: "downloading", file: longFile, done: 1024, total: 2048 })),
      "#progress-detail",
      `${longFile} · 1 KB of 2 KB`,
      true,
    ],
    [
      "a folder that does not open, on the settings page",
      async (page) => {
        await page.evaluate((error) => {
          window.__fake.handlers.open_folder = () => {
            throw error;
          };
        }, archiveError);
        await openSettings(page);
        await page.click('[data-folder="logs"]');
      },
      "#settings-status",
      `Unable to open that folder: ${archiveError}`,
      true,
    ],
  ])("%s", async (name, bring, selector, text, cut) => {
    const page = await openWithRelease(release);
    await bring(page);
    await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text] as const);
    await page.hover(selector);
    // The tooltip reads as the line's whole text; a long word in it has places to break (zero-width
    // spaces) so the window's tooltip wraps within the screen.
    const line = await page.$eval(selector, (element) => ({
      cut: element.scrollWidth > element.clientWidth,
      title: element.getAttribute("data-tip")?.replaceAll("\u200b", "") ?? null,
    }));
    assert.deepEqual(line, { cut, title: cut ? text : null });
    await page.screenshot({ path: join(shots, `line-${name.replaceAll(/\W+/g, "-")}.png`) });
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

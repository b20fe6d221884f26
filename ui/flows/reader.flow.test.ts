// What a player with a screen reader hears, in headless Chromium against the fake bridge. A reader
// speaks what is written into a live region (a status region politely, an alert at once), in the
// words the region holds after the change; here a watch over the page writes down each such change
// as a reader meets it. A wrong password is an alert; an install, a save, an update's phases and
// outcome and a failed launch are polite, once each, and the pieces of a download are not spoken.
// Each control's name (the engine's accessibility tree) says what it acts on, and the settings
// page's help for a player without accounts names a control that exists.
import assert from "node:assert/strict";
import { afterAll, beforeAll, describe, it } from "vitest";

import type { CDPSession, Page } from "playwright-core";

import { type Harness, startHarness } from "./harness";
import { type FakePage, closePage, emit, openSettings, openStillPage, progressRecord, settle, waitCalls, waitPending, waitStatus } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

/** Watches the page's live regions from its first script on: each change that brings words into a
 *  region is heard, once per turn of the page's script, as the engine tells a reader: the region's
 *  whole text where it is atomic (a status region and an alert are, unless they say otherwise),
 *  else the words put in; a region in a hidden view is not heard. */
function listen(): void {
  const heard: string[] = [];
  (window as unknown as { __heard: string[] }).__heard = heard;
  const politeness = (region: Element) => {
    const live = region.getAttribute("aria-live");
    if (live) return live;
    return region.getAttribute("role") === "alert" ? "assertive" : "polite";
  };
  new MutationObserver((changes) => {
    const spoken = new Map<Element, string[]>();
    for (const change of changes) {
      const at = change.target instanceof Element ? change.target : change.target.parentElement;
      const region = at?.closest("[role=status], [role=alert], [aria-live]");
      if (!region || politeness(region) === "off" || region.closest("[hidden]")) continue;
      const words = change.type === "characterData" ? [at!.textContent ?? ""] : [...change.addedNodes].map((node) => node.textContent ?? "");
      if (words.some((word) => word !== "")) spoken.set(region, [...(spoken.get(region) ?? []), ...words.filter((word) => word !== "")]);
    }
    for (const [region, words] of spoken) {
      const said = region.getAttribute("aria-atomic") === "false" ? words.join(" ") : region.textContent;
      heard.push(`${politeness(region)}: ${said}`);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/** Opens a still page that a reader listens to, with the scenario run first. */
async function listened(scenario: () => void = () => {}): Promise<FakePage> {
  const page = await openStillPage(run, scenario);
  await page.evaluate(listen);
  return page;
}

/** What the reader heard since the last call. */
async function heard(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const list = (window as unknown as { __heard: string[] }).__heard;
    return list.splice(0, list.length);
  });
}

const record = (phase: string, change: Record<string, unknown> = {}) => progressRecord({ phase, ...change });

describe("a reader hears", () => {
  it("a wrong password at once, and the same refusal again when it comes again", async () => {
    const page = await listened(() => {
      window.__fake.handlers.load_profiles = [];
      window.__fake.handlers.verify_account = false;
    });
    await page.waitForSelector("#login-gate:not([hidden])");
    await page.fill("#gate-user", "ann");
    await page.fill("#gate-pass", "not-the-password");
    await page.press("#gate-pass", "Enter");
    await page.waitForFunction(() => document.querySelector("#gate-error")!.textContent !== "");
    await page.press("#gate-pass", "Enter");
    await waitCalls(page, "verify_account", 2);
    await page.waitForFunction(() => document.querySelector("#gate-error")!.textContent !== "");
    await page.fill("#gate-pass", "");
    await page.press("#gate-pass", "Enter");
    await page.waitForFunction(() => document.querySelector("#gate-error")!.textContent!.startsWith("Enter"));
    assert.deepEqual(await heard(page), [
      "assertive: That username and password don’t match an account.",
      "assertive: That username and password don’t match an account.",
      "assertive: Enter your username and password.",
    ]);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("an update's phases and outcome, not its pieces; a failed launch each time it fails", async () => {
    const page = await listened(() => {
      window.__fake.hold("update_client");
      window.__fake.handlers.launch_game = () => {
        throw "the game window could not be opened";
      };
    });
    await waitPending(page, "update_client");
    await emit(page, "client-update", record("checking"));
    for (let piece = 1; piece <= 30; piece++) {
      await emit(page, "client-update", record("downloading", { file: `assets/${piece}.js`, done: piece * 1000, total: 30000 }));
    }
    await emit(page, "client-update", record("installing", { done: 1, total: 2 }));
    await emit(page, "client-update", record("installing", { done: 2, total: 2 }));
    await settle(page, "update_client", record("ready", { revision: "r42", message: "client updated to r42" }));
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector("#play:not([disabled])");
    for (let press = 0; press < 2; press++) {
      await page.click("#play");
      await waitCalls(page, "launch_game", press + 1);
      await page.waitForFunction(() => document.querySelector("#progress-detail")!.textContent!.startsWith("Unable"));
    }
    assert.deepEqual(await heard(page), [
      "polite: Checking for updates",
      "polite: Updating",
      "polite: Installing",
      "polite: Ready",
      "polite: client updated to r42",
      "polite: Unable to launch: the game window could not be opened",
      "polite: Unable to launch: the game window could not be opened",
    ]);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("a hub install on the settings page and a save on the home view it goes back to", async () => {
    const page = await listened();
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    await heard(page);
    await page.focus('[data-install="loot-log"]');
    await page.keyboard.press("Enter");
    await waitStatus(page, "Loot Log installed. It starts the next time the game window loads.");
    await waitCalls(page, "hub_list", 2);
    await page.click("#settings-save");
    await page.waitForFunction(() => document.querySelector("#progress-detail")!.textContent === "Settings saved.");
    assert.deepEqual(await heard(page), [
      "polite: Loot Log installed. It starts the next time the game window loads.",
      "polite: Settings saved.",
    ]);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

/** The name a reader hears for the element `selector` finds, from the engine's accessibility tree. */
async function nameOf(cdp: CDPSession, selector: string): Promise<string> {
  const { result } = await cdp.send("Runtime.evaluate", { expression: `document.querySelector(${JSON.stringify(selector)})` });
  if (!result.objectId) return `(no ${selector})`;
  const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { objectId: result.objectId, fetchRelatives: false });
  await cdp.send("Runtime.releaseObject", { objectId: result.objectId });
  return String(nodes[0]?.name?.value ?? "").trim();
}

describe("a control's name", () => {
  it("says what it acts on, while the screen shows what it showed", async () => {
    const page = await openStillPage(run, () => {
      window.__fake.handlers.load_profiles = [
        { id: "p-1", label: "Ann", username: "ann", script: null, args: null, hasPassword: true },
        { id: "p-2", label: "Bob", username: "bob", script: null, args: null, hasPassword: true },
      ];
      const worlds = window.__fake.handlers.fetch_worlds as Record<string, unknown>[];
      worlds[0].name = "Harbour";
      worlds[1].name = "Lighthouse";
      // World 1 answers its probe in 3 ms; World 2's probe fails.
      window.__fake.handlers.ping_world = ({ port }: { port: number }) => (port === 43595 ? 3 : null);
    });
    const cdp = await page.context().newCDPSession(page);
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForFunction(() => [...document.querySelectorAll(".world .ping")].every((ping) => ping.textContent !== "…"));
    const names: Record<string, string> = {};
    for (const selector of ['.world[data-world="1"]', '.world[data-world="2"]', ".brand"]) names[selector] = await nameOf(cdp, selector);
    await openSettings(page);
    for (const selector of [
      '[data-forget="p-1"]',
      '[data-forget="p-2"]',
      '[data-install="loot-log"]',
      '[data-install="xp-tracker"]',
      '[data-remove="xp-tracker"]',
    ]) {
      names[selector] = await nameOf(cdp, selector);
    }
    const shown = await page.evaluate(() =>
      ["[data-forget]", '[data-install="loot-log"]', '[data-install="xp-tracker"]', "[data-remove]", ".brand span"].map(
        (selector) => document.querySelector(selector)!.textContent,
      ),
    );
    assert.deepEqual(names, {
      '.world[data-world="1"]': "Harbour, F2P, 312 online, 3 ms",
      '.world[data-world="2"]': "Lighthouse, P2P, Bots, 87 online, no latency reading",
      ".brand": "Vessmark home",
      '[data-forget="p-1"]': "Forget Ann",
      '[data-forget="p-2"]': "Forget Bob",
      '[data-install="loot-log"]': "Install Loot Log",
      '[data-install="xp-tracker"]': "Update XP Tracker to 1.3.0",
      '[data-remove="xp-tracker"]': "Remove XP Tracker",
    });
    assert.deepEqual(shown, ["Forget", "Install", "Update to 1.3.0", "Remove", "Vessmark"]);

    // At work, the button says what it does to which plugin.
    await page.evaluate(() => window.__fake.hold("hub_install"));
    await page.click('[data-install="loot-log"]');
    await waitPending(page, "hub_install");
    assert.equal(await nameOf(cdp, '[data-install="loot-log"]'), "Installing Loot Log…");
    await settle(page, "hub_install", null);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

describe("the settings page's help without accounts", () => {
  it("names a control the player can find", async () => {
    const page = await openStillPage(run, () => {
      window.__fake.handlers.load_profiles = [];
      localStorage.setItem("launcher-skipped-login", "1");
    });
    await waitCalls(page, "check_launcher_update", 1);
    await openSettings(page);
    const help = await page.evaluate(() => {
      const title = [...document.querySelectorAll(".section-title")].find((heading) => heading.textContent === "Accounts")!;
      const line = title.nextElementSibling!.querySelector(".row-help")!;
      const named = [...line.querySelectorAll("b")].map((bold) => bold.textContent!.trim());
      // A control of the page whose own text (or an option's) is the bold text.
      const controls = [...document.querySelectorAll("button, option, [role=button]")].map((control) => control.textContent!.trim());
      return { text: line.textContent, missing: named.filter((name) => !controls.includes(name)), named };
    });
    assert.notEqual(help.named.length, 0, `the help names no control: ${help.text}`);
    assert.deepEqual(help.missing, [], `the help points at controls that do not exist: ${help.text}`);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

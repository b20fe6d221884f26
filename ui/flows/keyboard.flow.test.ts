// A player with only a keyboard: Tab goes through every view and dialog (the login gate, the home
// view, the settings page with its sections and Plugin Hub rows, the news page, the questions), and
// Enter is pressed on each control that switches the view or has its rows written again. After
// every key the focused element must be one the player sees: not the page's body, not a control
// in a hidden view or outside its box, not the page left for the browser, and ringed as focused
// from the keyboard; and one a reader can name: the engine's accessibility tree gives it a name,
// more than the placeholder that typing takes away. The slides and the news cards open their
// article with Enter and Space.
import assert from "node:assert/strict";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";

import type { CDPSession, Page } from "playwright-core";

import { type Harness, animationsDone, nextTurn, screenshots, startHarness } from "./harness";
import { calls, closePage, emit, openStillPage, settle, waitCalls, waitPending } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

/** What is wrong with where the focus is, as the player would see it; null when nothing is. */
function focusFault(): string | null {
  const nameOf = (element: Element) => {
    const data = element.getAttributeNames().filter((name) => name.startsWith("data-") && name !== "data-choices" && name !== "data-tip");
    const text = element.id || data.length > 0 ? "" : ` "${(element.textContent ?? "").trim().slice(0, 24)}"`;
    return `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}${[...element.classList].map((c) => `.${c}`).join("")}${data
      .map((name) => `[${name}=${element.getAttribute(name)}]`)
      .join("")}${text}`;
  };
  if (!document.hasFocus()) return "the focus left the page, where nothing shows it";
  const focused = document.activeElement;
  if (!(focused instanceof HTMLElement) || focused === document.body) return "the page's body has the focus";
  const name = nameOf(focused);
  if (focused.closest("[hidden], [inert]") || !focused.checkVisibility({ visibilityProperty: true, opacityProperty: true })) {
    return `${name} has the focus, hidden`;
  }
  // The part of it that shows: cut by every box around it that clips, and by the window.
  const box = focused.getBoundingClientRect();
  let [left, top, right, bottom] = [box.left, box.top, box.right, box.bottom];
  for (let around = focused.parentElement; around; around = around.parentElement) {
    const style = getComputedStyle(around);
    if (style.overflowX === "visible" && style.overflowY === "visible") continue;
    const frame = around.getBoundingClientRect();
    const inner = { left: frame.left + around.clientLeft, top: frame.top + around.clientTop };
    if (style.overflowX !== "visible") [left, right] = [Math.max(left, inner.left), Math.min(right, inner.left + around.clientWidth)];
    if (style.overflowY !== "visible") [top, bottom] = [Math.max(top, inner.top), Math.min(bottom, inner.top + around.clientHeight)];
  }
  [left, top, right, bottom] = [Math.max(left, 0), Math.max(top, 0), Math.min(right, innerWidth), Math.min(bottom, innerHeight)];
  if (right - left < 1 || bottom - top < 1) return `${name} has the focus outside what shows`;
  const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
  if (!hit || !focused.contains(hit)) return `${name} has the focus under ${hit ? nameOf(hit) : "nothing"}`;
  if (!focused.matches(":focus-visible")) return `${name} has the focus without its ring`;
  return null;
}

const focusedName = (page: Page) =>
  page.evaluate(() => {
    const focused = document.activeElement;
    if (!focused || focused === document.body) return "body";
    const data = focused.getAttributeNames().filter((name) => name.startsWith("data-") && name !== "data-choices" && name !== "data-tip");
    return `${focused.tagName.toLowerCase()}${focused.id ? `#${focused.id}` : ""}${data.map((name) => `[${name}=${focused.getAttribute(name)}]`).join("")}`;
  });

/** The name a reader hears for the element that `expression` gives, as the engine's accessibility
 *  tree has it ("" for none), and whether it comes from the placeholder, which typing takes away. */
async function accessibleName(cdp: CDPSession, expression: string): Promise<{ name: string; fromPlaceholder: boolean }> {
  const { result } = await cdp.send("Runtime.evaluate", { expression });
  if (!result.objectId) return { name: "", fromPlaceholder: false };
  const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { objectId: result.objectId, fetchRelatives: false });
  await cdp.send("Runtime.releaseObject", { objectId: result.objectId });
  const name = nodes[0]?.name;
  // The engine lists where a name may come from, in its order; the first that gave one is used.
  const source = name?.sources?.find((candidate) => candidate.value !== undefined && !candidate.superseded);
  return { name: String(name?.value ?? "").trim(), fromPlaceholder: source?.type === "placeholder" };
}

/** A keyboard session on a page: keys pressed, and every fault of the focus after each key (each
 *  fault once, however many presses meet it). */
class Player {
  readonly faults: string[] = [];
  /** The name a reader hears for each control the focus came to. */
  readonly names = new Map<string, string>();
  private cdp: CDPSession | null = null;
  constructor(readonly page: Page) {}

  /** The name a reader hears for the element that `expression` gives. */
  async nameOf(expression: string): Promise<string> {
    return (await this.named(expression)).name;
  }

  private async named(expression: string) {
    this.cdp ??= await this.page.context().newCDPSession(this.page);
    return accessibleName(this.cdp, expression);
  }

  private fault(text: string): void {
    if (!this.faults.includes(text)) this.faults.push(text);
  }

  /** Lets what the key started run to its end (the fake answers at once), then looks. */
  async look(after: string): Promise<void> {
    await nextTurn(this.page);
    await nextTurn(this.page);
    await animationsDone(this.page);
    const fault = await this.page.evaluate(focusFault);
    if (fault) this.fault(`${after}: ${fault}`);
    const stop = await focusedName(this.page);
    if (stop === "body") return;
    const { name, fromPlaceholder } = await this.named("document.activeElement");
    this.names.set(stop, name);
    if (name === "") this.fault(`${stop} has no name`);
    else if (fromPlaceholder) this.fault(`${stop} is named by its placeholder alone`);
  }

  async press(key: string, where: string): Promise<void> {
    await this.page.keyboard.press(key);
    await this.look(`${key} ${where}`);
  }

  /** Presses Tab until `selector` has the focus, looking after each press; answers whether it
   *  came, and records a fault when it never does. */
  async tabTo(selector: string, where: string): Promise<boolean> {
    for (let press = 0; press < 150; press++) {
      if (await this.page.evaluate((s) => document.activeElement?.matches(s) === true, selector)) return true;
      await this.press("Tab", `towards ${selector} (${where})`);
    }
    this.fault(`${where}: Tab never reaches ${selector}`);
    return false;
  }

  /** Records a fault unless `stops` (a round) holds each of `wanted`. */
  expectStops(stops: readonly string[], wanted: readonly string[], where: string): void {
    for (const stop of wanted) {
      if (!stops.some((name) => name.endsWith(stop))) this.fault(`${where}: Tab never reaches ${stop}`);
    }
  }

  /** Tab round the page from where the focus is, back to where it started; answers the stops. */
  async round(where: string): Promise<string[]> {
    await this.page.evaluate(() => ((window as unknown as { __start: Element | null }).__start = document.activeElement));
    const stops: string[] = [];
    for (let press = 0; press < 150; press++) {
      await this.press("Tab", `round ${where}`);
      stops.push(await focusedName(this.page));
      if (await this.page.evaluate(() => document.activeElement === (window as unknown as { __start: Element | null }).__start)) {
        return stops;
      }
    }
    assert.fail(`Tab did not come round ${where}: ${stops.join(", ")}`);
  }

  /** Enter on `selector`, reached by Tab; then waits for `done` and looks. */
  async enter(selector: string, where: string, done: (page: Page) => Promise<unknown> = async () => {}): Promise<void> {
    if (!(await this.tabTo(selector, where))) assert.fail(`${where}: Tab never reaches ${selector}; so far: ${this.faults.join("; ")}`);
    await this.page.keyboard.press("Enter");
    await done(this.page);
    await this.look(`Enter on ${selector} (${where})`);
  }

  /** Records a fault unless the focus is on (or in) `selector`. */
  async expectFocusIn(selector: string, why: string): Promise<void> {
    if (!(await this.page.evaluate((s) => document.activeElement?.closest(s) !== null, selector))) {
      this.fault(`${why}: the focus is on ${await focusedName(this.page)}, not in ${selector}`);
    }
  }
}

const shown = (selector: string) => (page: Page) => page.waitForSelector(`${selector}:not([hidden])`);
const hidden = (selector: string) => (page: Page) => page.waitForSelector(`${selector}[hidden]`, { state: "attached" });
const hubLoaded = (page: Page) =>
  page.waitForFunction(() => {
    const rows = document.querySelector("#settings:not([hidden]) #plugin-rows");
    return rows !== null && !rows.textContent!.includes("Checking the Plugin Hub");
  });

// A Plugin Hub whose list follows its installs and removals, and accounts that can be forgotten.
function livelyHub(): void {
  const fake = window.__fake;
  const hub = fake.handlers.hub_list as { plugins: Record<string, unknown>[]; error: null };
  const installed = new Set(["notes", "xp-tracker"]);
  const updated = new Set<string>();
  fake.handlers.hub_list = () => ({
    error: null,
    plugins: hub.plugins.map((plugin) => {
      const id = plugin.id as string;
      const on = installed.has(id);
      const fromHub = plugin.source === "hub" || (on && plugin.source === null);
      const version = updated.has(id) ? plugin.latest : on ? (plugin.version ?? plugin.latest) : null;
      return {
        ...plugin,
        installed: on,
        version,
        source: on ? (plugin.source ?? "hub") : null,
        removable: on && fromHub,
        update: on && fromHub && version !== plugin.latest && plugin.latest !== null,
        enabled: on,
      };
    }),
  });
  fake.handlers.hub_install = ({ id }: { id: string }) => {
    if (installed.has(id)) updated.add(id);
    installed.add(id);
    return null;
  };
  fake.handlers.hub_remove = ({ id }: { id: string }) => {
    installed.delete(id);
    updated.delete(id);
    return null;
  };
  let profiles = fake.handlers.load_profiles as { id: string }[];
  fake.handlers.load_profiles = () => profiles;
  fake.handlers.delete_profile = ({ id }: { id: string }) => {
    profiles = profiles.filter((profile) => profile.id !== id);
    return null;
  };
}

describe("a keyboard player", () => {
  it("reaches, sees and leaves every control of the gate, the home view, its question and the news page", async () => {
    const page = await openStillPage(run, () => {
      window.__fake.handlers.load_profiles = [];
    });
    const player = new Player(page);
    await page.waitForSelector("#login-gate:not([hidden])");
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector(".slide:nth-child(3)");
    await player.look("the gate opened");
    player.expectStops(await player.round("the login gate"), ["button#gate-continue", "button#gate-skip"], "the login gate");
    await player.press("Shift+Tab", "back round the gate");
    // A wrong password: Continue waits for the website, disabled, then takes the focus back.
    await player.tabTo("#gate-user", "the login gate");
    await page.keyboard.type("ann");
    await player.press("Tab", "from the user name");
    await page.keyboard.type("not-the-password");
    await page.evaluate(() => window.__fake.hold("verify_account"));
    await player.enter("#gate-continue", "the login gate", () => waitPending(page, "verify_account"));
    await settle(page, "verify_account", false);
    await page.waitForFunction(() => document.querySelector("#gate-error")!.textContent !== "");
    await player.look("the wrong password's answer");
    await player.expectFocusIn("#gate-continue", "after a wrong password");
    await player.enter("#gate-skip", "the login gate", hidden("#login-gate"));
    await player.expectFocusIn("#play", "the gate skipped");

    player.expectStops(await player.round("the home view"), ["button#win-close", "article[data-article=12]", "button#play"], "the home view");
    // The slides' arrows step the slides, and say no more.
    assert.deepEqual([player.names.get("button#slide-prev"), player.names.get("button#slide-next")], ["Previous", "Next"]);
    await player.tabTo("#win-music", "the home view");
    await player.press("Shift+Tab", "back from the first control of the home view");

    // The slide in view opens its article, with Enter and with Space.
    if (await player.tabTo(".slide.active", "the news box")) {
      await page.keyboard.press("Enter");
      await waitCalls(page, "open_url", 1);
      await page.keyboard.press("Space");
      await waitCalls(page, "open_url", 2);
      await player.look("Enter and Space on a slide");
      assert.deepEqual(await calls(page, "open_url"), [{ url: "http://127.0.0.1:3000/news/12" }, { url: "http://127.0.0.1:3000/news/12" }]);
      // The slide in view moves on after 8 seconds: the focus comes along to the next one.
      await page.clock.runFor(8000);
      await player.look("the slides moving on");
      await player.expectFocusIn('.slide.active[data-article="11"]', "after the slides moved on");
    }

    // The repair question: Tab goes round its buttons; its answer disables the buttons that asked.
    await player.enter("#repair", "the home view", shown("#ask[open]"));
    await player.expectFocusIn("#ask", "the repair question");
    await player.round("the repair question");
    await page.evaluate(() => window.__fake.hold("update_client"));
    await player.enter("#ask-yes", "the repair question", () => waitPending(page, "update_client"));
    const repaired = { phase: "ready", channel: "live", revision: "r41", done: 0, total: 0, file: null, message: "client repaired" };
    await settle(page, "update_client", repaired);
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>("#repair")!.disabled);
    await player.look("the repair's end");
    await player.expectFocusIn("#repair", "after the repair");

    // The news page: its cards open their article; the brand and the title bar lead away.
    await player.enter("#nav-news", "the home view", shown("#news-page"));
    player.expectStops(await player.round("the news page"), ["button#news-all", "article[data-article=11]"], "the news page");
    if (await player.tabTo('.news-card[data-article="11"]', "the news page")) {
      const opened = (await calls(page, "open_url")).length;
      await page.keyboard.press("Enter");
      await page.keyboard.press("Space");
      await waitCalls(page, "open_url", opened + 2);
      await player.look("Enter and Space on a card");
      const url = "http://127.0.0.1:3000/news/11";
      assert.deepEqual((await calls(page, "open_url")).slice(opened), [{ url }, { url }]);
    }
    await player.enter(".brand", "the news page", shown("#home"));
    await player.enter("#nav-news", "the home view", shown("#news-page"));
    await player.enter("#win-settings", "the news page", hubLoaded);
    assert.deepEqual(player.faults, []);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("reaches, sees and keeps every control of the settings page as its rows are written again", async () => {
    const page = await openStillPage(run, livelyHub);
    const player = new Player(page);
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector(".world");
    await player.enter("#win-settings", "the title bar", hubLoaded);
    player.expectStops(
      await player.round("the settings page"),
      ["[data-install=loot-log]", "[data-remove=xp-tracker]", "[data-forget=p-1]", "button#settings-save"],
      "the settings page",
    );
    // Each field is named as its caption reads, and each choice control's arrows name their setting.
    const named = async (selector: string) => player.nameOf(`document.querySelector(${JSON.stringify(selector)})`);
    const fields = {
      worldsUrl: "Worlds API (kvo-www)",
      siteUrl: "Website (kvo-web)",
      updateUrl: "Update manifest (empty: no updates)",
      launcherUpdateUrl: "Launcher updates (latest.json, empty: off)",
      pluginHubUrl: "Plugin Hub (index.json, empty: off)",
      discordAppId: "Discord application ID (Rich Presence)",
      betaUpdateUrl: "Beta manifest (the beta host)",
    };
    for (const [key, name] of Object.entries(fields)) assert.equal(await named(`input[data-config="${key}"]`), name);
    assert.equal(await named('input[data-profile="p-1"][data-field="script"]'), "Bot script for Ann");
    assert.equal(await named('input[data-profile="p-1"][data-field="args"]'), "Script arguments for Ann");
    const settings = {
      afterLaunch: "After the game starts",
      ignoreGpuBlocklist: "Graphics card",
      music: "Launcher music",
      betaEnabled: "Join the beta",
      "plugin:notes": "Notes",
      "plugin:xp-tracker": "XP Tracker",
    };
    for (const [key, setting] of Object.entries(settings)) {
      const arrows = [await named(`[data-key="${key}"] [data-step="-1"]`), await named(`[data-key="${key}"] [data-step="1"]`)];
      assert.deepEqual(arrows, [`Previous choice for ${setting}`, `Next choice for ${setting}`]);
    }

    // Plugin rows written again after an install, an update and a removal (which asks first).
    await player.enter('[data-install="loot-log"]', "a plugin to install", () => page.waitForSelector('[data-remove="loot-log"]'));
    await player.expectFocusIn('[data-key="plugin-row:loot-log"]', "the installed plugin's row");
    await player.enter('[data-install="xp-tracker"]', "a plugin to update", () => waitCalls(page, "hub_install", 2));
    await page.waitForSelector('[data-install="xp-tracker"]', { state: "detached" });
    await player.look("the updated plugin's row");
    await player.expectFocusIn('[data-key="plugin-row:xp-tracker"]', "the updated plugin's row");
    await player.enter('[data-remove="xp-tracker"]', "a plugin to remove", shown("#ask[open]"));
    await player.enter("#ask-yes", "the removal question", () => page.waitForSelector('[data-install="xp-tracker"]'));
    await player.expectFocusIn('[data-key="plugin-row:xp-tracker"]', "the removed plugin's row");

    // The whole page written again after a beta check, and after a forgotten account.
    await player.enter('[data-action="beta-update"]', "the beta row", () => waitCalls(page, "update_client", 2));
    await player.expectFocusIn('[data-action="beta-update"]', "after the beta check");
    await player.enter('[data-forget="p-1"]', "an account", shown("#ask[open]"));
    await player.enter("#ask-yes", "the forget question", () => page.waitForSelector("[data-forget]", { state: "detached" }));
    await player.expectFocusIn("#settings", "after the account went");

    // Leaving by Cancel and by Save: the focus goes back to the settings button that opened it.
    await player.enter("#settings-cancel", "the settings page", hidden("#settings"));
    await player.expectFocusIn("#win-settings", "after Cancel");
    await player.enter("#win-settings", "the home view", hubLoaded);
    await player.enter("#settings-save", "the settings page", hidden("#settings"));
    await player.expectFocusIn("#win-settings", "after Save");
    await player.enter("#win-settings", "the home view", hubLoaded);
    await player.enter('[data-action="repair"]', "the client row", hidden("#settings"));
    await player.expectFocusIn("#win-settings", "after Repair from the settings page");
    await player.round("the home view after the settings page");
    assert.deepEqual(player.faults, []);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

describe("a keyboard player who forgets an account", () => {
  it("keeps the focus among the accounts, on the screen where it was", async () => {
    const page = await openStillPage(run, () => {
      const account = (id: string, name: string) => ({ id, label: name, username: name.toLowerCase(), script: null, args: null, hasPassword: true });
      let profiles = [account("p-1", "Ann"), account("p-2", "Bob")];
      window.__fake.handlers.load_profiles = () => profiles;
      window.__fake.handlers.delete_profile = ({ id }: { id: string }) => {
        profiles = profiles.filter((profile) => profile.id !== id);
        return null;
      };
    });
    const player = new Player(page);
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector(".world");
    await player.enter("#win-settings", "the title bar", hubLoaded);
    // Where the page stands and where the focused control shows, in the window.
    const place = () =>
      page.evaluate(() => {
        const box = document.activeElement!.getBoundingClientRect();
        return { scroll: document.querySelector("#settings-scroll")!.scrollTop, top: box.top };
      });
    // The heir stands `near` pixels or less from where the forgotten Forget stood.
    const forget = async (id: string, heir: string, near: number) => {
      await player.tabTo(`[data-forget="${id}"]`, `${id}'s Forget`);
      const before = await place();
      await player.enter(`[data-forget="${id}"]`, `${id}'s Forget`, shown("#ask[open]"));
      await player.enter("#ask-yes", "the forget question", () => page.waitForSelector(`[data-forget="${id}"]`, { state: "detached" }));
      await player.expectFocusIn(heir, `after ${id} was forgotten`);
      const after = await place();
      // The page holds still, and the heir shows near the place of the forgotten row.
      assert.equal(after.scroll, before.scroll, `the page scrolled from ${before.scroll} to ${after.scroll} px`);
      assert.ok(Math.abs(after.top - before.top) <= near, `the focus moved from ${before.top} to ${after.top} px`);
    };
    // The next account's Forget moves up into the place of the first; with the last account gone,
    // the Folders row under the note that no account is saved.
    await forget("p-1", '[data-forget="p-2"]', 1);
    await forget("p-2", '[data-folder="screenshots"]', 120);
    assert.deepEqual(player.faults, []);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

describe("a keyboard player reads tooltips", () => {
  it("sees a control's tooltip when the keyboard focuses it, whole and inside the window", async () => {
    const page = await openStillPage(run, () => {
      const worlds = window.__fake.handlers.fetch_worlds as Record<string, unknown>[];
      window.__fake.handlers.fetch_worlds = [...worlds, { ...worlds[0], id: 3, name: `Harbourwatch${"abcdefghij".repeat(15)}` }];
    });
    const player = new Player(page);
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector('.world[data-world="3"]');
    // What the focused control's tooltip is, and what the keyboard's tip shows and where.
    const look = () =>
      page.evaluate(() => {
        const tip = document.querySelector<HTMLElement>(".focus-tip");
        const box = tip && !tip.hidden ? tip.getBoundingClientRect() : null;
        return {
          title: (document.activeElement as HTMLElement).dataset.tip ?? "",
          shown: box ? tip!.textContent : null,
          inside: box ? box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight : null,
        };
      });
    const faults: string[] = [];
    const tipped: string[] = [];
    await page.focus("#play");
    for (let press = 0; press < 60; press++) {
      await player.press("Tab", "round the home view");
      const stop = await focusedName(page);
      const seen = await look();
      if (seen.title !== "") tipped.push(stop);
      if (seen.title !== (seen.shown ?? "")) faults.push(`${stop}: tooltip ${JSON.stringify(seen.title)}, tip ${JSON.stringify(seen.shown)}`);
      if (seen.inside === false) faults.push(`${stop}: the tip runs past the window`);
      if (stop === "button[data-world=3]") await page.screenshot({ path: join(screenshots, "focus-tip-long-world.png") });
      if (stop === "button#play") break;
    }
    assert.deepEqual(faults, []);
    for (const stop of ["button#win-settings", "button[data-world=3]", "button#play"]) {
      assert.ok(tipped.includes(stop), `${stop} shows no tip: ${tipped.join(", ")}`);
    }
    // Escape puts the tip away, and a click shows none.
    await page.keyboard.press("Escape");
    assert.equal((await look()).shown, null);
    await page.click("#win-settings");
    await page.waitForSelector("#settings:not([hidden])");
    assert.equal((await look()).shown, null);
    assert.deepEqual(player.faults, []);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

describe("a keyboard player back from the game window", () => {
  it("finds the focus, ringed once, on the control that opened the game window", async () => {
    const page = await openStillPage(run);
    const player = new Player(page);
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector(".world.selected");
    const rings = () => page.evaluate(() => [...document.querySelectorAll(":focus-visible")].map((element) => element.id || element.tagName));
    const launch = async (count: number) => {
      await player.enter("#play", "the home view", () => waitCalls(page, "launch_game", count));
      await waitCalls(page, "game_running", count);
    };

    // The window manager gives this window the keyboard back and the engine puts the focus on the
    // page's first control, before the page hears that the game window closed.
    await launch(1);
    await page.evaluate(() => document.querySelector<HTMLElement>("#win-music")!.focus());
    await emit(page, "game-closed", null);
    await player.look("the game window closed");
    await player.expectFocusIn("#play", "back from the game window");
    assert.deepEqual(await rings(), ["play"]);

    // A player who took up the launcher while the game ran keeps the focus where they put it.
    await launch(2);
    await player.press("Shift+Tab", "in the launcher while the game runs");
    const taken = await focusedName(page);
    await emit(page, "game-closed", null);
    await player.look("the game window closed after the launcher was used");
    assert.equal(await focusedName(page), taken);
    assert.deepEqual(player.faults, []);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

// A second stand-in for the command bridge, for flows that need answers computed from the call
// (the channel of client_info, a set_config read back by get_config) and calls held open at any
// moment: every command answers from `__fake.handlers` (a value, or a function of the arguments
// that returns or throws), `__fake.hold(name)` keeps its next calls open until `settle`, `emit`
// sends an event, and `callsOf` reads what was sent.
import type { Page } from "playwright-core";

import { type Harness, nextTurn, pauseClock } from "./harness";

export interface Fake {
  calls: { name: string; args: Record<string, unknown> }[];
  handlers: Record<string, unknown>;
  state: { config: Record<string, unknown> };
  hold(name: string): void;
  release(name: string): void;
  pending(name: string): number;
  settle(name: string, value: unknown, error?: string): void;
  emit(event: string, payload: unknown): void;
  callsOf(name: string): Record<string, unknown>[];
}

declare global {
  interface Window {
    __fake: Fake;
  }
}

function installFake(): void {
  const clone = (value: unknown) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const listeners = new Map<string, ((envelope: unknown) => void)[]>();
  const held = new Map<string, { resolve: (value: unknown) => void; reject: (error: unknown) => void }[]>();
  const fake = {
    calls: [] as { name: string; args: Record<string, unknown> }[],
    handlers: {} as Record<string, unknown>,
    state: { config: {} },
    hold: (name: string) => void held.set(name, []),
    release: (name: string) => void held.delete(name),
    pending: (name: string) => held.get(name)?.length ?? 0,
    settle(name: string, value: unknown, error?: string) {
      const waiting = held.get(name)?.shift();
      if (!waiting) throw new Error(`no held call of ${name}`);
      if (error !== undefined) waiting.reject(error);
      else waiting.resolve(clone(value));
    },
    emit(event: string, payload: unknown) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload: clone(payload) });
    },
    callsOf: (name: string) => fake.calls.filter((call) => call.name === name).map((call) => call.args),
  };
  const invoke = (name: string, args?: Record<string, unknown>) => {
    fake.calls.push({ name, args: clone(args ?? {}) });
    const queue = held.get(name);
    if (queue) return new Promise((resolve, reject) => queue.push({ resolve, reject }));
    const handler = fake.handlers[name];
    try {
      const answer = typeof handler === "function" ? handler(args ?? {}) : handler;
      return Promise.resolve(answer).then(clone);
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const listen = (event: string, handler: (envelope: unknown) => void) => {
    const list = listeners.get(event) ?? [];
    list.push(handler);
    listeners.set(event, list);
    return () => list.splice(list.indexOf(handler), 1);
  };
  Object.defineProperty(window, "__VESSMARK__", { value: Object.freeze({ invoke, listen, label: "main" }) });
  (window as unknown as { __fake: unknown }).__fake = fake;
}

// The answers of a launcher with one saved account, two worlds, three articles and two plugins.
function defaultAnswers(): void {
  const fake = window.__fake;
  const day = 86400;
  fake.state.config = {
    worldsUrl: "http://127.0.0.1:3000",
    siteUrl: "http://127.0.0.1:3000",
    updateUrl: "http://127.0.0.1:3000/client/launcher-manifest.json",
    discordAppId: "",
    afterLaunch: "keep",
    enabledPlugins: ["xp-tracker"],
    launcherUpdateUrl: "http://127.0.0.1:3000/launcher/latest.json",
    pluginHubUrl: "http://127.0.0.1:3000/hub/index.json",
    ignoreGpuBlocklist: false,
    betaEnabled: false,
    betaUpdateUrl: "",
  };
  const world = (id: number, players: number, members: boolean) => ({
    id,
    name: `World ${id}`,
    online: true,
    players,
    country: "GB",
    members,
    botting: members,
    maintenance: false,
    channel: "live",
    host: "127.0.0.1",
    port: 43594 + id,
    socketURL: null,
    websiteURL: null,
  });
  const plugin = (id: string, name: string, fields: Record<string, unknown>) => ({
    id,
    name,
    author: "",
    description: "",
    permissions: [],
    version: null,
    latest: null,
    source: null,
    installed: false,
    enabled: false,
    update: false,
    removable: false,
    problem: null,
    ...fields,
  });
  Object.assign(fake.handlers, {
    get_config: () => fake.state.config,
    set_config: ({ config }: { config: Record<string, unknown> }) => {
      fake.state.config = config;
      return null;
    },
    load_profiles: [{ id: "p-1", label: "Ann", username: "ann", script: null, args: null, hasPassword: true }],
    client_info: ({ channel }: { channel: string }) =>
      channel === "beta"
        ? { channel: "beta", source: "bundled", revision: null, previous: null, root: "/b" }
        : { channel: "live", source: "cache", revision: "r41", previous: "r40", root: "/c" },
    fetch_worlds: [world(1, 312, false), world(2, 87, true)],
    fetch_news: {
      articles: [
        { id: 12, title: "The harbour update is live", summary: "New docks, two quests and a fishing overhaul", date: 1765000000, category: 1 },
        { id: 11, title: "Server maintenance on Thursday", summary: "All worlds restart at 10:00 UTC.", date: 1765000000 - 3 * day, category: 2 },
        { id: 9, title: "Community art contest", summary: "Show us your best screenshots", date: 1765000000 - 9 * day, category: 0 },
      ],
    },
    fetch_status: { online: true },
    server_status: 43610,
    ping_world: 24.5,
    take_deep_link: null,
    update_client: ({ channel }: { channel: string }) => ({ phase: "current", channel, revision: "r41", done: 0, total: 0, file: null, message: null }),
    rollback_client: { phase: "rolled-back", channel: "live", revision: "r40", done: 0, total: 0, file: null, message: "went back to r40" },
    check_launcher_update: null,
    game_running: false,
    list_plugins: [
      { id: "xp-tracker", name: "XP Tracker", version: "1.2.0", description: "Tracks experience per hour.", author: "Vessmark", permissions: ["stats", "overlay"], config: null, source: "hub", enabled: true, problem: null },
      { id: "notes", name: "Notes", version: "0.3.0", description: "A notepad beside the game.", author: "", permissions: [], config: null, source: "user", enabled: false, problem: null },
    ],
    hub_list: {
      plugins: [
        plugin("loot-log", "Loot Log", { author: "Kit", description: "Keeps a log of every drop.", permissions: ["inventory", "chat", "camera"], latest: "0.9.1" }),
        plugin("notes", "Notes", { description: "A notepad beside the game.", version: "0.3.0", source: "user", installed: true }),
        plugin("xp-tracker", "XP Tracker", {
          author: "Vessmark",
          description: "Tracks experience per hour.",
          permissions: ["stats", "overlay"],
          version: "1.2.0",
          latest: "1.3.0",
          source: "hub",
          installed: true,
          enabled: true,
          update: true,
          removable: true,
        }),
      ],
      error: null,
    },
    hub_install: null,
    hub_remove: null,
    open_url: null,
    open_folder: null,
    save_profile: null,
    delete_profile: null,
    clear_client: { channel: "beta", source: "bundled", revision: null, previous: null, root: "/b" },
  });
}

export interface FakePage extends Page {
  errors: string[];
}

/** A new page in a context of its own, whose fake answers as `scenario` (run in the page) sets up;
 *  with `at`, the page's clock reads that moment (its timers still run), and with `stepped` too
 *  its time stands still until the test runs the clock on (see `pauseClock`). */
export async function openPage<T>(
  harness: Harness,
  scenario: (argument: T) => void = () => {},
  argument?: T,
  at?: Date,
  stepped = false,
): Promise<FakePage> {
  const context = await harness.browser.newContext({ viewport: { width: 1120, height: 700 } });
  const page = (await context.newPage()) as FakePage;
  if (at && stepped) await pauseClock(page, at);
  else if (at) await page.clock.setFixedTime(at);
  // Limits that hold while the rest of the suite keeps two cores busy: a page start there took
  // more than 8 s.
  page.setDefaultTimeout(20000);
  page.setDefaultNavigationTimeout(30000);
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(String(error)));
  await page.addInitScript(installFake);
  await page.addInitScript(defaultAnswers);
  await page.addInitScript(scenario, argument as T);
  await page.goto(`${harness.origin}/index.html`);
  return page;
}

/** A page as `openPage` opens it, whose clock stands still until the test runs it on: nothing moves
 *  on by itself (the slides advance every 8 seconds) while a busy machine takes its time. */
export const openStillPage = (harness: Harness, scenario: () => void = () => {}) =>
  openPage(harness, scenario, undefined, new Date("2026-03-02T12:00:00Z"), true);

export const closePage = (page: Page) => page.context().close();

export const calls = (page: Page, name: string) => page.evaluate((command) => window.__fake.callsOf(command), name);

export const waitCalls = (page: Page, name: string, count: number) =>
  page.waitForFunction(([command, wanted]) => window.__fake.callsOf(command as string).length >= (wanted as number), [name, count] as const);

export const waitPending = (page: Page, name: string) =>
  page.waitForFunction((command) => window.__fake.pending(command) > 0, name);

/** Settles the oldest held call of `name` and lets the page run its handlers. */
export async function settle(page: Page, name: string, value: unknown, error?: string): Promise<void> {
  await page.evaluate(([command, answer, failure]) => window.__fake.settle(command as string, answer, (failure as string | null) ?? undefined), [
    name,
    value ?? null,
    error ?? null,
  ] as const);
  await nextTurn(page);
}

/** A client-update record of the live channel, as the native side sends it, with `fields` set. */
export const progressRecord = (fields: Record<string, unknown>) => ({ channel: "live", revision: null, done: 0, total: 0, file: null, message: null, ...fields });

export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([name, body]) => window.__fake.emit(name as string, body), [event, payload] as const);

export const classesOf = (page: Page, selector: string) => page.evaluate((s) => [...document.querySelector(s)!.classList], selector);

/** What the progress region shows. */
export const region = (page: Page) =>
  page.evaluate(() => {
    const bar = document.querySelector<HTMLElement>("#progress-bar")!;
    return {
      label: document.querySelector("#progress-label")!.textContent,
      track: !document.querySelector<HTMLElement>("#progress-track")!.hidden,
      bar: bar.style.width,
      sweeping: bar.classList.contains("indeterminate"),
      percent: document.querySelector("#progress-percent")!.textContent,
      detail: document.querySelector("#progress-detail")!.textContent,
    };
  });

/** Opens the settings page and waits until the hub list has arrived. */
export async function openSettings(page: Page): Promise<void> {
  await page.waitForFunction(() => document.querySelector<HTMLElement>("#settings")!.hidden);
  await page.click("#win-settings");
  await page.waitForSelector("#settings:not([hidden]) #plugin-rows");
  await page.waitForFunction(() => !document.querySelector("#plugin-rows")!.textContent!.includes("Checking the Plugin Hub"));
}

/** Waits until the settings page's status line reads `text`. */
export const waitStatus = (page: Page, text: string) =>
  page.waitForFunction((wanted) => document.querySelector("#settings-status")?.textContent === wanted, text);

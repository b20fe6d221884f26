// Runs the built pages in headless Chromium against a scripted stand-in for the launcher's
// command bridge. The pages are served from 127.0.0.1 by a small file server; each scenario gets
// a browser context of its own, so local storage starts empty unless the scenario seeds it.
import { createServer, type Server } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";

export const dist = resolve(process.env.VESSMARK_UI_DIST ?? join(import.meta.dirname, "..", "dist"));
// Where the flows write the pictures a player would see: VESSMARK_SCREENSHOTS, or a folder in the
// system's temporary folder. It exists once a harness has started.
export const screenshots = process.env.VESSMARK_SCREENSHOTS ?? join(tmpdir(), "vessmark-ui-screenshots");

const types: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".png": "image/png",
  ".webp": "image/webp",
  ".mp3": "audio/mpeg",
};

// Only files below the built folder are served; anything else is the page document, as the
// launcher's own asset scheme answers.
function serve(dir: string): Promise<{ server: Server; origin: string }> {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(dir, "index.html");
    response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      done({ server, origin: `http://127.0.0.1:${port}` });
    });
  });
}

/** Gives the page a clock that reads `at` and stands still: its timers, intervals and dates move
 *  only when the test runs the clock on (`page.clock.runFor`), however long the machine takes
 *  between two steps. Installed alone, Playwright's clock runs on with real time, so a busy
 *  machine would fire an 8-second timer before the test stepped it. Frames still come in real
 *  time: the pages use them only to draw (the world list draws its probe answers once a frame),
 *  never to count time, so what waits for a frame needs no stepping. Call before the first
 *  navigation. */
export async function pauseClock(page: Page, at: Date): Promise<void> {
  await page.addInitScript(() => {
    (window as unknown as { __frame: typeof requestAnimationFrame }).__frame = window.requestAnimationFrame;
    (window as unknown as { __cancelFrame: typeof cancelAnimationFrame }).__cancelFrame = window.cancelAnimationFrame;
  });
  // Until paused the clock runs with real time, also in the blank document the page starts with,
  // and it cannot pause in its past: installed an hour early, it is still short of `at` however
  // long the machine takes between the two calls. A new document starts paused at `at`.
  await page.clock.install({ time: at.getTime() - 60 * 60 * 1000 });
  await page.clock.pauseAt(at);
  await page.addInitScript(() => {
    const native = window as unknown as { __frame: typeof requestAnimationFrame; __cancelFrame: typeof cancelAnimationFrame };
    window.requestAnimationFrame = native.__frame;
    window.cancelAnimationFrame = native.__cancelFrame;
  });
}

/** Lets the page run what its last step queued: one turn of its event loop, taken through a
 *  message channel, which no fake clock holds back. */
export const nextTurn = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      }),
  );

/** Until the transitions and animations under way have ended (an endless one is not waited for),
 *  so what the test measures or pictures next stands still, however slowly the machine draws. */
export const animationsDone = (page: Page) =>
  page.evaluate(async () => {
    const ending = document.getAnimations().filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.allSettled(ending.map((animation) => animation.finished));
  });

export interface Harness {
  browser: Browser;
  origin: string;
  close(): Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  const { server, origin } = await serve(dist);
  mkdirSync(screenshots, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), "vessmark-ui-"));
  const browser = await chromium.launch({
    executablePath: process.env.VESSMARK_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--disk-cache-dir=${profile}`,
      "--autoplay-policy=no-user-gesture-required",
    ],
    // The launcher's window draws its scrollbars, so the pages here do too (headless hides them).
    ignoreDefaultArgs: ["--hide-scrollbars"],
    timeout: 30000,
  });
  return {
    browser,
    origin,
    async close() {
      await browser.close();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One scripted answer: a value, an error text, or "hold" (settled later by the test).
export type Answer = { value: unknown } | { error: string } | { hold: string };

export interface Scenario {
  // Each command answers with its list in turn; the last answer repeats.
  answers: Record<string, Answer[]>;
  storage?: Record<string, string>;
}

export const config = {
  worldsUrl: "http://worlds.test",
  siteUrl: "http://site.test/",
  updateUrl: "",
  discordAppId: "",
  afterLaunch: "keep",
  enabledPlugins: [],
  launcherUpdateUrl: "",
  pluginHubUrl: "",
  ignoreGpuBlocklist: false,
  betaEnabled: false,
  betaUpdateUrl: "",
};

export function world(id: number, change: Record<string, unknown> = {}) {
  return {
    id,
    name: `World ${id}`,
    online: true,
    players: 100,
    country: "DEU",
    members: false,
    botting: false,
    maintenance: false,
    channel: "live",
    host: "127.0.0.1",
    port: 43594 + id,
    socketURL: null,
    websiteURL: null,
    ...change,
  };
}

export const profile = (id: string, username: string, hasPassword = true) => ({
  id,
  label: username,
  username,
  script: null,
  args: null,
  hasPassword,
});

// The answers of a launcher with a configuration, two profiles and three worlds.
export function baseAnswers(): Record<string, Answer[]> {
  return {
    get_config: [{ value: config }],
    load_profiles: [{ value: [] }],
    client_info: [{ value: { channel: "live", source: "cache", revision: "r42", previous: null, root: "/c" } }],
    fetch_worlds: [{ value: [world(1), world(2, { members: true, botting: true }), world(3, { maintenance: true })] }],
    fetch_news: [{ value: { articles: [] } }],
    fetch_status: [{ value: { online: true } }],
    server_status: [{ value: 43610 }],
    ping_world: [{ value: 42.4 }],
    take_deep_link: [{ value: null }],
    update_client: [{ value: { phase: "current", channel: "live", revision: "r42", done: 0, total: 0, file: null, message: null } }],
    check_launcher_update: [{ value: null }],
    game_running: [{ value: false }],
    launch_game: [{ value: null }],
    verify_account: [{ value: true }],
    save_profile: [{ value: null }],
    open_url: [{ value: null }],
  };
}

// The stand-in bridge, installed before the page's own script runs.
function fakeBridge(scenario: Scenario): void {
  const w = window as unknown as Record<string, unknown>;
  if (scenario.storage && !sessionStorage.getItem("seeded")) {
    for (const [key, value] of Object.entries(scenario.storage)) localStorage.setItem(key, value);
    sessionStorage.setItem("seeded", "1");
  }
  const calls: { name: string; args: unknown }[] = [];
  const held: Record<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }> = {};
  const listeners: Record<string, ((e: unknown) => void)[]> = {};
  const turns: Record<string, number> = {};
  w.__calls = calls;
  w.__held = held;
  w.__emit = (event: string, payload: unknown) => {
    for (const handler of listeners[event] ?? []) handler({ event, payload: JSON.parse(JSON.stringify(payload)) });
  };
  w.__VESSMARK__ = {
    invoke(name: string, args: unknown) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      const list = scenario.answers[name];
      if (!list) return Promise.reject(`no answer for ${name}`);
      const turn = turns[name] ?? 0;
      turns[name] = turn + 1;
      const answer = list[Math.min(turn, list.length - 1)] as Record<string, unknown>;
      if ("hold" in answer) return new Promise((resolve, reject) => (held[answer.hold as string] = { resolve, reject }));
      if ("error" in answer) return Promise.reject(answer.error);
      return Promise.resolve(JSON.parse(JSON.stringify(answer.value)));
    },
    listen(event: string, handler: (e: unknown) => void) {
      (listeners[event] ??= []).push(handler);
      return () => {};
    },
  };
}

export interface Opened {
  page: Page;
  /** The page's uncaught errors and unhandled rejections, from its first script on. */
  errors: string[];
  calls(name?: string): Promise<{ name: string; args: Record<string, unknown> }[]>;
  emit(event: string, payload: unknown): Promise<void>;
  settle(hold: string, value: unknown): Promise<void>;
  text(selector: string): Promise<string>;
}

export async function open(
  harness: Harness,
  scenario: Scenario,
  options: { clock?: boolean; reducedMotion?: boolean } = {},
): Promise<Opened> {
  const context = await harness.browser.newContext({
    viewport: { width: 1120, height: 700 },
    reducedMotion: options.reducedMotion ? "reduce" : "no-preference",
  });
  const page = await context.newPage();
  // Limits that only stop a hang, as in command-fake's pages: a page start on a machine whose
  // cores are busy took more than 8 s.
  page.setDefaultTimeout(20000);
  page.setDefaultNavigationTimeout(30000);
  if (options.clock) await pauseClock(page, new Date());
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript(fakeBridge, scenario);
  await page.goto(`${harness.origin}/index.html`);
  await page.waitForSelector(".window");
  return {
    page,
    errors,
    calls: async (name) => {
      const all = (await page.evaluate("window.__calls")) as { name: string; args: Record<string, unknown> }[];
      return name ? all.filter((call) => call.name === name) : all;
    },
    emit: (event, payload) => page.evaluate(([e, p]) => (window as any).__emit(e, p), [event, payload] as const),
    settle: (hold, value) =>
      page.evaluate(([h, v]) => (window as any).__held[h as string].resolve(v), [hold, value] as const),
    text: async (selector) => (await page.textContent(selector)) ?? "",
  };
}

export type Rgb = [number, number, number];

export interface Pixels {
  width: number;
  height: number;
  at(x: number, y: number): Rgb;
}

/** The rendered pixels of `clip`, decoded in the page's own canvas. */
export async function pixels(page: Page, clip: { x: number; y: number; width: number; height: number }): Promise<Pixels> {
  const png = await page.screenshot({ clip });
  const { width, height, data } = await page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d")!;
    context.drawImage(image, 0, 0);
    return { width: image.width, height: image.height, data: Array.from(context.getImageData(0, 0, image.width, image.height).data) };
  }, png.toString("base64"));
  return {
    width,
    height,
    at: (x, y) => {
      const i = (Math.round(y) * width + Math.round(x)) * 4;
      return [data[i], data[i + 1], data[i + 2]];
    },
  };
}

// Runs the built pages (ui/dist) in Debian's headless Chromium with the fake bridge: a loopback
// file server on an ephemeral port, a fresh browser profile per run, and a scenario script that
// sets the fake's answers before the page starts.
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
export const distDir = resolve(here, "../dist");
const fakeBridge = await readFile(join(here, "fake-bridge.js"), "utf8");

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".json": "application/json",
  ".mp3": "audio/mpeg",
};

function serveDist() {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => ready(server)));
}

export async function startBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "vessmark-ui-"));
  const server = await serveDist();
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1120, height: 700 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--autoplay-policy=user-gesture-required",
    ],
  });
  // Only the loopback server is reachable from the page.
  await browser.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    browser,
    origin,
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** A new page whose fake bridge answers as `scenario` (a function run in the page) sets it up. */
export async function openPage(run, scenario = () => {}, argument = null) {
  const page = await run.browser.newPage();
  page.setDefaultTimeout(5000);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript(fakeBridge);
  await page.addInitScript(defaultAnswers);
  await page.addInitScript(scenario, argument);
  await page.goto(`${run.origin}/index.html`);
  page.errors = errors;
  return page;
}

// The answers of a launcher with one saved account, two worlds, three articles and two plugins.
function defaultAnswers() {
  const fake = window.__fake;
  const config = {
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
  const day = 86400;
  fake.state = { config };
  Object.assign(fake.handlers, {
    get_config: () => fake.state.config,
    set_config: ({ config: sent }) => {
      fake.state.config = sent;
      return null;
    },
    load_profiles: [{ id: "p-1", label: "Ann", username: "ann", script: null, args: null, hasPassword: true }],
    client_info: ({ channel }) =>
      channel === "beta"
        ? { channel: "beta", source: "bundled", revision: null, previous: null, root: "/b" }
        : { channel: "live", source: "cache", revision: "r41", previous: "r40", root: "/c" },
    fetch_worlds: [
      { id: 1, name: "World 1", online: true, players: 312, country: "GB", members: false, botting: false, maintenance: false, channel: "live", host: "127.0.0.1", port: 43594, socketURL: null, websiteURL: null },
      { id: 2, name: "World 2", online: true, players: 87, country: "US", members: true, botting: true, maintenance: false, channel: "live", host: "127.0.0.1", port: 43595, socketURL: null, websiteURL: null },
    ],
    fetch_news: {
      articles: [
        { id: 12, title: "The harbour update is live", summary: "New docks, two quests and a fishing overhaul", date: 1765000000, category: 1 },
        { id: 11, title: "Server maintenance on Thursday", summary: "All worlds restart at 10:00 UTC.", date: 1765000000 - 3 * day, category: 2 },
        { id: 9, title: "Community art contest", summary: "Show us your best screenshots", date: 1765000000 - 9 * day, category: 0 },
      ],
    },
    fetch_status: { online: true },
    ping_world: 24.5,
    take_deep_link: null,
    update_client: ({ channel }) => ({ phase: "current", channel, revision: "r41", done: 0, total: 0, file: null, message: null }),
    rollback_client: { phase: "rolled-back", channel: "live", revision: "r40", done: 0, total: 0, file: null, message: "went back to r40" },
    check_launcher_update: null,
    game_running: false,
    list_plugins: [
      { id: "xp-tracker", name: "XP Tracker", version: "1.2.0", description: "Tracks experience per hour.", author: "Vessmark", permissions: ["stats", "overlay"], config: null, source: "hub", enabled: true, problem: null },
      { id: "notes", name: "Notes", version: "0.3.0", description: "A notepad beside the game.", author: "", permissions: [], config: null, source: "user", enabled: false, problem: null },
    ],
    hub_list: {
      plugins: [
        { id: "loot-log", name: "Loot Log", author: "Kit", description: "Keeps a log of every drop.", permissions: ["inventory", "chat", "camera"], version: null, latest: "0.9.1", source: null, installed: false, enabled: false, update: false, removable: false, problem: null },
        { id: "notes", name: "Notes", author: "", description: "A notepad beside the game.", permissions: [], version: "0.3.0", latest: null, source: "user", installed: true, enabled: false, update: false, removable: false, problem: null },
        { id: "xp-tracker", name: "XP Tracker", author: "Vessmark", description: "Tracks experience per hour.", permissions: ["stats", "overlay"], version: "1.2.0", latest: "1.3.0", source: "hub", installed: true, enabled: true, update: true, removable: true, problem: null },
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

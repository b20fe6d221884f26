import { describe, expect, it } from "vitest";

import type { ClientInfo, InstalledPlugin, LauncherConfig, NewsArticle, PluginListEntry, ProfileSummary } from "./api";
import {
  type ProgressRecord,
  type SaveBridge,
  type WorkingCopy,
  NEWS_LOADING,
  TOOLTIP_BREAK,
  WELCOME_ARTICLE,
  accountHelp,
  bannerNotesText,
  bannerVersionText,
  betaCheckMessage,
  breakableText,
  cardDate,
  categoryLabel,
  clientDescription,
  enabledPluginsToSave,
  failureRecord,
  formatBytes,
  hubPluginName,
  controlNames,
  hubTexts,
  newsGridNote,
  newsSlides,
  installedPluginRow,
  launcherDownloadRecord,
  newsPicture,
  percentDone,
  permissionText,
  portTakenNotice,
  phaseLabel,
  pluginNote,
  pluginSwitches,
  progressView,
  revisionText,
  runSaveSteps,
  slideSummary,
  slideTag,
  stepChoice,
} from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 KB"],
    [1, "1 KB"],
    [1024, "1 KB"],
    [1025, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [1_572_864, "1.5 MB"],
    [2_621_440, "2.5 MB"],
    [5 * 1024 ** 3, "5120.0 MB"],
  ])("%d bytes -> %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("news labels and pictures", () => {
  it.each([
    [0, "Website"],
    [1, "Game"],
    [2, "Technical"],
    [3, "News"],
    [-1, "News"],
    [undefined, "News"],
    ["1", "News"],
  ])("category %s -> %s", (category, label) => {
    expect(categoryLabel(category)).toBe(label);
  });

  const article = (id: number): NewsArticle => ({ id, title: "t", summary: "s", date: 0, category: 1 });
  it.each([
    [12, 0, "update.png"],
    [11, 1, "login-default.png"],
    [9, 2, "login-christmas.png"],
    [8, 3, "login-easter.png"],
    [7, 4, "login-halloween.png"],
    [6, 5, "login-dusk.png"],
    [0, 0, "login-dusk.png"],
    [5, 10, "login-dusk.png"],
  ])("article %d at index %d shows %s", (id, index, picture) => {
    expect(newsPicture(article(id), index)).toBe(picture);
  });

  it("the welcome slide is labelled News, has no date and shows the dusk scene", () => {
    expect(slideTag(WELCOME_ARTICLE)).toBe("News");
    expect(newsPicture(WELCOME_ARTICLE, 0)).toBe("login-dusk.png");
    expect(WELCOME_ARTICLE.title).toBe("Welcome to Vessmark");
  });
});

describe("the news box and page before, during and after a fetch", () => {
  const failed = "The news could not be loaded - check the worlds API in settings.";
  const articles: NewsArticle[] = [
    { id: 12, title: "Harbour", summary: "New docks", date: 0, category: 1 },
    { id: 11, title: "Maintenance", summary: "Thursday.", date: 0, category: 2 },
  ];
  // A failure is said only once a fetch has failed; news already fetched stays while a refresh runs.
  it.each([
    ["page load, nothing fetched yet", [], true, ["Loading news…"], "Loading news…"],
    ["a fetch failed or answered no articles", [], false, [failed], "The news could not be loaded."],
    ["articles fetched", articles, false, ["New docks…", "Thursday."], null],
    ["a refresh under way keeps the articles", articles, true, ["New docks…", "Thursday."], null],
  ] as const)("%s", (_, news, loading, summaries, note) => {
    const slides = newsSlides(news, loading);
    expect(slides.map((slide) => slide.summary)).toEqual(summaries);
    expect(newsGridNote(news, loading)).toBe(note);
    if (news.length === 0) expect(slides[0].article).toBe(WELCOME_ARTICLE);
  });

  it("the loading line ends in one ellipsis, like the world list's", () => {
    expect(NEWS_LOADING).toBe("Loading news…");
    expect(newsSlides([], true)[0].summary).not.toMatch(/……$/);
  });
});

describe("slide summaries", () => {
  it.each([
    ["Patch notes", "Patch notes…"],
    ["Version 2", "Version 2…"],
    ["Trailing space ", "Trailing space …"],
    ["Quoted end\"", "Quoted end\"…"],
    ["Done.", "Done."],
    ["Wow!", "Wow!"],
    ["Really?", "Really?"],
    ["", ""],
    [undefined, ""],
    [null, ""],
  ])("%j -> %j", (summary, shown) => {
    expect(slideSummary(summary)).toBe(shown);
  });
});

describe("news dates", () => {
  const dated = { id: 1, title: "t", summary: "s", category: 0, date: 1_700_000_000 };
  it("a dated slide tag reads label, middle dot, short date", () => {
    const short = new Date(1_700_000_000_000).toLocaleDateString(undefined, {
      year: "numeric",
      month: "short",
      day: "numeric",
    });
    expect(slideTag(dated)).toBe(`Website · ${short}`);
  });
  it("a card spells the month out", () => {
    const long = new Date(1_700_000_000_000).toLocaleDateString(undefined, {
      day: "numeric",
      month: "long",
      year: "numeric",
    });
    expect(cardDate(dated)).toBe(long);
  });
  it.each([[8_640_000_000_000], [-8_640_000_000_000], [-86_400]])("date %d, at the engine's limits or before 1970, shows", (date) => {
    const article = { ...dated, date };
    expect(slideTag(article)).toMatch(/^Website · .*\d/);
    expect(cardDate(article)).toMatch(/\d/);
    expect([slideTag(article), cardDate(article)].join()).not.toContain("Invalid");
  });
  it.each([
    [0],
    [undefined],
    [null],
    [Number.NaN],
    [Number.POSITIVE_INFINITY],
    ["1700000000"],
    [8_640_000_000_001],
    [-8_640_000_000_001],
    [1e300],
  ])("date %s shows none", (date) => {
    const article = { ...dated, date } as unknown as NewsArticle;
    expect(slideTag(article)).toBe("Website");
    expect(cardDate(article)).toBe("");
  });
});

describe("phase labels", () => {
  it.each([
    ["checking", "Checking for updates"],
    ["downloading", "Updating"],
    ["installing", "Installing"],
    ["ready", "Ready"],
    ["current", "Ready"],
    ["offline", "Ready"],
    ["rolled-back", "Rolled back"],
    ["error", "Update failed"],
    ["paused", ""],
    ["constructor", ""],
    [undefined, ""],
  ])("%s -> %j", (phase, label) => {
    expect(phaseLabel(phase)).toBe(label);
  });

  it.each([
    [0, 0, 0],
    [50, 0, 0],
    [1, 3, 33],
    [2, 3, 66],
    [3, 3, 100],
    [7, 3, 100],
  ])("%d of %d bytes is %d%%", (done, total, percent) => {
    expect(percentDone(done, total)).toBe(percent);
  });
});

const record = (fields: Partial<ProgressRecord>): ProgressRecord => ({
  phase: "ready",
  revision: null,
  done: 0,
  total: 0,
  file: null,
  message: null,
  ...fields,
});

describe("the progress region", () => {
  it.each<[string, ProgressRecord, Partial<ReturnType<typeof progressView>>]>([
    [
      "checking sweeps a full bar with no percentage",
      record({ phase: "checking" }),
      { track: true, label: "Checking for updates", barWidth: "100%", indeterminate: true, percent: "", detail: "Asking the update server . . .", detailBad: null },
    ],
    [
      "downloading shows the file and both byte counts",
      record({ phase: "downloading", file: "assets/app.js", done: 524_288, total: 2_097_152 }),
      { track: true, label: "Updating", barWidth: "25%", indeterminate: false, percent: "25%", detail: "assets/app.js · 512 KB of 2.0 MB" },
    ],
    [
      "a download without a total stays at 0%",
      record({ phase: "downloading", file: "a.bin", done: 4096, total: 0 }),
      { barWidth: "0%", percent: "0%", detail: "a.bin · 4 KB of 0 KB" },
    ],
    [
      "a download without a file begins with the separator",
      record({ phase: "downloading", done: 0, total: 10 }),
      { detail: " · 0 KB of 1 KB" },
    ],
    [
      "installing",
      record({ phase: "installing", done: 3, total: 4 }),
      { label: "Installing", percent: "75%", detail: "Swapping in the new client . . ." },
    ],
    [
      "ready shows its closing text",
      record({ phase: "ready", message: "client updated to r42" }),
      { track: false, label: "Ready", labelBad: false, detail: "client updated to r42", detailBad: false },
    ],
    [
      "current with no text",
      record({ phase: "current" }),
      { track: false, label: "Ready", detail: "" },
    ],
    [
      "offline is Ready over the failure text",
      record({ phase: "offline", message: "update server answered 503" }),
      { label: "Ready", detail: "update server answered 503", detailBad: false },
    ],
    [
      "an error is Update failed in the error style over a plain text",
      failureRecord("bad manifest: no files"),
      { label: "Update failed", labelBad: true, detail: "bad manifest: no files", detailBad: false },
    ],
    [
      "an unknown phase has no label",
      record({ phase: "resting", message: "hm" }),
      { track: false, label: "", detail: "hm" },
    ],
  ])("%s", (_name, progress, expected) => {
    expect(progressView(progress, null)).toMatchObject(expected);
  });

  it("with nothing to show the region is empty", () => {
    expect(progressView(null, null)).toMatchObject({ track: false, label: "", labelBad: false, detail: "", detailBad: false });
  });

  it("a status message takes the place of a finished run's label and text", () => {
    expect(progressView(record({ phase: "ready", message: "x" }), { text: "Settings saved.", error: false })).toMatchObject({
      label: "",
      detail: "Settings saved.",
      detailBad: false,
    });
    // The failed run keeps the label's error class while the message hides the label.
    expect(progressView(failureRecord("e"), { text: "Unable to launch: x", error: true })).toMatchObject({
      label: "",
      labelBad: true,
      detail: "Unable to launch: x",
      detailBad: true,
    });
  });

  it("a running phase hides the status message", () => {
    const view = progressView(record({ phase: "checking" }), { text: "A world said…", error: true });
    expect(view.detail).toBe("Asking the update server . . .");
    expect(view.detailBad).toBeNull();
  });

  it.each([
    [{ done: 1_572_864, total: 3_145_728, finished: false }, "launcher installer · 1.5 MB of 3.0 MB", "50%"],
    [{ done: 2048, total: null, finished: false }, "launcher installer · 2 KB of 0 KB", "0%"],
  ])("the launcher download %j", (event, detail, percent) => {
    expect(progressView(launcherDownloadRecord(event), null)).toMatchObject({ label: "Updating", detail, percent });
  });
});

describe("revision and banner texts", () => {
  const info = (fields: Partial<ClientInfo>): ClientInfo => ({
    channel: "live",
    source: "bundled",
    revision: null,
    previous: null,
    root: "/x",
    ...fields,
  });
  it.each<[ClientInfo | null, string]>([
    [null, ""],
    [info({ source: "cache", revision: "r42" }), "client r42"],
    [info({ source: "local" }), "local client build"],
    [info({ source: "bundled" }), "bundled client"],
    [info({ source: "elsewhere" }), "bundled client"],
  ])("%j -> %j", (client, text) => {
    expect(revisionText(client)).toBe(text);
  });

  const joined = (text: { before: string; bold: string; after: string }) =>
    text.bold ? `${text.before}[${text.bold}]${text.after}` : text.before + text.after;
  it.each<[ClientInfo | null, string, string]>([
    [null, "Unknown", "Unknown"],
    [info({ source: "cache", revision: "r<7>" }), "Revision [r<7>], downloaded", "Revision [r<7>], downloaded"],
    [info({ source: "local" }), "The local build in [KVO_CLIENT_DIST] (updates off)", "A local build (updates off)"],
    [info({ source: "bundled" }), "The copy bundled with the launcher", "Not downloaded yet - it comes down the first time you play the beta world"],
    [info({ source: "cache", revision: "r9", previous: "r8" }), "Revision [r9], downloaded · can go back to r8", "Revision [r9], downloaded"],
    [info({ source: "bundled", previous: "r8" }), "The copy bundled with the launcher · can go back to r8", "Not downloaded yet - it comes down the first time you play the beta world"],
  ])("client rows for %j", (client, live, beta) => {
    expect(joined(clientDescription(client, "live"))).toBe(live);
    expect(joined(clientDescription(client, "beta"))).toBe(beta);
  });

  it("the banner names the release and the running version, never the notes", () => {
    const release = { version: "0.4.0", currentVersion: "0.3.0", notes: "secret notes", date: null };
    expect(bannerVersionText(release)).toBe("Launcher 0.4.0 is available");
    expect(bannerNotesText(release)).toBe(" (you have 0.3.0)");
  });
});

describe("settings texts", () => {
  it.each([
    ["stats", "reads your stats"],
    ["inventory", "reads your inventory"],
    ["position", "reads where you are"],
    ["world", "sees npcs, players and hits"],
    ["chat", "reads and writes chat"],
    ["overlay", "draws over the game"],
    ["notify", "sends notifications"],
    ["camera", "camera"],
    ["toString", "toString"],
  ])("permission %s -> %s", (permission, text) => {
    expect(permissionText(permission)).toBe(text);
  });

  const row = (fields: Partial<PluginListEntry>): PluginListEntry => ({
    id: "p",
    name: "P",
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
  it.each<[Partial<PluginListEntry>, string]>([
    [{ installed: true, version: "1.2", latest: "1.3", source: "hub", author: "Ann" }, "1.2 · from the Plugin Hub · Ann"],
    [{ installed: true, version: "0.1", source: "user" }, "0.1 · yours"],
    [{ installed: true, version: "2.0", source: "bundled", author: "Team" }, "2.0 · Team"],
    [{ installed: false, latest: "3.1", author: "Bo" }, "3.1 · Bo"],
    [{ installed: true, version: null, source: "hub" }, " · from the Plugin Hub"],
  ])("plugin note of %j", (fields, note) => {
    expect(pluginNote(row(fields))).toBe(note);
  });

  it("an installed plugin becomes a row that only a hub copy may remove", () => {
    const plugin = {
      id: "xp",
      name: "XP",
      version: "1.0",
      description: "d",
      author: "a",
      permissions: ["stats"],
      config: null,
      source: "hub",
      enabled: true,
      problem: null,
    };
    expect(installedPluginRow(plugin)).toEqual({
      id: "xp",
      name: "XP",
      author: "a",
      description: "d",
      permissions: ["stats"],
      version: "1.0",
      latest: null,
      source: "hub",
      installed: true,
      enabled: true,
      update: false,
      removable: true,
      problem: null,
    });
    expect(installedPluginRow({ ...plugin, source: "user" }).removable).toBe(false);
  });

  it("hub actions speak of the hub's name, else the id", () => {
    const hub = { plugins: [row({ id: "xp", name: "XP Tracker" })], error: null };
    expect(hubPluginName(hub, "xp")).toBe("XP Tracker");
    expect(hubPluginName(hub, "other")).toBe("other");
    expect(hubPluginName(null, "xp")).toBe("xp");
    expect(hubTexts.busy(true)).toBe("Installing…");
    expect(hubTexts.busy(false)).toBe("Removing…");
    expect(hubTexts.done("XP", true)).toBe("XP installed. It starts the next time the game window loads.");
    expect(hubTexts.done("XP", false)).toBe("XP removed.");
    expect(hubTexts.removeQuestion("XP")).toBe("Remove XP? The copy the Plugin Hub installed is deleted.");
    expect(hubTexts.failed("XP", "the Plugin Hub is busy with another install")).toBe(
      "XP: the Plugin Hub is busy with another install",
    );
  });

  it.each<[string, string, string]>([
    ["Install", controlNames.install("Loot Log"), "Install Loot Log"],
    ["Update to 1.3.0", controlNames.update("XP Tracker", "1.3.0"), "Update XP Tracker to 1.3.0"],
    ["Remove", controlNames.remove("XP Tracker"), "Remove XP Tracker"],
    ["Installing…", controlNames.busy("Loot Log", true), "Installing Loot Log…"],
    ["Removing…", controlNames.busy("XP Tracker", false), "Removing XP Tracker…"],
    ["Forget", controlNames.forget("Ann"), "Forget Ann"],
  ])("the button that reads %s names what it acts on: %s", (_, name, expected) => {
    expect(name).toBe(expected);
  });

  it.each<[Partial<ProgressRecord>, string]>([
    [{ phase: "current", message: "updates are off (no update URL in settings)" }, "updates are off (no update URL in settings)"],
    [{ phase: "current" }, "The beta client is up to date."],
    [{ phase: "ready", message: "client updated to b3" }, "client updated to b3"],
    [{ phase: "ready" }, "Beta client checked."],
    [{ phase: "offline", message: "" }, "Beta client checked."],
  ])("beta check %j -> %s", (fields, text) => {
    expect(betaCheckMessage(record(fields))).toBe(text);
  });

  it.each([
    [true, "ann@example.test · password saved"],
    [false, "ann@example.test · no password saved"],
  ])("account help with a password %s", (hasPassword, help) => {
    expect(accountHelp({ id: "1", label: "Ann", username: "ann@example.test", script: null, args: null, hasPassword })).toBe(help);
  });

  const three = [
    { value: "a", label: "A" },
    { value: "b", label: "B" },
    { value: "c", label: "C" },
  ];
  it.each([
    ["a", 1, "b"],
    ["c", 1, "a"],
    ["a", -1, "c"],
    ["b", -1, "a"],
    ["unknown", 1, "b"],
    ["unknown", -1, "c"],
  ])("from %s stepping %d lands on %s", (current, step, next) => {
    expect(stepChoice(three, current, step).value).toBe(next);
  });
  it("two choices flip either way", () => {
    const two = [
      { value: "keep", label: "Keep the launcher open" },
      { value: "minimize", label: "Minimize the launcher" },
    ];
    for (const step of [1, -1]) {
      expect(stepChoice(two, "keep", step).value).toBe("minimize");
      expect(stepChoice(two, "minimize", step).value).toBe("keep");
      expect(stepChoice(two, "close", step).value).toBe("minimize");
    }
  });
});

describe("enabled plugins on save", () => {
  it.each<[string, [string, boolean][], string[], string[]]>([
    ["switches decide, in their order", [["b", true], ["a", true], ["c", false]], ["a", "c"], ["b", "a"]],
    ["a plugin switched on joins", [["a", true], ["n", true]], ["a"], ["a", "n"]],
    ["list_plugins failed: nothing is switched off", [], ["a", "x"], ["a", "x"]],
    ["an unlisted id keeps its place", [["a", true], ["b", true]], ["a", "x", "b"], ["a", "x", "b"]],
    ["an unlisted id keeps its place past the end", [["a", false]], ["a", "x"], ["x"]],
  ])("%s", (_name, switches, previous, saved) => {
    expect(enabledPluginsToSave(new Map(switches), previous)).toEqual(saved);
  });
});

describe("an unchanged save of installed plugins", () => {
  const plugin = (id: string, enabled: boolean, problem: string | null = null): InstalledPlugin => ({
    id,
    name: id,
    version: "1.0.0",
    description: "",
    author: "",
    permissions: [],
    config: null,
    source: "user",
    enabled,
    problem,
  });
  // The native side lists a plugin with a problem as off; its row shows no switch, so the save
  // must keep whatever the settings held for it.
  it.each<[string, InstalledPlugin[], string[], string[]]>([
    ["a plugin with a problem stays enabled", [plugin("a", true), plugin("bad", false, "its script main.js is missing")], ["a", "bad"], ["a", "bad"]],
    ["and keeps its place", [plugin("bad", false, "bad manifest"), plugin("a", true)], ["bad", "a"], ["bad", "a"]],
    ["one that was off stays off", [plugin("a", true), plugin("bad", false, 'it asks for an unknown permission "x"')], ["a"], ["a"]],
    ["plugins that can run follow their switches", [plugin("a", false), plugin("b", true)], ["b"], ["b"]],
  ])("%s", (_name, installed, previous, saved) => {
    expect(enabledPluginsToSave(pluginSwitches(installed), previous)).toEqual(saved);
  });

  it("shows a switch only for plugins without a problem", () => {
    expect([...pluginSwitches([plugin("a", true), plugin("bad", false, "x"), plugin("c", false)])]).toEqual([
      ["a", true],
      ["c", false],
    ]);
  });
});

describe("the saving steps", () => {
  const config: LauncherConfig = {
    worldsUrl: "http://127.0.0.1:3000",
    siteUrl: "http://127.0.0.1:3000",
    updateUrl: "http://127.0.0.1:3000/client/manifest.json",
    discordAppId: "",
    afterLaunch: "keep",
    enabledPlugins: ["hidden"],
    launcherUpdateUrl: "",
    pluginHubUrl: "",
    ignoreGpuBlocklist: false,
    betaEnabled: false,
    betaUpdateUrl: "",
  };
  const profiles: ProfileSummary[] = [
    { id: "p1", label: "Main", username: "ann", script: "farm.js", args: null, hasPassword: true },
    { id: "p2", label: "Alt", username: "bob", script: null, args: null, hasPassword: false },
    { id: "p3", label: "Third", username: "cy", script: "a", args: "b", hasPassword: false },
  ];

  function fakeBridge(failing: Record<string, string> = {}) {
    const calls: string[] = [];
    let saved: LauncherConfig | null = null;
    const step = (name: string, detail: string) => {
      calls.push(`${name} ${detail}`);
      return name in failing ? Promise.reject(failing[name]) : Promise.resolve(null);
    };
    const bridge: SaveBridge = {
      setConfig: (c) => step("set_config", JSON.stringify({ updateUrl: c.updateUrl, enabledPlugins: c.enabledPlugins })),
      saveProfile: (p, password) => step("save_profile", JSON.stringify({ ...p, password })),
      reloadProfiles: () => step("load_profiles", ""),
      configSaved: (c) => {
        saved = c;
      },
    };
    return { bridge, calls, saved: () => saved };
  }

  function copyOf(fields: Partial<WorkingCopy>): WorkingCopy {
    return {
      config: { ...config, enabledPlugins: [...config.enabledPlugins] },
      music: true,
      plugins: new Map([["shown", true]]),
      accounts: new Map(profiles.map((p) => [p.id, { script: p.script ?? "", args: p.args ?? "" }])),
      ...fields,
    };
  }

  it("sends the configuration, then each changed account in order, then reads the profiles", async () => {
    const copy = copyOf({});
    copy.config.updateUrl = "http://127.0.0.1:4000/manifest.json";
    copy.accounts.set("p3", { script: "", args: "--fast" });
    copy.accounts.set("p1", { script: "farm2.js", args: "" });
    const fake = fakeBridge();
    const result = await runSaveSteps(copy, config, profiles, fake.bridge);
    expect(result).toEqual({ updateUrlChanged: true });
    expect(fake.calls).toEqual([
      'set_config {"updateUrl":"http://127.0.0.1:4000/manifest.json","enabledPlugins":["hidden","shown"]}',
      'save_profile {"id":"p1","label":"Main","username":"ann","script":"farm2.js","args":null,"password":null}',
      'save_profile {"id":"p3","label":"Third","username":"cy","script":null,"args":"--fast","password":null}',
      "load_profiles ",
    ]);
    expect(fake.saved()).toBe(copy.config);
  });

  it("unchanged accounts send no save_profile and an unchanged manifest asks for no update", async () => {
    const fake = fakeBridge();
    expect(await runSaveSteps(copyOf({}), config, profiles, fake.bridge)).toEqual({ updateUrlChanged: false });
    expect(fake.calls.filter((c) => c.startsWith("save_profile"))).toEqual([]);
  });

  it("a refused set_config stops before anything else and leaves the page's configuration", async () => {
    const fake = fakeBridge({ set_config: "Permission denied" });
    const copy = copyOf({});
    copy.accounts.set("p2", { script: "x", args: "" });
    await expect(runSaveSteps(copy, config, profiles, fake.bridge)).rejects.toBe("Permission denied");
    expect(fake.calls).toHaveLength(1);
    expect(fake.saved()).toBeNull();
  });

  it("a refused save_profile stops the rest, but the sent configuration stays the page's", async () => {
    const fake = fakeBridge({ save_profile: "app paths not ready" });
    const copy = copyOf({});
    copy.accounts.set("p1", { script: "", args: "" });
    copy.accounts.set("p2", { script: "y", args: "" });
    await expect(runSaveSteps(copy, config, profiles, fake.bridge)).rejects.toBe("app paths not ready");
    expect(fake.calls.map((c) => c.split(" ")[0])).toEqual(["set_config", "save_profile"]);
    expect(fake.saved()).toBe(copy.config);
  });
});

describe("the notice of a taken game port", () => {
  it("says nothing on the usual port or before the server runs, and names both ports otherwise", () => {
    expect(portTakenNotice(null)).toBeNull();
    expect(portTakenNotice(43610)).toBeNull();
    expect(portTakenNotice(40123)).toEqual({
      line: "Game port : 40123, not 43610",
      whole:
        "Port 43610 is taken by another program: the game runs on port 40123 this time, " +
        "so its saved settings won't carry over.",
    });
  });
});

describe("tooltip texts", () => {
  const marked = (text: string) => text.replaceAll(TOOLTIP_BREAK, "|");
  const x = (count: number) => "x".repeat(count);
  it.each([
    ["short words stay as they are", "Unable to launch: the game answered 503", "Unable to launch: the game answered 503"],
    ["a word of 40 characters stays whole", `at ${x(40)} end`, `at ${x(40)} end`],
    ["a longer word without signs breaks after every 40th character", `${x(41)} and ${x(95)}`, `${x(40)}|x and ${x(40)}|${x(40)}|${x(15)}`],
    [
      "a long address breaks after the signs that part it",
      "update server unreachable: invalid URL http://127.0.0.1:99999/client/launcher-manifest.json: port out of range",
      "update server unreachable: invalid URL http:|/|/|127.|0.|0.|1:|99999/|client/|launcher-|manifest.|json: port out of range",
    ],
    ["signs at the end of a long word add no break after it", `${x(45)}/`, `${x(40)}|${x(5)}/`],
    ["a break already there starts a new count", `${x(30)}|${x(30)}`, `${x(30)}|${x(30)}`],
    ["letters with their marks are never parted", `${"e\u0301".repeat(39)}é${"e\u0301".repeat(2)}`, `${"e\u0301".repeat(39)}é|${"e\u0301".repeat(2)}`],
    ["blanks of every kind part words", `${x(30)}\t${x(30)}\n${x(30)}`, `${x(30)}\t${x(30)}\n${x(30)}`],
  ])("%s", (_, text, expected) => {
    const input = text.replaceAll("|", TOOLTIP_BREAK);
    expect(marked(breakableText(input))).toBe(expected);
    // Only the breaks are added: the text reads the same.
    expect(breakableText(input).replaceAll(TOOLTIP_BREAK, "")).toBe(input.replaceAll(TOOLTIP_BREAK, ""));
  });
});

// The page flows in a real browser engine against a scripted bridge.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { join } from "node:path";
import {
  baseAnswers,
  config,
  nextTurn,
  open,
  profile,
  screenshots,
  startHarness,
  world,
  type Harness,
} from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const waitText = (o: { page: import("playwright-core").Page }, selector: string, text: string) =>
  o.page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent?.includes(t), [selector, text] as const);

describe("start-up", () => {
  it("opens the login gate when there are no profiles, and skipping it is remembered", async () => {
    const o = await open(harness, { answers: baseAnswers() });
    await o.page.waitForSelector("#login-gate:not([hidden])");
    expect(await o.text("#gate-lead")).toBe("Log in with your Vessmark account.");
    expect(await o.page.evaluate(() => document.activeElement?.id)).toBe("gate-user");
    await o.page.click("#gate-skip");
    await o.page.waitForSelector("#login-gate[hidden]", { state: "attached" });
    expect(await o.page.$$eval("#character-select option", (os) => os.map((x) => x.textContent))).toEqual([
      "No account",
      "Add an account…",
    ]);
    expect(await o.page.evaluate(() => localStorage.getItem("launcher-skipped-login"))).toBe("1");
    await o.page.context().close();
  });

  it("skips the gate after an earlier skip, and with profiles selects the stored one", async () => {
    const answers = baseAnswers();
    answers.load_profiles = [{ value: [profile("a", "ann"), profile("b", "bob", false)] }];
    const o = await open(harness, {
      answers,
      storage: { "launcher-selected-profile": "b", "launcher-selected-world": "2", "launcher-game-client": "classic" },
    });
    await o.page.waitForSelector("#world-list .world");
    expect(await o.page.$eval("#login-gate", (g) => (g as HTMLElement).hidden)).toBe(true);
    expect(await o.page.$$eval("#character-select option", (os) => os.map((x) => x.textContent))).toEqual([
      "ann",
      "bob (log in again)",
      "No account",
      "Add an account…",
    ]);
    expect(await o.page.$eval("#character-select", (s) => (s as HTMLSelectElement).value)).toBe("1");
    expect(await o.page.$eval("#client-select", (s) => (s as HTMLSelectElement).value)).toBe("classic");
    // The stored world is playable, so it stays picked; latency shows once probed.
    await waitText(o, ".world.selected .ping", "42 ms");
    expect(await o.page.$eval("#play", (b) => [(b as HTMLButtonElement).disabled, b.getAttribute("data-tip")])).toEqual([
      false,
      "Play on World 2",
    ]);
    expect(await o.text("#players-online")).toBe("300");
    expect(await o.text("#server-state")).toBe("Partly in maintenance");
    expect(await o.text("#revision")).toBe("client r42");
    // Start-up order: configuration, profiles, client, refreshes, deep link, update, launcher check.
    await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
    const order = (await o.calls()).map((c) => c.name).filter((n) => n !== "ping_world");
    expect(order.slice(0, 3)).toEqual(["get_config", "load_profiles", "client_info"]);
    expect(order.slice(-4)).toEqual(["take_deep_link", "update_client", "client_info", "check_launcher_update"]);
    await o.page.context().close();
  });

  it("shows a line under the server state only when the game's port was taken at start", async () => {
    for (const [port, line, whole] of [
      [43610, null, null],
      [
        40123,
        "Game port : 40123, not 43610",
        "Port 43610 is taken by another program: the game runs on port 40123 this time, " +
          "so its saved settings won't carry over.",
      ],
    ] as const) {
      const answers = baseAnswers();
      answers.server_status = [{ value: port }];
      const o = await open(harness, { answers });
      await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
      const shown = await o.page.$eval("#game-port", (p) => [(p as HTMLElement).hidden, p.textContent, (p as HTMLElement).dataset.tip ?? ""]);
      expect(shown).toEqual(line === null ? [true, "", ""] : [false, line, whole]);
      if (line !== null) await o.page.screenshot({ path: join(screenshots, "game-port-taken.png") });
      await o.page.context().close();
    }
  });

  it("stops at a failing get_config with the error shown and nothing refreshed", async () => {
    const answers = baseAnswers();
    answers.get_config = [{ error: "launcher.json is unreadable" }];
    const o = await open(harness, { answers });
    await waitText(o, "#progress-detail", "Startup failed: launcher.json is unreadable");
    expect(await o.page.$eval("#progress-detail", (d) => d.className)).toBe("progress-detail bad");
    expect(await o.text("#world-list")).toBe("Loading worlds…");
    expect(await o.page.$eval("#login-gate", (g) => (g as HTMLElement).hidden)).toBe(true);
    const names = (await o.calls()).map((c) => c.name);
    for (const never of ["fetch_worlds", "update_client", "check_launcher_update", "take_deep_link"]) {
      expect(names).not.toContain(never);
    }
    await o.page.context().close();
  });
});

describe("login gate", () => {
  it("checks the fields, shows the website's answers and saves a new profile", async () => {
    const answers = baseAnswers();
    answers.verify_account = [{ value: false }, { error: "the website answered 500" }, { value: true }];
    answers.load_profiles = [{ value: [] }, { value: [profile("new", "ann")] }];
    const o = await open(harness, { answers });
    await o.page.waitForSelector("#login-gate:not([hidden])");
    await o.page.click("#gate-continue");
    expect(await o.text("#gate-error")).toBe("Enter your username and password.");
    expect(await o.calls("verify_account")).toEqual([]);

    await o.page.fill("#gate-user", "  ann  ");
    await o.page.fill("#gate-pass", " pw ");
    await o.page.press("#gate-pass", "Enter");
    await waitText(o, "#gate-error", "That username and password don’t match an account.");
    expect(await o.page.$eval("#gate-user", (i) => (i as HTMLInputElement).value)).toBe("  ann  ");

    await o.page.click("#gate-continue");
    await waitText(o, "#gate-error", "the website answered 500");
    expect(await o.text("#gate-continue")).toBe("Continue");

    await o.page.click("#gate-continue");
    await o.page.waitForSelector("#login-gate[hidden]", { state: "attached" });
    const [save] = await o.calls("save_profile");
    expect(save.args.password).toBe(" pw ");
    expect(save.args.profile).toMatchObject({ label: "ann", username: "ann", script: null, args: null });
    expect((save.args.profile as { id: string }).id).toMatch(/^[0-9a-f-]{36}$/);
    expect((await o.calls("verify_account")).map((c) => c.args)).toContainEqual({ username: "ann", password: " pw " });
    await waitText(o, "#progress-detail", "Logged in as ann.");
    expect(await o.page.$eval("#character-select", (s) => (s as HTMLSelectElement).selectedOptions[0].textContent)).toBe("ann");
    await o.page.context().close();
  });
});

describe("login gate focus", () => {
  it("holds the keyboard while it shows: Tab goes round the gate, the page behind takes nothing", async () => {
    const o = await open(harness, { answers: baseAnswers() });
    await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "check_launcher_update"));
    // Play is ready behind the gate: a launch without an account would start from it.
    await o.page.waitForSelector("#play:not([disabled])");
    const focused = () => o.page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    expect(await focused()).toBe("gate-user");
    const walk = async (key: string, steps: number) => {
      const seen: (string | undefined)[] = [];
      for (let step = 0; step < steps; step++) {
        await o.page.keyboard.press(key);
        seen.push(await focused());
      }
      return seen;
    };
    const round = ["gate-pass", "gate-continue", "gate-create", "gate-skip", "gate-user"];
    expect(await walk("Tab", 7)).toEqual([...round, ...round.slice(0, 2)]);
    await o.page.focus("#gate-user");
    const back = ["gate-skip", "gate-create", "gate-continue", "gate-pass", "gate-user"];
    expect(await walk("Shift+Tab", 6)).toEqual([...back, back[0]]);
    await o.page.screenshot({ path: join(screenshots, "gate-focus.png") });
    // Shift+Tab as WebKitGTK reports it: the key unnamed, only its place on the keyboard known.
    await o.page.focus("#gate-user");
    await o.page.$eval("#gate-user", (user) => {
      const shiftTab = { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true };
      user.dispatchEvent(new KeyboardEvent("keydown", shiftTab));
    });
    expect(await focused()).toBe("gate-skip");

    // Nothing behind takes the focus, a click or a key.
    for (const selector of ["#play", ".brand", "#nav-news", ".world", "#character-select"]) {
      await o.page.$eval(selector, (element) => (element as HTMLElement).focus());
      expect(await focused(), selector).toBe("gate-skip");
    }
    await o.page.click("#play", { force: true });
    await o.page.focus("#gate-user");
    await o.page.keyboard.press("Enter");
    expect(await o.text("#gate-error")).toBe("Enter your username and password.");
    expect(await o.calls("launch_game")).toEqual([]);
    expect(await o.calls("verify_account")).toEqual([]);

    // The title bar's buttons stay usable, and Tab from them enters the gate.
    await o.page.click("#win-music");
    expect(await o.page.$eval("#win-music", (b) => (b as HTMLElement).dataset.tip)).toBe("Play music");
    await o.page.focus("#win-music");
    expect(await walk("Tab", 1)).toEqual(["gate-user"]);

    // Skipped, the gate lets the page behind have the keyboard again.
    await o.page.click("#gate-skip");
    await o.page.waitForSelector("#login-gate[hidden]", { state: "attached" });
    await o.page.focus("#play");
    expect(await focused()).toBe("play");
    await o.page.keyboard.press("Enter");
    await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "launch_game"));
    await o.page.context().close();
  });

  // Play when it can be pressed; while a client update holds it, the picked world.
  it.each([
    ["Play", [{ value: { phase: "current", channel: "live", revision: "r42", done: 0, total: 0, file: null, message: null } }], "check_launcher_update", "play"],
    ["the world list", [{ hold: "update" }], "update_client", "1"],
  ] as const)("leaves a successful login for %s, and the hidden gate submits nothing", async (_, update, ready, target) => {
    const answers = baseAnswers();
    answers.update_client = [...update];
    answers.load_profiles = [{ value: [] }, { value: [profile("new", "ann")] }];
    const o = await open(harness, { answers });
    await o.page.waitForFunction((name) => (window as any).__calls.some((c: any) => c.name === name), ready);
    await o.page.fill("#gate-user", "ann");
    await o.page.fill("#gate-pass", "pw");
    await o.page.press("#gate-pass", "Enter");
    await waitText(o, "#progress-detail", "Logged in as ann.");
    expect(await o.page.evaluate(() => {
      const focused = document.activeElement as HTMLElement;
      return focused.dataset.world ?? focused.id;
    })).toBe(target);
    await o.page.keyboard.press("Tab");
    expect(await o.page.evaluate(() => !!document.activeElement?.closest("#login-gate"))).toBe(false);
    await o.page.$eval("#gate-form", (form) => (form as HTMLFormElement).requestSubmit());
    await o.page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    expect((await o.calls("verify_account")).length).toBe(1);
    expect((await o.calls("save_profile")).length).toBe(1);
    await o.page.context().close();
  });
});

describe("deep links and the launch", () => {
  it.each([
    [{ action: "play", world: 1 }, "World 1 is selected - press Play to join.", false, true],
    [{ action: "play", world: 3 }, "World 3 is under maintenance - please come back later.", true, false],
    [{ action: "play", world: 9 }, "The link asked for world 9, which isn't in the list.", true, false],
    [{ action: "open", world: 2 }, "", false, false],
  ])("a pending link %j", async (link, message, error, pulse) => {
    const answers = baseAnswers();
    answers.load_profiles = [{ value: [profile("a", "ann")] }];
    answers.take_deep_link = [{ value: link }];
    answers.update_client = [{ hold: "update" }];
    const o = await open(harness, { answers });
    await o.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "update_client"));
    expect(await o.text("#progress-detail")).toBe(message);
    if (message) expect(await o.page.$eval("#progress-detail", (d) => d.classList.contains("bad"))).toBe(error);
    expect(await o.page.$eval("#play", (b) => b.classList.contains("pulse"))).toBe(pulse);
    if (link.world !== 9) {
      expect(await o.page.$eval(".world.selected", (b) => (b as HTMLElement).dataset.world)).toBe(String(link.world));
      expect(await o.page.evaluate(() => localStorage.getItem("launcher-selected-world"))).toBe(String(link.world));
    }
    await o.page.context().close();
  });

  it("a deep-link event brings the home view back and selects the world", async () => {
    const answers = baseAnswers();
    answers.load_profiles = [{ value: [profile("a", "ann")] }];
    const o = await open(harness, { answers });
    await o.page.waitForSelector(".world.selected");
    await o.page.click("#nav-news");
    await o.page.waitForSelector("#home[hidden]", { state: "attached" });
    await o.emit("deep-link", { action: "play", world: 2 });
    await o.page.waitForSelector("#home:not([hidden])");
    expect(await o.page.$eval(".world.selected", (b) => (b as HTMLElement).dataset.world)).toBe("2");
    expect(await o.page.$eval(".window", (w) => w.classList.contains("on-settings"))).toBe(false);
    await o.page.context().close();
  });

  it("asks before loading a world into an open game, and launches only when confirmed", async () => {
    const answers = baseAnswers();
    answers.load_profiles = [{ value: [profile("a", "ann")] }];
    answers.game_running = [{ value: true }];
    answers.launch_game = [{ value: null }, { error: "the client could not start" }];
    const o = await open(harness, { answers, storage: { "launcher-selected-world": "1" } });
    await o.page.waitForSelector("#play:not([disabled])");
    await o.page.click("#play");
    await o.page.waitForSelector("#ask[open]");
    expect(await o.text("#ask-text")).toBe(
      "The game is already open. Load World 1 in it? Anyone logged in there is logged out.",
    );
    expect(await o.text("#ask-yes")).toBe("Load");
    await o.page.click("#ask-no");
    await o.page.waitForSelector("#ask:not([open])", { state: "attached" });
    expect(await o.calls("launch_game")).toEqual([]);

    await o.page.click("#play");
    await o.page.waitForSelector("#ask[open]");
    await o.page.keyboard.press("Escape");
    await o.page.waitForSelector("#ask:not([open])", { state: "attached" });
    expect(await o.calls("launch_game")).toEqual([]);

    await o.page.click("#play");
    await o.page.click("#ask-yes");
    await waitText(o, "#progress-detail", "World 1: logging in as ann.");
    const [launch] = await o.calls("launch_game");
    expect(launch.args.request).toEqual({
      world: { host: "127.0.0.1", port: 43595, members: false, botting: false, socketURL: null, websiteURL: null, channel: "live" },
      profile: profile("a", "ann"),
      password: null,
      client: "veyra",
    });

    await o.page.click("#play");
    await o.page.click("#ask-yes");
    await waitText(o, "#progress-detail", "Unable to launch: the client could not start");
    await o.page.context().close();
  });

  it("sends a profile without a saved password through the gate first, then launches", async () => {
    const answers = baseAnswers();
    answers.load_profiles = [{ value: [profile("a", "ann", false)] }, { value: [profile("a", "ann")] }];
    const o = await open(harness, { answers, storage: { "launcher-selected-world": "1" } });
    await o.page.waitForSelector("#play:not([disabled])");
    await o.page.dblclick('.world[data-world="1"]');
    await o.page.waitForSelector("#login-gate:not([hidden])");
    expect(await o.text("#gate-lead")).toBe("Log in again as ann to play.");
    expect(await o.page.$eval("#gate-user", (i) => (i as HTMLInputElement).value)).toBe("ann");
    expect(await o.page.evaluate(() => document.activeElement?.id)).toBe("gate-pass");
    await o.page.fill("#gate-pass", "pw");
    await o.page.click("#gate-continue");
    await waitText(o, "#progress-detail", "World 1: logging in as ann.");
    expect((await o.calls("save_profile"))[0].args.profile).toMatchObject({ id: "a", username: "ann" });
    await o.page.context().close();
  });
});

describe("world list", () => {
  it("shows an unreachable list with the configured address, and an empty answer as loading", async () => {
    const answers = baseAnswers();
    answers.fetch_worlds = [{ error: "worlds API unreachable: refused" }];
    const o = await open(harness, { answers });
    await waitText(o, "#world-list", "The world list is unreachable.");
    expect(await o.text("#world-list small")).toBe(config.worldsUrl);
    expect(await o.text("#server-state")).toBe("Unreachable");
    expect(await o.text("#players-online")).toBe("–");
    expect(await o.page.$eval("#play", (b) => b.getAttribute("data-tip"))).toBe("Pick a world");
    await o.page.context().close();

    const empty = baseAnswers();
    empty.fetch_worlds = [{ value: [] }];
    const e = await open(harness, { answers: empty });
    await e.page.waitForFunction(() => (window as any).__calls.some((c: any) => c.name === "update_client"));
    expect(await e.text("#world-list")).toBe("Loading worlds…");
    expect(await e.text("#server-state")).toBe("…");
    await e.page.context().close();
  });

  it("keeps the last list through a failed periodic refresh, and drops a stale answer", async () => {
    const answers = baseAnswers();
    answers.load_profiles = [{ value: [profile("a", "ann")] }];
    answers.fetch_worlds = [
      { value: [world(1), world(2)] },
      { error: "worlds API answered 502" },
      { hold: "slow" },
      { value: [world(1), world(4, { name: "Fresh" })] },
    ];
    const o = await open(harness, { answers, storage: { "launcher-selected-world": "2" } }, { clock: true });
    await o.page.waitForSelector('.world.selected[data-world="2"]');
    await o.page.clock.runFor(30000);
    await waitText(o, "#world-list", "The world list is unreachable.");
    expect(await o.text("#players-online")).toBe("200");
    expect(await o.text("#server-state")).toBe("Unreachable");
    expect(await o.page.$eval("#play", (b) => b.getAttribute("data-tip"))).toBe("Play on World 2");
    // The failed refresh probed the kept worlds again.
    expect((await o.calls("ping_world")).length).toBe(4);

    await o.page.clock.runFor(30000); // held
    await o.page.clock.runFor(30000); // answers at once
    await waitText(o, "#world-list", "Fresh");
    await o.settle("slow", [world(9, { name: "Stale" })]);
    await nextTurn(o.page);
    expect(await o.text("#world-list")).toContain("Fresh");
    expect(await o.text("#world-list")).not.toContain("Stale");
    await o.page.context().close();
  });

  it("hides beta worlds but counts them, and shows names literally", async () => {
    const answers = baseAnswers();
    answers.fetch_worlds = [{ value: [world(1, { name: "<b>&amp;</b>", country: "XYZ" }), world(2, { channel: "beta", online: false, players: 5 })] }];
    const o = await open(harness, { answers });
    await o.page.waitForSelector(".world");
    expect(await o.page.$$eval(".world", (rows) => rows.length)).toBe(1);
    expect(await o.text(".world-name")).toContain("<b>&amp;</b>");
    // The tooltip carries the whole name, which tags can cut, then the country.
    expect(await o.page.$eval(".world", (b) => b.getAttribute("data-tip"))).toBe("<b>&amp;</b> (XYZ)");
    expect(await o.text("#server-state")).toBe("Partly online");
    await o.page.context().close();
  });
});

describe("at rest", () => {
  it("a refresh that finds the same worlds, status and minute leaves the page untouched", async () => {
    const o = await open(harness, { answers: baseAnswers(), storage: { "launcher-skipped-login": "1" } }, { clock: true });
    await o.page.waitForFunction(() => (window as any).__calls.some((c: { name: string }) => c.name === "check_launcher_update"));
    await waitText(o, ".world .ping", "42 ms");
    // The clock shows this minute from its next turn on; the refresh below comes within it.
    await o.page.clock.setSystemTime(new Date("2026-06-14T12:00:00Z"));
    await o.page.clock.runFor(15000);
    await waitText(o, "#clock", "12:00 (UTC)");
    const pingsBefore = (await o.calls("ping_world")).length;
    await o.page.evaluate(() => {
      const changed: string[] = [];
      const observer = new MutationObserver((records) =>
        records.forEach((r) => changed.push(`${(r.target as Element).id || r.target.nodeName} ${r.type}`)),
      );
      for (const selector of ["#world-list", "#clock", ".server-widget", "#play", "#repair"]) {
        observer.observe(document.querySelector(selector)!, { subtree: true, childList: true, characterData: true, attributes: true });
      }
      (window as any).__changed = changed;
    });
    await o.page.clock.runFor(30000);
    await o.page.waitForFunction((n) => (window as any).__calls.filter((c: { name: string }) => c.name === "ping_world").length > n, pingsBefore);
    await o.page.waitForFunction(() => (window as any).__calls.filter((c: { name: string }) => c.name === "fetch_status").length >= 2);
    expect((await o.calls("fetch_worlds")).length).toBe(2);
    expect(await o.page.evaluate(() => (window as any).__changed)).toEqual([]);
    expect(o.errors).toEqual([]);
    await o.page.context().close();
  });
});

describe("scene and music", () => {
  it("draws the veil and the tint once into a still picture, with no colour blend left to redo", async () => {
    const o = await open(harness, { answers: baseAnswers() });
    await o.page.waitForSelector(".scene.baked img.scene-still");
    const scene = await o.page.evaluate(() => {
      const element = document.querySelector(".scene") as HTMLElement;
      const still = element.querySelector("img.scene-still") as HTMLImageElement;
      const canvas = document.createElement("canvas");
      canvas.width = still.naturalWidth;
      canvas.height = still.naturalHeight;
      canvas.getContext("2d")!.drawImage(still, 0, 0);
      const pixel = (y: number) => Array.from(canvas.getContext("2d")!.getImageData(canvas.width >> 1, y, 1, 1).data);
      const blended = [...document.querySelectorAll(".window *")].flatMap((e) =>
        [null, "::before", "::after"].filter((p) => {
          const style = getComputedStyle(e, p);
          return style.display !== "none" && style.mixBlendMode !== "normal";
        }),
      );
      return {
        size: [canvas.width, canvas.height],
        box: [element.clientWidth, element.clientHeight],
        blended: blended.length,
        bottom: pixel(canvas.height - 2),
      };
    });
    expect(scene.size).toEqual(scene.box);
    expect(scene.blended).toBe(0);
    // Low in the box the shade is nearly opaque navy: the veil is in the picture.
    const [r, g, b, a] = scene.bottom;
    expect(a).toBe(255);
    expect(b).toBeGreaterThan(r + 20);
    expect(r + g + b).toBeLessThan(200);
    await o.page.context().close();
  });

  it("keeps the fire still under reduced motion and remembers muting", async () => {
    const o = await open(harness, { answers: baseAnswers(), storage: { "launcher-music-muted": "1" } }, { reducedMotion: true });
    expect(await o.page.$eval("#win-music", (b) => b.getAttribute("data-tip"))).toBe("Play music");
    await o.page.click("#gate-skip");
    // The player is the page's own: its element shows itself at its first play request.
    await o.page.evaluate(() => {
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        (window as any).__tune = this;
        return play.apply(this);
      };
    });
    await o.page.click("#win-music");
    expect(await o.page.$eval("#win-music", (b) => b.getAttribute("data-tip"))).toBe("Mute music");
    expect(await o.page.evaluate(() => localStorage.getItem("launcher-music-muted"))).toBe("0");
    // Unmuted, the tune plays on from its media source, in a loop at low volume.
    await o.page.waitForFunction(() => {
      const audio = (window as any).__tune as HTMLAudioElement | undefined;
      return audio && !audio.paused && audio.currentTime > 0;
    });
    const tune = await o.page.evaluate(() => {
      const audio = (window as any).__tune as HTMLAudioElement;
      return { loop: audio.loop, volume: audio.volume, source: audio.src.startsWith("blob:"), length: Math.round(audio.duration) };
    });
    // The whole tune is in the source: the player knows its length.
    expect(tune).toEqual({ loop: true, volume: 0.3, source: true, length: 154 });
    await o.page.click("#win-music");
    expect(await o.page.evaluate(() => ((window as any).__tune as HTMLAudioElement).paused)).toBe(true);
    await o.page.context().close();
  });
});

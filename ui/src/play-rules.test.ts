import { describe, expect, it } from "vitest";
import type { ProfileSummary, WorldEntry } from "./api";
import {
  accountIndex,
  characterOptionText,
  clockText,
  gameClientFromStorage,
  launchRequest,
  launchedText,
  playButton,
  statusAfterGameClosed,
} from "./play-rules";

const world = (change: Partial<WorldEntry> = {}): WorldEntry => ({
  id: 1,
  name: "Harbour",
  online: true,
  players: 3,
  country: "DEU",
  members: true,
  botting: false,
  maintenance: false,
  channel: "live",
  host: "h.example",
  port: 443,
  socketURL: "wss://h.example/",
  websiteURL: null,
  ...change,
});

describe("playButton", () => {
  it.each([
    ["no world", undefined, false, [true, "Play", "Pick a world", false]],
    ["a playable world", world(), false, [false, "Play", "Play on Harbour", false]],
    ["an offline world", world({ online: false }), false, [true, "Play", "Play on Harbour", false]],
    ["a world in maintenance", world({ maintenance: true }), false, [true, "Play", "Harbour is under maintenance", false]],
    ["an update running", world(), true, [true, "Updating…", "Play on Harbour", true]],
    ["an update and no world", undefined, true, [true, "Updating…", "Pick a world", true]],
  ] as const)("%s", (_, w, updating, [disabled, text, title, repairDisabled]) => {
    expect(playButton(w, updating)).toEqual({ disabled, text, title, repairDisabled });
  });
});

const profile = (id: string): ProfileSummary => ({ id, label: id, username: id, script: null, args: null, hasPassword: true });

describe("accountIndex", () => {
  const profiles = [profile("a"), profile("b")];
  it.each([
    ["the stored id", profiles, "b", 1],
    ["no stored id", profiles, null, 0],
    ["a removed profile's id", profiles, "gone", 0],
    ["no account chosen", profiles, "__none", -1],
    ["an empty list", [], "a", -1],
    ["an empty list and nothing stored", [], null, -1],
  ])("%s", (_, list, wanted, expected) => {
    expect(accountIndex(list, wanted)).toBe(expected);
  });
});

describe("clockText", () => {
  it.each([
    ["2026-12-13T07:04:59Z", "07:04 (UTC)"],
    ["2026-12-13T09:05:00Z", "09:05 (UTC)"],
    ["2026-12-13T23:59:59Z", "23:59 (UTC)"],
    ["2026-12-13T00:00:00Z", "00:00 (UTC)"],
  ])("%s reads %s", (at, text) => {
    expect(clockText(new Date(at))).toBe(text);
  });
});

describe("the launch", () => {
  it("sends the world's own fields, the no-account profile and no password", () => {
    expect(launchRequest(world({ channel: "" }), null, "veyra")).toEqual({
      world: { host: "h.example", port: 443, members: true, botting: false, socketURL: "wss://h.example/", websiteURL: null, channel: "live" },
      profile: { id: "", label: "", username: "", script: null, args: null },
      password: null,
      client: "veyra",
    });
    expect(Object.keys(launchRequest(world(), null, "classic").world)).toEqual([
      "host", "port", "members", "botting", "socketURL", "websiteURL", "channel",
    ]);
  });

  it("keeps a profile summary as it is", () => {
    const p = profile("ann");
    expect(launchRequest(world({ channel: "beta" }), p, "classic")).toMatchObject({ profile: p, client: "classic", world: { channel: "beta" } });
  });

  it.each([
    ["ann", "Harbour: logging in as ann."],
    ["", "Harbour: log in in the game window."],
  ])("user %j is told %j", (user, text) => {
    expect(launchedText(world(), user)).toBe(text);
  });

  it.each([
    ["classic", "classic"],
    ["veyra", "veyra"],
    [null, "veyra"],
    ["Classic", "veyra"],
  ])("stored client %j selects %j", (stored, client) => {
    expect(gameClientFromStorage(stored)).toBe(client);
  });
});

describe("characterOptionText", () => {
  // One pixel per UTF-16 unit: a character outside the basic plane is two wide.
  const width = (text: string) => text.length;
  const captain = "Captain of the Northern Harbour";
  it.each([
    ["a short label", "ann", true, 30, "ann"],
    ["a short label without a password", "bob", false, 30, "bob (log in again)"],
    ["no room given", captain, false, undefined, `${captain} (log in again)`],
    ["a label that just fits with its hint", "Captain of the", false, 29, "Captain of the (log in again)"],
    ["a long label without a password", captain, false, 30, "Captain of the… (log in again)"],
    ["a cut that ends in a blank", captain, false, 24, "Captain… (log in again)"],
    ["a long label with a password", captain, true, 10, "Captain o…"],
    ["less room than the hint", captain, false, 5, "… (log in again)"],
    ["characters outside the basic plane", "Drake🐉🐉🐉", true, 8, "Drake🐉…"],
    ["one such character too wide", "🐉🐉", false, 17, "… (log in again)"],
  ])("%s", (_, label, hasPassword, room, text) => {
    expect(characterOptionText({ label, hasPassword }, room, width)).toBe(text);
  });

  it("keeps the hint whole and fits the room for every room", () => {
    for (let room = 16; room <= 50; room++) {
      const text = characterOptionText({ label: captain, hasPassword: false }, room, width);
      expect(text.endsWith(" (log in again)")).toBe(true);
      expect(text.length).toBeLessThanOrEqual(room);
    }
  });
});

describe("the status line when the game window closes", () => {
  // A line about the window (a launch into it, a world switch in it) goes with it; any other line,
  // and an error about something else, stays until it is replaced.
  it.each([
    ["launched with an account", { text: launchedText(world(), "ann"), error: false, aboutGame: true }, null],
    ["launched without one", { text: launchedText(world(), ""), error: false, aboutGame: true }, null],
    ["a failed world switch", { text: "Unable to switch worlds: the game is not ready", error: true, aboutGame: true }, null],
    ["a failed launch", { text: "Unable to launch: no client", error: true }, "Unable to launch: no client"],
    ["settings saved", { text: "Settings saved.", error: false }, "Settings saved."],
    ["no line", null, null],
  ] as const)("%s", (_, message, kept) => {
    expect(statusAfterGameClosed(message)?.text ?? null).toBe(kept);
  });
});

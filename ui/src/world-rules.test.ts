import { describe, expect, it } from "vitest";
import type { WorldEntry } from "./api";
import {
  countryName,
  focusHeir,
  rowFigures,
  rowName,
  rowTooltip,
  selectedWorld,
  serverWidget,
  settledWorldId,
  visibleWorlds,
  worldName,
  worldTags,
} from "./world-rules";

function world(id: number, change: Partial<WorldEntry> = {}): WorldEntry {
  return {
    id,
    name: `W${id}`,
    online: true,
    players: 10,
    country: null,
    members: false,
    botting: false,
    maintenance: false,
    channel: "live",
    host: "127.0.0.1",
    port: 43594,
    socketURL: null,
    websiteURL: null,
    ...change,
  };
}

describe("rowFigures", () => {
  it.each([
    ["offline in maintenance", { online: false, maintenance: true }, 20, ["offline", "offline", "warn"]],
    ["offline", { online: false }, 20, ["offline", "offline", "bad"]],
    ["online in maintenance", { maintenance: true }, 20, ["maintenance", "—", "warn"]],
    ["never measured", {}, undefined, ["10 online", "…", "good"]],
    ["failed probe", {}, null, ["10 online", "—", "bad"]],
    ["exactly 150 ms", {}, 150, ["10 online", "150 ms", "good"]],
    ["150.4 ms", {}, 150.4, ["10 online", "150 ms", "warn"]],
    ["150.5 ms", {}, 150.5, ["10 online", "151 ms", "warn"]],
    ["12.49 ms", {}, 12.49, ["10 online", "12 ms", "good"]],
    ["0 ms", { players: 0 }, 0, ["0 online", "0 ms", "good"]],
  ] as const)("%s", (_, change, ping, [population, latency, tone]) => {
    expect(rowFigures(world(1, change), ping)).toEqual({ population, latency, tone });
  });
});

describe("worldTags and names", () => {
  it.each([
    [{}, ["F2P"]],
    [{ members: true }, ["P2P"]],
    [{ members: true, botting: true }, ["P2P", "Bots"]],
    [{ botting: true, channel: "beta" }, ["F2P", "Bots", "Beta"]],
  ])("%j is tagged %j", (change, texts) => {
    expect(worldTags(world(1, change)).map((tag) => tag.text)).toEqual(texts);
  });

  it("names an unnamed world by its id and turns country codes into names", () => {
    expect(worldName(world(7, { name: "" }))).toBe("World 7");
    expect(countryName("GBR")).toBe("United Kingdom");
    expect(countryName("BRA")).toBe("BRA");
    expect(countryName(null)).toBe("");
  });
});

describe("rowName", () => {
  it.each<[string, Partial<WorldEntry>, number | null | undefined, string]>([
    ["a free world with its latency", { name: "Harbour", players: 812 }, 3.2, "Harbour, F2P, 812 online, 3 ms"],
    ["a members' world with bots, its probe failed", { name: "Lighthouse", members: true, botting: true, players: 240 }, null, "Lighthouse, P2P, Bots, 240 online, no latency reading"],
    ["a beta world not measured yet", { name: "Beta Harbour", channel: "beta", players: 3 }, undefined, "Beta Harbour, F2P, Beta, 3 online, measuring latency"],
    ["an offline world says so once", { name: "Saltmarsh", online: false }, 40, "Saltmarsh, F2P, offline"],
    ["a world in maintenance has no latency to say", { name: "Saltmarsh", maintenance: true }, 40, "Saltmarsh, F2P, maintenance"],
    ["a world without a name", { name: "", players: 5 }, 150, "World 7, F2P, 5 online, 150 ms"],
  ])("%s", (_, change, ping, expected) => {
    const entry = world(7, change);
    expect(rowName(entry, rowFigures(entry, ping))).toBe(expected);
  });
});

describe("rowTooltip", () => {
  // The tag-crowded row cuts the name: the tooltip carries it whole, then the country.
  it.each([
    ["a listed country", { name: "Lighthouse Beta Server", country: "DEU" }, "Lighthouse Beta Server (Germany)"],
    ["a code outside the table", { name: "Tidewater", country: "BRA" }, "Tidewater (BRA)"],
    ["no country", { name: "Tidewater", country: null }, "Tidewater"],
    ["an unnamed world", { name: "", country: "GBR" }, "World 7 (United Kingdom)"],
    ["markup in the name, escaped where it is written", { name: "<b>&</b>", country: null }, "<b>&</b>"],
  ] as const)("%s", (_, change, expected) => {
    expect(rowTooltip(world(7, change))).toBe(expected);
  });
});

describe("settledWorldId", () => {
  const list = [
    world(1, { botting: true }),
    world(2, { maintenance: true }),
    world(3, { online: false }),
    world(4),
    world(5),
  ];
  it.each([
    ["keeps a playable pick", 5, 5],
    ["keeps a playable pick with bots", 1, 1],
    ["moves off a world in maintenance to the first without bots", 2, 4],
    ["moves off an offline world", 3, 4],
    ["picks for a stored id that is not listed", 99, 4],
    ["picks when nothing was chosen", null, 4],
  ])("%s", (_, selected, expected) => {
    expect(settledWorldId(list, selected)).toBe(expected);
  });

  it("falls back to a bot world, and to none", () => {
    expect(settledWorldId([world(1, { botting: true }), world(2, { online: false })], null)).toBe(1);
    expect(settledWorldId([world(2, { online: false })], 2)).toBeNull();
    expect(settledWorldId([], 2)).toBeNull();
  });

  it("hides beta worlds unless the beta is on", () => {
    const worlds = [world(1), world(2, { channel: "beta" })];
    expect(visibleWorlds(worlds, false).map((w) => w.id)).toEqual([1]);
    expect(visibleWorlds(worlds, true).map((w) => w.id)).toEqual([1, 2]);
  });

  it.each<[string, boolean, number | null, number | undefined]>([
    ["a shown world", false, 1, 1],
    ["a hidden beta world is nobody's choice", false, 2, undefined],
    ["the beta world once the beta is on", true, 2, 2],
    ["an id not in the list", true, 9, undefined],
    ["no choice", true, null, undefined],
  ])("the chosen world: %s", (_, beta, id, expected) => {
    expect(selectedWorld([world(1), world(2, { channel: "beta" })], beta, id)?.id).toBe(expected);
  });
});

describe("serverWidget", () => {
  it.each([
    ["an error", [world(1)], "down", ["10", "Unreachable", "bad"]],
    ["no worlds", [], null, ["–", "…", null]],
    ["every world offline", [world(1, { online: false })], null, ["0", "Offline", "bad"]],
    ["every online world resting", [world(1, { maintenance: true }), world(2, { online: false })], null, ["10", "Maintenance", "warn"]],
    ["one of two resting", [world(1, { maintenance: true }), world(2)], null, ["20", "Partly in maintenance", "warn"]],
    ["all online", [world(1), world(2, { players: 5 })], null, ["15", "Online", "good"]],
    ["one of two offline", [world(1), world(2, { online: false, players: 7 })], null, ["10", "Partly online", "good"]],
    ["an offline beta world", [world(1), world(2, { channel: "beta", online: false })], null, ["10", "Partly online", "good"]],
    ["offline and resting", [world(1, { online: false, maintenance: true }), world(2)], null, ["10", "Partly online", "good"]],
  ] as const)("%s", (_, worlds, error, [players, text, tone]) => {
    expect(serverWidget([...worlds], error)).toEqual({ players, state: text, tone });
  });
});

describe("the row that takes the focus from a row that went", () => {
  const before = ["1", "2", "3", "4", "5"];
  it.each([
    ["the next row moves up into its place", "3", ["1", "2", "4", "5"], "4"],
    ["the last row gives it to the one before", "5", ["1", "2", "3", "4"], "4"],
    ["the first row gives it to the one after", "1", ["2", "3", "4", "5"], "2"],
    ["the nearer row wins over the one after", "3", ["1", "2", "5"], "2"],
    ["rows that cannot take it are passed over", "2", ["5"], "5"],
    ["at equal distance the row after", "3", ["1", "5"], "5"],
    ["no row left: none (the list)", "3", [], null],
    ["a row that was not in the list: none", "9", ["1", "2"], null],
    // It just lost the focus: a redraw gives it back only to the same element (dom.ts).
    ["the focused row itself never inherits", "3", ["3"], null],
  ])("%s", (_, focused, canTake, heir) => {
    expect(focusHeir(before, focused, (key) => canTake.includes(key))).toBe(heir);
  });

  it("rows new to the list never inherit: only the order before counts", () => {
    expect(focusHeir(["1", "2", "3"], "2", (key) => key === "7" || key === "1")).toBe("1");
  });
});

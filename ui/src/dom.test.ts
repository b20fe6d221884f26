import { describe, expect, it } from "vitest";
import { escapeHtml, placeShift, rowsPass, siteAddress, tipPlace, tooltipAttribute } from "./dom";
import { TOOLTIP_BREAK } from "./format";

describe("escapeHtml", () => {
  it.each([
    [null, ""],
    [undefined, ""],
    [5, "5"],
    ["plain text", "plain text"],
    [`<a href="x">Tom & 'Jerry'</a>`, "&#60;a href=&#34;x&#34;&#62;Tom &#38; &#39;Jerry&#39;&#60;/a&#62;"],
    ["&&<<>>", "&#38;&#38;&#60;&#60;&#62;&#62;"],
    ["&#38;", "&#38;#38;"],
    ["ünïcödé – …", "ünïcödé – …"],
  ])("%j gives %j", (value, expected) => {
    expect(escapeHtml(value)).toBe(expected);
  });
});

describe("siteAddress", () => {
  it.each([
    [null, "/hiscores", "http://127.0.0.1:3000/hiscores"],
    ["", "/hiscores", "http://127.0.0.1:3000/hiscores"],
    ["https://vessmark.example", "", "https://vessmark.example"],
    ["https://vessmark.example/", "/account", "https://vessmark.example/account"],
    ["https://vessmark.example//", "/register", "https://vessmark.example/register"],
    ["https://vessmark.example/base/", "/news/12", "https://vessmark.example/base/news/12"],
  ])("site %j and path %j give %j", (site, path, expected) => {
    expect(siteAddress(site, path)).toBe(expected);
  });
});

describe("rowsPass", () => {
  // Rows as letters: "c" drawn and current, "x" drawn but changed, "n" new.
  const rows = (text: string) => [...text].map((kind) => ({ drawn: kind !== "n", current: kind === "c" }));
  it.each([
    ["nothing to write", "ccc", 2, { write: [], shown: 3, pending: 0 }],
    ["a new list, a budget at a time", "nnnnn", 2, { write: [0, 1], shown: 2, pending: 3 }],
    ["the list grows below the drawn rows", "ccnnn", 2, { write: [2, 3], shown: 4, pending: 1 }],
    ["changed rows, a budget at a time from the top", "xxxxc", 2, { write: [0, 1], shown: 5, pending: 2 }],
    ["changed and new rows share the budget", "cxnnn", 2, { write: [1, 2], shown: 3, pending: 2 }],
    ["changed rows take the budget before new rows below them", "xxcnn", 2, { write: [0, 1], shown: 3, pending: 2 }],
    ["a new row above a drawn row comes whatever the budget", "xnnc", 1, { write: [0, 1, 2], shown: 4, pending: 0 }],
    ["and the changed rows below it wait", "nnxcx", 1, { write: [0, 1], shown: 5, pending: 2 }],
    ["no budget left: rows wait", "xn", 0, { write: [], shown: 1, pending: 2 }],
    ["an empty list", "", 50, { write: [], shown: 0, pending: 0 }],
  ])("%s", (_, text, budget, expected) => {
    expect(rowsPass(rows(text), budget)).toEqual(expected);
  });
});

describe("placeShift", () => {
  // Rows as letters with where they stand, before and after the redraw; a row missing after went.
  const places = (text: string) => text.split(" ").filter(Boolean).map((pair) => ({ row: pair[0], top: Number(pair.slice(2)) }));
  it.each<[string, string | null, string, string, string | null, number]>([
    ["the focused row keeps its place when rows above it go", "f:120", "e:60 f:120 g:180", "f:-3480 g:-3420", null, -3600],
    ["and when rows come above it", "f:120", "e:60 f:120", "e:660 f:720", null, 600],
    ["the focused row holds the place before the rows in view", "f:120", "e:60 f:120", "e:0 f:240", null, 120],
    ["a focused row that went hands its place to its heir", "f:120", "e:60 f:120 g:180", "e:-60 g:-3500", "g", -3620],
    ["with neither the focused row nor its heir, the rows in view hold it", "f:120", "e:60 f:120", "e:-200", null, -260],
    ["without focus, the first row in view holds the place", null, "e:-20 f:40 g:100", "e:500 f:560 g:620", null, 520],
    ["a row in view that went passes the place to the next that stays", null, "e:-20 f:40 g:100", "g:30", null, -70],
    ["nothing moved: no shift", "f:120", "e:60 f:120", "e:60 f:120", null, 0],
    ["no row stays: no shift", null, "e:0 f:60", "x:10", null, 0],
    ["an empty list: no shift", null, "", "", null, 0],
  ])("%s", (_, focused, inView, after, heir, shift) => {
    const now = new Map(places(after).map(({ row, top }) => [row, top]));
    const held = { focused: focused === null ? null : places(focused)[0], inView: places(inView) };
    expect(placeShift(held, (row) => now.get(row) ?? null, heir)).toBe(shift);
  });
});

describe("tooltipAttribute", () => {
  const name = `Harbourwatch${"abcdefghij".repeat(15)}`;
  it.each([
    ["no tooltip for an empty text", "", true, ""],
    ["a short text as it is, escaped, and the same text for the reader", `Tom & "Jerry"`, true, ` data-tip="Tom &#38; &#34;Jerry&#34;" aria-description="Tom &#38; &#34;Jerry&#34;"`],
    [
      "a long world name broken every 40 characters, as every tooltip is",
      `${name} (Germany)`,
      true,
      ` data-tip="${name.match(/.{1,40}/g)!.join(TOOLTIP_BREAK)} (Germany)" aria-description="${name} (Germany)"`,
    ],
    ["the name of an element without text of its own", "Next choice for Tom & Jerry", false, ` data-tip="Next choice for Tom &#38; Jerry" aria-label="Next choice for Tom &#38; Jerry"`],
    ["no name for an empty text", "", false, ""],
  ])("%s", (_, text, ownText, expected) => {
    expect(tooltipAttribute(text, ownText)).toBe(expected);
  });
});

// Every tooltip the pages set from a text goes through setTooltip or tooltipAttribute, which break
// it so that it wraps within the window and give the reader its text; only fixed markup may carry a
// tooltip of its own. No page sets a `title`: the web view would show it as a second tooltip.
describe("the pages' tooltips", () => {
  const sources = import.meta.glob<string>(["./*.ts", "!./*.test.ts", "!./dom.ts"], { query: "?raw", import: "default", eager: true });
  it.each(Object.keys(sources))("%s sets none but through the one breaking", (path) => {
    const set = sources[path].split("\n").filter((line) => /\.title\s*=[^=]|setAttribute\(\s*["'](title|data-tip)|\btitle="|data-tip="\$\{|dataset\.tip\s*=[^=]/.test(line));
    expect(set).toEqual([]);
  });
});

describe("tipPlace", () => {
  const view = { width: 1120, height: 700 };
  const control = (left: number, top: number, width = 40, height = 30) => ({ left, top, width, bottom: top + height });
  it.each([
    ["centred below the control", control(500, 100), { width: 100, height: 24 }, { left: 470, top: 136 }],
    ["kept off the left edge", control(0, 100), { width: 100, height: 24 }, { left: 4, top: 136 }],
    ["kept off the right edge", control(1100, 10, 20), { width: 300, height: 24 }, { left: 816, top: 46 }],
    ["above a control at the bottom of the window", control(500, 650), { width: 100, height: 24 }, { left: 470, top: 620 }],
    ["a tip as wide as the window, inside it", control(500, 100), { width: 1112, height: 60 }, { left: 4, top: 136 }],
    ["a tip taller than the room on either side, below and inside", control(500, 300, 40, 100), { width: 100, height: 500 }, { left: 470, top: 196 }],
  ])("%s", (_, at, tip, expected) => {
    expect(tipPlace(at, tip, view)).toEqual(expected);
  });
});

import { describe, expect, it } from "vitest";
import { escapeHtml, placeShift, rowsPass, siteAddress } from "./dom";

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

import { describe, expect, it } from "vitest";

import { type ControlPlace, focusHeir, tabWrap } from "./focus-rules";

// A control's identity is "kind=row" (its kind the name before "="), as the data attributes of the
// settings page's buttons say which row they act on.
const place = (path: string, index: number): ControlPlace => {
  const parts = path.split(" > ");
  return { path: parts, index, kind: parts[parts.length - 1].split("=")[0] };
};

// The plugin and account rows of the settings page: a row keyed by plugin or account, its buttons
// keyed by their action, the whole in the page's scroll wrapper.
const rows = (...stops: string[]) => stops.map((path, index) => place(path, index));
const inScroll = (...stops: string[]) => rows(...stops.map((stop) => `#scroll > ${stop}`));

// Two saved accounts between the plugins and the folders, as the settings page lists them.
const accounts = inScroll(
  "top=1",
  "plugin=xp > remove=xp",
  "account=ann > script=ann",
  "account=ann > args=ann",
  "account=ann > forget=ann",
  "account=bob > script=bob",
  "account=bob > args=bob",
  "account=bob > forget=bob",
  "folder=logs",
);
const without = (gone: string) => accounts.filter((stop) => !stop.path.includes(gone)).map((stop, index) => ({ ...stop, index }));

describe("focusHeir", () => {
  it.each<[string, ControlPlace, ControlPlace[], ControlPlace[], number]>([
    [
      "the same control in the new markup",
      place("row=xp > remove=xp", 2),
      rows("row=loot > install=loot", "row=notes > key=plugin:notes > step=1", "row=xp > remove=xp"),
      rows("row=loot > install=loot", "row=notes > key=plugin:notes > step=1", "row=xp > remove=xp"),
      2,
    ],
    [
      "the same control after the rows before it changed",
      place("row=xp > remove=xp", 3),
      rows("row=a > install=a", "row=b > install=b", "row=c > install=c", "row=xp > remove=xp"),
      rows("row=xp > remove=xp", "row=xp > key=plugin:xp > step=-1"),
      0,
    ],
    [
      "an Install that became Remove: the first control of its row",
      place("row=loot > install=loot", 0),
      rows("row=loot > install=loot", "row=notes > key=plugin:notes > step=-1"),
      rows("row=loot > remove=loot", "row=loot > key=plugin:loot > step=-1", "row=notes > key=plugin:notes > step=-1"),
      0,
    ],
    [
      "a step arrow of a switch that went: the row's first control",
      place("row=xp > key=plugin:xp > step=1", 4),
      rows("row=loot > install=loot", "row=x > a=x", "row=y > a=y", "row=xp > remove=xp", "row=xp > key=plugin:xp > step=1"),
      rows("row=loot > install=loot", "row=xp > install=xp"),
      1,
    ],
    [
      "the innermost part around a row that went that still has a control",
      place("section=plugins > row=xp > remove=xp", 1),
      rows("section=accounts > row=ann > forget=ann", "section=plugins > row=xp > remove=xp", "section=plugins > row=loot > install=loot"),
      rows("section=accounts > row=ann > forget=ann", "section=plugins > row=loot > install=loot"),
      1,
    ],
    [
      "the first account forgotten: the next account's Forget, not the wrapper's first control",
      accounts[4],
      accounts,
      without("account=ann"),
      4,
    ],
    [
      "the last account forgotten of two: the Forget before it",
      accounts[7],
      accounts,
      without("account=bob"),
      4,
    ],
    [
      "an account's field whose row went: the same field of the next account",
      accounts[3],
      accounts,
      without("account=ann"),
      3,
    ],
    [
      "the only account forgotten: the nearest control after it",
      place("#scroll > account=ann > forget=ann", 4),
      inScroll("top=1", "plugin=xp > remove=xp", "account=ann > script=ann", "account=ann > args=ann", "account=ann > forget=ann", "folder=logs"),
      inScroll("top=1", "plugin=xp > remove=xp", "folder=logs"),
      2,
    ],
    [
      "the last control of a region whose row went: the nearest before it",
      place("#scroll > account=ann > forget=ann", 3),
      inScroll("top=1", "plugin=xp > remove=xp", "account=ann > script=ann", "account=ann > forget=ann"),
      inScroll("top=1", "plugin=xp > remove=xp"),
      1,
    ],
    [
      "a row that went among rows all new: the first control of the part around it",
      place("#scroll > row=ann > forget=ann", 1),
      inScroll("row=zed > forget=zed", "row=ann > forget=ann"),
      inScroll("row=bob > forget=bob", "row=cy > forget=cy"),
      0,
    ],
    [
      "a row that went, with nothing around it still there: the control that moved up into its place",
      place("row=ann > forget=ann", 2),
      rows("row=zed > script=zed", "row=zed > forget=zed", "row=ann > forget=ann", "row=ann > script=ann"),
      rows("row=bob > script=bob", "row=bob > forget=bob", "folder=logs", "folder=shots"),
      2,
    ],
    [
      "the last row that went, with nothing around it still there: the last control before it",
      place("row=bob > forget=bob", 6),
      rows("row=x > a=x", "row=x > b=x", "row=y > a=y", "row=y > b=y", "row=z > a=z", "row=z > b=z", "row=bob > forget=bob"),
      rows("row=ann > script=ann", "row=ann > forget=ann"),
      1,
    ],
    [
      "a control without an identity of its own is found by its row",
      place("row=xp > ", 1),
      rows("row=loot > ", "row=xp > "),
      rows("row=loot > ", "row=xp > "),
      1,
    ],
    ["a control without an identity or a row: its place", place("", 1), rows("", "", ""), rows("", "", ""), 1],
    ["no stop left", place("row=xp > remove=xp", 0), rows("row=xp > remove=xp"), [], -1],
  ])("%s", (_, lost, was, now, expected) => {
    expect(focusHeir(lost, was, now)).toBe(expected);
  });
});

describe("tabWrap", () => {
  it.each<[string, number, number, number, boolean, "first" | "last" | null]>([
    ["Tab in the middle is the engine's", 6, 2, 3, false, null],
    ["Shift+Tab in the middle is the engine's", 6, 2, 3, true, null],
    ["Tab from the last stop comes round to the first", 5, 4, 0, false, "first"],
    ["Shift+Tab from the first stop comes round to the last", 5, 0, 4, true, "last"],
    ["Tab from outside the held part (counted as neither before nor after) enters at its first stop", 5, 0, 0, false, "first"],
    ["Shift+Tab from outside the held part enters at its last stop", 5, 0, 0, true, "last"],
    ["Tab from the page's body, before every stop, is the engine's", 5, 0, 5, false, null],
    ["Shift+Tab from the page's body comes round to the last stop", 5, 0, 5, true, "last"],
    ["Tab on the one stop stays on it", 1, 0, 0, false, "first"],
    ["Shift+Tab on the one stop stays on it", 1, 0, 0, true, "last"],
    ["no stop at all: the engine's", 0, 0, 0, false, null],
  ])("%s", (_, count, before, after, backwards, expected) => {
    expect(tabWrap(count, before, after, backwards)).toBe(expected);
  });
});

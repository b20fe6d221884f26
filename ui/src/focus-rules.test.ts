import { describe, expect, it } from "vitest";

import { type ControlPlace, focusHeir, tabWrap } from "./focus-rules";

const place = (path: string, index: number): ControlPlace => ({ path: path.split(" > "), index });

// The plugin rows of the settings page: a row keyed by plugin, its buttons keyed by their action.
const rows = (...stops: string[]) => stops.map((path, index) => place(path, index));

describe("focusHeir", () => {
  it.each<[string, ControlPlace, ControlPlace[], number]>([
    [
      "the same control in the new markup",
      place("row=xp > remove=xp", 2),
      rows("row=loot > install=loot", "row=notes > key=plugin:notes > step=1", "row=xp > remove=xp"),
      2,
    ],
    [
      "the same control after the rows before it changed",
      place("row=xp > remove=xp", 3),
      rows("row=xp > remove=xp", "row=xp > key=plugin:xp > step=-1"),
      0,
    ],
    [
      "an Install that became Remove: the first control of its row",
      place("row=loot > install=loot", 0),
      rows("row=loot > remove=loot", "row=loot > key=plugin:loot > step=-1", "row=notes > key=plugin:notes > step=-1"),
      0,
    ],
    [
      "a step arrow of a switch that went: the row's first control",
      place("row=xp > key=plugin:xp > step=1", 4),
      rows("row=loot > install=loot", "row=xp > install=xp"),
      1,
    ],
    [
      "the innermost row that is still there",
      place("section=plugins > row=xp > remove=xp", 5),
      rows("section=accounts > row=ann > forget=ann", "section=plugins > row=loot > install=loot"),
      1,
    ],
    [
      "a row that went: the control that moved up into its place",
      place("row=ann > forget=ann", 2),
      rows("row=bob > script=bob", "row=bob > forget=bob", "folder=logs", "folder=shots"),
      2,
    ],
    [
      "the last row that went: the last control before it",
      place("row=bob > forget=bob", 6),
      rows("row=ann > script=ann", "row=ann > forget=ann"),
      1,
    ],
    ["a control without an identity of its own is found by its row", place("row=xp > ", 1), rows("row=loot > ", "row=xp > "), 1],
    ["a control without an identity or a row: its place", place("", 1), rows("", "", ""), 1],
    ["no stop left", place("row=xp > remove=xp", 0), [], -1],
  ])("%s", (_, lost, stops, expected) => {
    expect(focusHeir(lost, stops)).toBe(expected);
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

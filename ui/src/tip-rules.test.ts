import { describe, expect, it } from "vitest";

import { type PointerRest, type ShownTip, type TipEvent, restsAgain, tipAfter } from "./tip-rules";

const keyboard = (text: string): ShownTip => ({ source: "keyboard", text });
const pointer = (text: string): ShownTip => ({ source: "pointer", text });

describe("tipAfter", () => {
  it.each<[string, ShownTip | null, TipEvent, ShownTip | null]>([
    ["a control focused from the keyboard shows its tooltip", null, { kind: "focus", text: "World 2", fromKeyboard: true }, keyboard("World 2")],
    ["a control focused by a click shows none", null, { kind: "focus", text: "World 2", fromKeyboard: false }, null],
    ["a focused control without a tooltip takes the last one's away", keyboard("World 2"), { kind: "focus", text: "", fromKeyboard: true }, null],
    ["the pointer resting on another control replaces the keyboard's tip", keyboard("World 2"), { kind: "rest", text: "World 3" }, pointer("World 3")],
    ["the next focus from the keyboard replaces the pointer's tip", pointer("World 3"), { kind: "focus", text: "World 4", fromKeyboard: true }, keyboard("World 4")],
    ["a focus moving to a control without a tooltip leaves the pointer's tip", pointer("World 3"), { kind: "focus", text: "", fromKeyboard: true }, pointer("World 3")],
    ["the pointer resting where there is no tooltip leaves the keyboard's", keyboard("World 2"), { kind: "rest", text: "" }, keyboard("World 2")],
    ["the pointer resting where there is no tooltip has none", pointer("World 3"), { kind: "rest", text: "" }, null],
    ["the pointer moving onto another control takes its tip away", pointer("World 3"), { kind: "moved-off" }, null],
    ["the pointer moving leaves the keyboard's tip", keyboard("World 2"), { kind: "moved-off" }, keyboard("World 2")],
    ["a redraw that leaves the same tooltip under the pointer keeps it", pointer("World 3"), { kind: "redrawn", text: "World 3" }, pointer("World 3")],
    ["a redraw that puts another row under the pointer takes the tip away", pointer("World 3"), { kind: "redrawn", text: "World 4" }, null],
    ["a redraw that leaves nothing under the pointer takes the tip away", pointer("World 3"), { kind: "redrawn", text: "" }, null],
    ["a redraw leaves the keyboard's tip to the focus", keyboard("World 2"), { kind: "redrawn", text: "World 4" }, keyboard("World 2")],
    ["the focus leaving takes the keyboard's tip", keyboard("World 2"), { kind: "focus-left" }, null],
    ["the focus leaving keeps the pointer's tip", pointer("World 3"), { kind: "focus-left" }, pointer("World 3")],
    ["a key takes the pointer's tip", pointer("World 3"), { kind: "key", escape: false }, null],
    ["a key other than Escape keeps the keyboard's tip", keyboard("World 2"), { kind: "key", escape: false }, keyboard("World 2")],
    ["Escape takes the keyboard's tip", keyboard("World 2"), { kind: "key", escape: true }, null],
    ["a press or the window losing the keyboard takes the keyboard's", keyboard("World 2"), { kind: "dismissed" }, null],
    ["a press or the window losing the keyboard takes the pointer's", pointer("World 3"), { kind: "dismissed" }, null],
  ])("%s", (_, shown, event, expected) => {
    expect(tipAfter(shown, event)).toEqual(expected);
  });

});

describe("restsAgain", () => {
  const resting = (seen: string, change: Partial<PointerRest> = {}): PointerRest => ({ inWindow: true, waiting: false, seen, ...change });
  it.each<[string, ShownTip | null, PointerRest, string, boolean]>([
    ["a line that fitted (no tooltip met) is cut again under the resting pointer", null, resting(""), "first error", true],
    ["a line cut with another message than the one its tip showed", null, resting("first error"), "second error", true],
    ["a control with a tooltip comes under the resting pointer", null, resting(""), "World 4", true],
    ["the tooltip a key or a press took away, unchanged", null, resting("Play on World 1"), "Play on World 1", false],
    ["nothing with a tooltip under the pointer", null, resting("first error"), "", false],
    ["a rest already under way looks for itself", null, resting("", { waiting: true }), "first error", false],
    ["the pointer outside the window", null, resting("", { inWindow: false }), "first error", false],
    ["the keyboard's tip shows: it stays with the focus", keyboard("World 2"), resting(""), "first error", false],
    ["the pointer's tip shows: a redraw handles it", pointer("first error"), resting("first error"), "second error", false],
  ])("%s", (_, shown, rest, now, expected) => {
    expect(restsAgain(shown, rest, () => now)).toBe(expected);
  });
});

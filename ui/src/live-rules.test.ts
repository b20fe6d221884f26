import { describe, expect, it } from "vitest";

import { type ProgressRecord, failureRecord, progressView } from "./format";
import { type Spoken, progressLines, speaks } from "./live-rules";
import type { StatusMessage } from "./state";

describe("speaks", () => {
  const said = (text: string, report: unknown): Spoken => ({ text, report });
  const failure = { text: "Unable to launch: no answer", error: true };
  it.each<[string, Spoken | undefined, Spoken, boolean]>([
    ["a first text", undefined, said("Ready", "Ready"), true],
    ["nothing to say in a line never written", undefined, said("", null), false],
    ["new words", said("Updating", "Updating"), said("Installing", "Installing"), true],
    ["the same words of the same report (a redraw)", said("Updating", "Updating"), said("Updating", "Updating"), false],
    ["the same failure again, a new report", said(failure.text, failure), said(failure.text, { ...failure }), true],
    ["the same report drawn again", said(failure.text, failure), said(failure.text, failure), false],
    ["a line emptied", said("Settings saved.", {}), said("", null), true],
    ["a line that stays empty under a new report", said("", {}), said("", {}), false],
  ])("%s", (_, before, after, expected) => {
    expect(speaks(before, after)).toBe(expected);
  });
});

// A record of `phase`, from the page's own (empty) failure record.
const record = (phase: string, change: Partial<ProgressRecord> = {}): ProgressRecord => ({ ...failureRecord(""), message: null, phase, ...change });

/** What a reader hears as the page goes through `states` (progress record and status message), each
 *  drawn as renderProgress draws it; and how often the unspoken part of the detail was written. */
function heard(states: [ProgressRecord | null, StatusMessage | null][]): { spoken: string[]; ticks: number } {
  const spoken: string[] = [];
  let label: Spoken | undefined;
  let said: Spoken | undefined;
  let ticks = 0;
  let ticksText = "";
  for (const [progress, message] of states) {
    const lines = progressLines(progressView(progress, message));
    if (speaks(label, lines.label)) {
      if (lines.label.text) spoken.push(lines.label.text);
      label = lines.label;
    }
    if (speaks(said, lines.said)) {
      if (lines.said.text) spoken.push(lines.said.text);
      said = lines.said;
    }
    if (lines.ticks !== ticksText) {
      ticks++;
      ticksText = lines.ticks;
    }
  }
  return { spoken, ticks };
}

describe("what a reader hears of the progress region", () => {
  it("an update: each phase as it begins and the outcome, not each piece downloaded", () => {
    const pieces = Array.from({ length: 40 }, (_, n) => record("downloading", { file: `assets/${n % 4}.js`, done: n * 1000, total: 40_000 }));
    const ready = record("ready", { message: "client updated to r42" });
    const states: [ProgressRecord | null, StatusMessage | null][] = [
      [null, null],
      [record("checking"), null],
      ...pieces.map((piece): [ProgressRecord, null] => [piece, null]),
      [record("installing", { done: 1, total: 2 }), null],
      [record("installing", { done: 2, total: 2 }), null],
      [ready, null],
      // The update's answer: the outcome its last event brought, in a record of its own.
      [{ ...ready }, null],
    ];
    const { spoken, ticks } = heard(states);
    expect(spoken).toEqual(["Checking for updates", "Updating", "Installing", "Ready", "client updated to r42"]);
    // The pieces are seen all the same.
    expect(ticks).toBeGreaterThanOrEqual(40);
  });

  it("a failed update, then messages: each as it comes, the same failure twice heard twice", () => {
    const failed = record("error", { message: "update server answered 503" });
    const launchFailure = (): StatusMessage => ({ text: "Unable to launch: the game page did not answer", error: true });
    const first = launchFailure();
    expect(
      heard([
        [record("checking"), null],
        [failed, null],
        [failed, first],
        [failed, first],
        [failed, launchFailure()],
        [failed, { text: "Settings saved.", error: false }],
      ]).spoken,
    ).toEqual([
      "Checking for updates",
      "Update failed",
      "update server answered 503",
      "Unable to launch: the game page did not answer",
      "Unable to launch: the game page did not answer",
      "Settings saved.",
    ]);
  });

  it("the launcher's own download: its phase once, not each piece", () => {
    const pieces = Array.from({ length: 10 }, (_, n): [ProgressRecord, null] => [
      record("downloading", { file: "launcher installer", done: n * 100, total: 1000 }),
      null,
    ]);
    expect(heard([[null, { text: "Downloading launcher 0.4.0 . . .", error: false }], ...pieces]).spoken).toEqual([
      "Downloading launcher 0.4.0 . . .",
      "Updating",
    ]);
  });
});

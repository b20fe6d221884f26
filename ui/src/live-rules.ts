// What a reader hears of the status lines. Each line that reports (the progress region's phase and
// its outcome or message, the settings page's status line) is a polite live region, and the login
// gate's error an alert: the reader speaks what is written into them. So a line is written only
// when it has something new to say: a changed text, or a new report in the same words (the same
// failure twice in a row is heard twice). A line written again with the words it holds, as a
// redraw for each piece of a download would, makes the reader repeat it.
import type { ProgressView } from "./format";


/** A line's text and the report it comes from (a status message; null for none): a new report is
 *  a new thing to say even in the words of the last one. */
export interface Spoken {
  text: string;
  report: unknown;
}

/** Whether the line that says `before` (undefined: nothing written yet) is written with `after`:
 *  when its text changes, or when a new report brings words to say. An emptied line is written
 *  (a reader hears nothing of a removal). */
export function speaks(before: Spoken | undefined, after: Spoken): boolean {
  if (before === undefined) return after.text !== "";
  if (after.text !== before.text) return true;
  return after.text !== "" && after.report !== before.report;
}

/** The progress region's lines as a reader meets them: the label, spoken when its words change (an
 *  update phase begins, or an update ends); the part of the detail line that tells an update's
 *  outcome or a message, spoken; and the part that follows a running phase piece by piece, not
 *  spoken. Only one of the two parts holds text at a time. */
export function progressLines(view: ProgressView): { label: Spoken; said: Spoken; ticks: string } {
  return {
    label: { text: view.label, report: null },
    said: { text: view.track ? "" : view.detail, report: view.report },
    ticks: view.track ? view.detail : "",
  };
}

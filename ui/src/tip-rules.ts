// Which tooltip the page's one tip shows: the keyboard's (the focused control's) or the pointer's
// (the control the pointer rests on). A pure rule, which dom.ts applies to the page. The web view
// shows no tooltip of its own: its tooltip is asked for only when the pointer moves, so it went on
// naming a row that a refresh had taken from under a resting pointer, and it stood beside the
// keyboard's tip as a second one.

export type TipSource = "keyboard" | "pointer";

/** The tip on the screen: whose it is and what it says. */
export interface ShownTip {
  source: TipSource;
  text: string;
}

/** What happened to the page: `text` is the tooltip of the control concerned ("" for none). */
export type TipEvent =
  | { kind: "focus"; text: string; fromKeyboard: boolean } // a control took the focus
  | { kind: "focus-left" } // the focused control lost it
  | { kind: "rest"; text: string } // the pointer rested on a control for the tooltip's delay
  | { kind: "moved-off" } // the pointer moved onto another control, or out of the window
  | { kind: "redrawn"; text: string } // the page changed under the pointer, which now is over `text`'s control
  | { kind: "key"; escape: boolean } // a key was pressed
  | { kind: "dismissed" }; // the pointer was pressed or the window lost the keyboard

/**
 * The tip after `event`, given the tip `shown` before it (null: none). One tip at a time: the
 * newest of the two wins, so a resting pointer's tooltip replaces the keyboard's and the next
 * focus from the keyboard replaces the pointer's. A pointer's tip names only the control under
 * the pointer now: a redraw that puts another control there (or the same control with another
 * tooltip) takes it away, and the pointer's next rest shows the new one.
 */
export function tipAfter(shown: ShownTip | null, event: TipEvent): ShownTip | null {
  const pointers = shown?.source === "pointer";
  switch (event.kind) {
    case "focus":
      if (event.fromKeyboard) return event.text === "" ? (pointers ? shown : null) : { source: "keyboard", text: event.text };
      return pointers ? shown : null;
    case "focus-left":
      return pointers ? shown : null;
    case "rest":
      if (event.text !== "") return { source: "pointer", text: event.text };
      return pointers ? null : shown;
    case "moved-off":
      return pointers ? null : shown;
    case "redrawn":
      return pointers && shown.text !== event.text ? null : shown;
    case "key":
      return event.escape || pointers ? null : shown;
    case "dismissed":
      return null;
  }
}

/** Where the pointer stands, as far as its tip is concerned. */
export interface PointerRest {
  /** The pointer is over the window. */
  inWindow: boolean;
  /** A rest has begun and its wait is not over: it will look for itself. */
  waiting: boolean;
  /** The tooltip last met under the pointer: found by its last rest, shown in its tip, or there
   *  when a key or a press took the tip away ("" for none). */
  seen: string;
}

/**
 * Whether a change of the page starts a new rest of the pointer, which then shows the tooltip now
 * under it (`now` tells it, "" for none) without the pointer moving: only while no tip shows and a tooltip
 * other than the one last met has come under the pointer (a line that fitted and is cut again, a
 * control that came under it). The tooltip a key or a press took away does not come back while it
 * stays what it was; the keyboard's tip stays with the focus; a tip of the pointer that shows
 * follows the page by itself (a `redrawn` event).
 */
export function restsAgain(shown: ShownTip | null, pointer: PointerRest, now: () => string): boolean {
  if (shown !== null || !pointer.inWindow || pointer.waiting) return false;
  // Asked last: finding what lies under the pointer costs the engine a layout.
  const text = now();
  return text !== "" && text !== pointer.seen;
}

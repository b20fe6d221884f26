// Where the keyboard focus goes when the control that had it is written again, and where Tab goes
// at the end of the controls: pure rules, which focus.ts applies to the page.

/**
 * A control's place in a region of the page: `path` holds the identities of the control's
 * ancestors that have one (its rows and sections, outermost first) and, last, the control's own
 * identity (empty when it has none); `index` counts the region's stops before it.
 */
export interface ControlPlace {
  path: readonly string[];
  index: number;
}

const samePath = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((part, at) => part === b[at]);
const within = (path: readonly string[], row: readonly string[]) => row.every((part, at) => path[at] === part);

/**
 * Which of a region's `stops` (in document order), newly written, takes the focus of the control
 * at `lost`: the same control (same path, when it has an identity of its own); else the first stop
 * of the innermost row around it that is still there; else the stop now at its place, which is the
 * one that moved up into it, or the last stop when it was at the end; -1 when the region has none.
 */
export function focusHeir(lost: ControlPlace, stops: readonly ControlPlace[]): number {
  const own = lost.path[lost.path.length - 1];
  if (own) {
    const same = stops.findIndex((stop) => samePath(stop.path, lost.path));
    if (same >= 0) return same;
  }
  for (let depth = lost.path.length - 1; depth > 0; depth--) {
    const row = lost.path.slice(0, depth);
    const inRow = stops.findIndex((stop) => within(stop.path, row));
    if (inRow >= 0) return inRow;
  }
  return stops.length === 0 ? -1 : Math.min(Math.max(lost.index, 0), stops.length - 1);
}

/**
 * Where Tab (or Shift+Tab when `backwards`) goes when the part of the page that holds the keyboard
 * has `count` stops, `before` of them before the focus and `after` after it (the focused control
 * is neither; a focus outside that part has none before or after it): round to the first (or
 * last) stop at the end, so the focus never leaves the page for a place where nothing shows it,
 * and from outside into that part; null where the engine's own next stop is the right one.
 */
export function tabWrap(count: number, before: number, after: number, backwards: boolean): "first" | "last" | null {
  if (count === 0) return null;
  if (backwards) return before === 0 ? "last" : null;
  return after === 0 ? "first" : null;
}

// Where the keyboard focus goes when the control that had it is written again, and where Tab goes
// at the end of the controls: pure rules, which focus.ts applies to the page.

/**
 * A control's place in a region of the page: `path` holds the identities of the control's
 * ancestors that have one (its rows and sections, outermost first) and, last, the control's own
 * identity (empty when it has none); `index` counts the region's stops before it; `kind` tells what
 * the control does whichever row it stands in (each account's "Forget" is of one kind).
 */
export interface ControlPlace {
  path: readonly string[];
  index: number;
  kind: string;
}

const samePath = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((part, at) => part === b[at]);
const within = (path: readonly string[], row: readonly string[]) => row.every((part, at) => path[at] === part);
const known = (place: ControlPlace) => place.path[place.path.length - 1] !== "";

/**
 * Which of a region's stops `now` (in document order), newly written, takes the focus of the
 * control at `lost`, given the region's stops as they were (`was`): the same control (same path,
 * when it has an identity of its own); else the first stop of its row, when the row is still there.
 * A row that went hands the focus to the nearest control that stood beside it and still stands, in
 * the innermost part around the row that still has a stop: one of the same kind after it (the next
 * account's "Forget"), else one of that kind before it, else any control after it, else before it;
 * a part of whose controls none is left gives the focus to its first stop. Where none of its
 * neighbours is left anywhere, the stop now at its place takes it, which is the one that moved up
 * into it, or the last stop when it was at the end; -1 when the region has none.
 */
export function focusHeir(lost: ControlPlace, was: readonly ControlPlace[], now: readonly ControlPlace[]): number {
  const at = (place: ControlPlace) => (known(place) ? now.findIndex((stop) => samePath(stop.path, place.path)) : -1);
  const same = at(lost);
  if (same >= 0) return same;
  const rowDepth = lost.path.length - 1;
  if (rowDepth > 0) {
    const row = lost.path.slice(0, rowDepth);
    const inRow = now.findIndex((stop) => within(stop.path, row));
    if (inRow >= 0) return inRow;
  }
  for (let depth = Math.max(rowDepth - 1, 0); depth >= 0; depth--) {
    const part = lost.path.slice(0, depth);
    const first = now.findIndex((stop) => within(stop.path, part));
    if (first < 0) continue;
    const beside = was.filter((stop) => within(stop.path, part) && !samePath(stop.path, lost.path));
    const after = beside.filter((stop) => stop.index >= lost.index);
    const before = beside.filter((stop) => stop.index < lost.index).reverse();
    const alike = (stop: ControlPlace) => stop.kind === lost.kind;
    for (const candidate of [...after.filter(alike), ...before.filter(alike), ...after, ...before]) {
      const heir = at(candidate);
      if (heir >= 0) return heir;
    }
    if (depth > 0) return first;
  }
  return now.length === 0 ? -1 : Math.min(Math.max(lost.index, 0), now.length - 1);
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

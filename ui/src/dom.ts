// The page utilities: element lookup, HTML escaping, site links and the confirmation dialog.
// The status line (showMessage) lives with the progress region that shows it.
import { breakableText } from "./format";
import { type Spoken, speaks } from "./live-rules";
import { type ShownTip, type TipEvent, restsAgain, tipAfter } from "./tip-rules";
import { state } from "./state";

export function requireElement<T extends Element = HTMLElement>(selector: string): T {
  const found = document.querySelector<T>(selector);
  if (!found) throw new Error(`missing element ${selector}`);
  return found;
}

// Writes that leave an element as it was: a periodic refresh that finds the same data then
// changes nothing, and the web view has nothing to paint again. Every write of markup rebuilds
// the element's content and repaints its box, and a page that stands open for hours would repaint
// its world list, clock and status several times a minute to show the same pixels.
const writtenMarkup = new WeakMap<Element, string>();

/** Sets `element`'s content to `markup` unless the last markup written here was the same. Only
 *  for elements whose content nothing else writes. */
export function setMarkup(element: Element, markup: string): void {
  if (writtenMarkup.get(element) === markup) return;
  element.innerHTML = markup;
  writtenMarkup.set(element, markup);
}

// The key and markup each child of a keyed list was last written from.
const writtenRows = new WeakMap<Element, { key: string; markup: string }>();

/** What one pass over a keyed list writes (see `rowsPass`). */
export interface RowsPass {
  /** The rows to write now, by index: new rows and rows whose markup changed. */
  write: number[];
  /** How many rows, from the top, the list shows after the pass. */
  shown: number;
  /** Rows still not as their markup says after the pass: changed rows left as they were, and rows
   *  not shown yet. */
  pending: number;
}

/**
 * Which rows one pass over a keyed list writes, given for each row whether the list holds an
 * element for it already (`drawn`) and whether that element shows the row's markup (`current`).
 * A pass writes at most `budget` rows, from the top, new and changed alike: writing a row costs the
 * engine its style and layout whatever made it stale, so a long list that changes all at once (the
 * answers of its probes, come together) is written over several passes. A changed row that misses
 * the pass keeps what it showed. The list grows only below the rows it shows, so a row still to
 * come moves no row already there: a new row above a drawn one is written in this pass whatever the
 * budget, and the rows from the first new row that misses the pass on are not shown yet.
 */
export function rowsPass(rows: readonly { drawn: boolean; current: boolean }[], budget: number): RowsPass {
  let lastDrawn = -1;
  rows.forEach((row, index) => {
    if (row.drawn) lastDrawn = index;
  });
  const write: number[] = [];
  let pending = 0;
  for (let index = 0; index < rows.length; index++) {
    const { drawn, current } = rows[index];
    if (drawn && current) continue;
    const room = write.length < budget;
    if (!drawn && index > lastDrawn && !room) return { write, shown: index, pending: pending + rows.length - index };
    if (room || !drawn) write.push(index);
    else pending++;
  }
  return { write, shown: rows.length, pending };
}

/** Where a row of a scrolling list stood: its top edge's distance below the list's top edge. */
export interface RowPlace<Row> {
  row: Row;
  top: number;
}

/** The rows that can hold a scrolling list's place through a redraw, with where they stood before it. */
export interface HeldPlace<Row> {
  /** The row with the keyboard focus, while the player can see it. */
  focused: RowPlace<Row> | null;
  /** The rows in view, from the top. */
  inView: RowPlace<Row>[];
}

/**
 * How far a scrolling list must scroll after a redraw so that the player's place in it stands where
 * it stood, whatever rows came or went before it: the focused row, else the first row that stays of
 * those that were in view. A focused row that went hands its place to the row that took the focus
 * from it (`heir`), which moves into it. `after` tells where a row stands now, null for a row gone.
 * Zero when no row can hold the place.
 */
export function placeShift<Row>(held: HeldPlace<Row>, after: (row: Row) => number | null, heir: Row | null): number {
  if (held.focused) {
    const now = after(held.focused.row) ?? (heir === null ? null : after(heir));
    if (now !== null) return now - held.focused.top;
  }
  for (const { row, top } of held.inView) {
    const now = after(row);
    if (now !== null) return now - top;
  }
  return 0;
}

/** Brings `list`'s children to one element per row, each written from its row's markup, writing at
 *  most `budget` rows a pass (see `rowsPass`); answers how many rows are still to write. A child
 *  whose row keeps its key stays the same element and only its changed parts are written, so a
 *  focused row keeps the focus, and a list whose rows change one at a time costs one row each.
 *  Only for elements whose content nothing else writes. */
export function setRowsMarkup(list: Element, rows: { key: string; markup: string }[], budget: number): number {
  // The list's content is no longer the markup setMarkup last wrote there.
  writtenMarkup.delete(list);
  const focused = document.activeElement;
  const hadFocus = focused !== null && focused !== list && list.contains(focused);
  // The rows of a key take its elements in order, so a list that names a key twice keeps every
  // element where it stands from pass to pass.
  const kept = new Map<string, Element[]>();
  for (const child of list.children) {
    const written = writtenRows.get(child);
    if (!written) continue;
    const elements = kept.get(written.key);
    if (elements) elements.push(child);
    else kept.set(written.key, [child]);
  }
  const reused = rows.map((row) => kept.get(row.key)?.shift());
  const pass = rowsPass(
    rows.map((row, index) => {
      const element = reused[index];
      return { drawn: element !== undefined, current: element !== undefined && writtenRows.get(element)?.markup === row.markup };
    }),
    budget,
  );
  // Every row written is parsed from one piece of markup: the engine's parser costs as much to
  // start as a row costs to read.
  const parsed = parseElements(pass.write.map((index) => rows[index]));
  const wanted = rows.slice(0, pass.shown).map((row, index) => {
    const fresh = parsed.get(row);
    const element = reused[index] ?? fresh!;
    if (fresh && element !== fresh) morph(element, fresh);
    if (fresh) writtenRows.set(element, row);
    return element;
  });
  const place = new Set<Node>(wanted);
  for (const child of [...list.childNodes]) if (!place.has(child)) child.remove();
  let at = list.firstChild;
  for (const element of wanted) {
    if (element === at) at = at.nextSibling;
    else list.insertBefore(element, at);
  }
  // A row moved within the list drops the focus on the way: give it back, where it stood.
  if (hadFocus && focused.isConnected && document.activeElement !== focused) {
    (focused as HTMLElement).focus({ preventScroll: true });
  }
  return pass.pending;
}

/** The element each piece of markup makes, parsed in one go; each piece must make one element. */
function parseElements<Row extends { markup: string }>(rows: Row[]): Map<Row, Element> {
  const parsed = new Map<Row, Element>();
  if (rows.length === 0) return parsed;
  const template = document.createElement("template");
  template.innerHTML = rows.map((row) => row.markup).join("");
  const elements = template.content.children;
  if (elements.length !== rows.length) throw new Error(`${elements.length} elements in the markup of ${rows.length} rows`);
  rows.forEach((row, index) => parsed.set(row, elements[index]));
  return parsed;
}

/** Makes `from` equal to `to` by writing only what differs; elements that stay keep their state. */
function morph(from: Element, to: Element): void {
  for (const name of from.getAttributeNames()) if (!to.hasAttribute(name)) from.removeAttribute(name);
  for (const name of to.getAttributeNames()) {
    const value = to.getAttribute(name)!;
    if (from.getAttribute(name) !== value) from.setAttribute(name, value);
  }
  const wanted = [...to.childNodes];
  wanted.forEach((node, index) => {
    const current = from.childNodes[index];
    if (!current) from.appendChild(node);
    else if (current.nodeName !== node.nodeName) from.replaceChild(node, current);
    else if (node instanceof Element) morph(current as Element, node);
    else if (current.nodeValue !== node.nodeValue) current.nodeValue = node.nodeValue;
  });
  while (from.childNodes.length > wanted.length) from.lastChild!.remove();
}

/** Focuses `element` when it is drawn (no hidden view around it); tells whether it did. */
export function focusShown(element: HTMLElement): boolean {
  if (element.getClientRects().length === 0) return false;
  element.focus();
  return document.activeElement === element;
}

export function setText(element: Element, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

// What each live line was last written with (see live-rules.ts).
const spokenLines = new WeakMap<Element, Spoken>();

/**
 * Writes `spoken`'s text into `line`, a live region, when it has something new to say (`speaks`);
 * a line written again with the same words would have the reader repeat them. The words go in as
 * an element of their own, made anew each time: the web engine tells a reader of an element put
 * into a live region, but of a text that changes inside one it says nothing, and the line's new
 * words would go unheard. The element is a run of text (role "text") and is seen as the line's text.
 * The line is not read whole (aria-atomic false) but by the run put in: the engine tells of a change
 * a little later, and a region read whole then would say its newest words for every run put in
 * meanwhile (an update's phases, when they follow each other quickly).
 */
export function speak(line: Element, spoken: Spoken): void {
  if (!speaks(spokenLines.get(line), spoken)) return;
  spokenLines.set(line, spoken);
  if (spoken.text === "") {
    line.replaceChildren();
    return;
  }
  const words = document.createElement("span");
  words.setAttribute("role", "text");
  words.textContent = spoken.text;
  line.replaceChildren(words);
}

// A tooltip lives in `data-tip`, which the page's own tip shows (bindTooltips), not in `title`:
// the web view would draw a second tooltip of its own beside the page's and keep naming a control
// that a redraw took from under a resting pointer. What `title` gave the reader goes to ARIA: the
// name of a control without text of its own, else its description.
function spokenAttribute(element: Element): "aria-label" | "aria-description" {
  return element.textContent?.trim() ? "aria-description" : "aria-label";
}

/**
 * Gives `element` `text` as its tooltip, broken as every tooltip of the pages is (breakableText),
 * so that the tip wraps within the window; an empty text takes the tooltip away.
 */
export function setTooltip(element: HTMLElement, text: string): void {
  const spoken = spokenAttribute(element);
  if (text === "") {
    element.removeAttribute("data-tip");
    element.removeAttribute(spoken);
    return;
  }
  const broken = breakableText(text);
  if (element.dataset.tip !== broken) element.dataset.tip = broken;
  if (element.getAttribute(spoken) !== text) element.setAttribute(spoken, text);
}

/** The markup of a `text` tooltip (with its leading space), broken as `setTooltip` breaks it;
 *  nothing for an empty text. As with `setTooltip`, the reader hears the text as the element's
 *  description, or as its name when the element has no text of its own (`ownText` false). */
export function tooltipAttribute(text: string, ownText = true): string {
  if (text === "") return "";
  return ` data-tip="${escapeHtml(breakableText(text))}" ${ownText ? "aria-description" : "aria-label"}="${escapeHtml(text)}"`;
}

// How far below a line's box its glyphs may reach.
const GLYPH_REACH_PX = 2;

/** Whether `line` shows less than its whole text: cut to one line with an ellipsis, or a few lines
 *  at a height. A hidden line shows nothing and counts as not cut. */
function isCut(line: HTMLElement): boolean {
  // A one-line cut's glyphs may reach a pixel below its box: only a line that wraps is cut by height,
  // and only by more than such a reach (a cut hides a whole line): a one-line error in a box of its
  // line's height overhangs it by a pixel, and was taken for cut.
  const wraps = getComputedStyle(line).whiteSpace !== "nowrap";
  return line.scrollWidth > line.clientWidth || (wraps && line.scrollHeight > line.clientHeight + GLYPH_REACH_PX);
}

/**
 * Lines inside `root` matching `selector` are cut: one line with an ellipsis, or a few lines at a
 * height; while one is cut, its whole text is its tooltip and a reader hears it, so a long error
 * can still be read (a long address in it wraps within the screen).
 * Measured whenever a line's text or box changes (a line shown again after its view was hidden
 * gets its box back), and when the pointer comes over it: a line measured only as the pointer came
 * over it kept the tooltip of the message it showed then, which the tip went on showing however
 * often the message changed under the resting pointer, and a reader never heard a message the
 * pointer had not come to.
 */
export function tooltipWhenCut(root: Element, selector: string): void {
  const measure = (line: HTMLElement) => setTooltip(line, isCut(line) ? (line.textContent ?? "") : "");
  const resized = new ResizeObserver((entries) => {
    for (const entry of entries) measure(entry.target as HTMLElement);
  });
  const watched = new Set<HTMLElement>();
  const measureAll = () => {
    // A region written again makes new lines: the old ones are let go.
    for (const line of watched) {
      if (!line.isConnected) {
        resized.unobserve(line);
        watched.delete(line);
      }
    }
    for (const line of root.querySelectorAll<HTMLElement>(selector)) {
      if (!watched.has(line)) {
        watched.add(line);
        resized.observe(line);
      }
      measure(line);
    }
  };
  // The tooltip is written as attributes, which this watch leaves out: it never sets itself off.
  new MutationObserver(measureAll).observe(root, { subtree: true, childList: true, characterData: true });
  measureAll();
  root.addEventListener("pointerover", (event) => {
    const line = event.target instanceof Element ? event.target.closest<HTMLElement>(selector) : null;
    if (line) measure(line);
  });
}

// ---------------------------------------------------------------------------------------------
// The page's tip

// One tip shows a control's tooltip: to the keyboard, the focused control's, below the control; to
// the pointer, that of the control it rests on, below the pointer; one at a time (tip-rules.ts).
// It is drawn as the toolkit draws its own tooltip and never past the window's edges.
const TIP_GAP_PX = 6;
const TIP_MARGIN_PX = 4;
// How long the pointer rests on a control before its tooltip shows: the toolkit's own wait.
const TIP_REST_MS = 500;
// The pointer's tip stands below the pointer's arrow, as the toolkit's does.
const POINTER_HEIGHT_PX = 20;

let tip: HTMLElement | null = null;
let shown: ShownTip | null = null;
// The control whose tooltip shows.
let tipFor: HTMLElement | null = null;
// The control's tooltip may change while it shows (the Play button's, the music switch's).
let tipText: MutationObserver | null = null;
// While the pointer is over the window, a change of the page may put another control or another
// tooltip under it, which rests where it was: the engine tells the page nothing until the pointer
// moves again. Watched for as long as the pointer is there, not only while its tip shows: a tip
// taken away by a line that came to fit would otherwise never come back when the line is cut again.
let pageChanges: MutationObserver | null = null;
let pointer: { x: number; y: number } | null = null;
// The control with a tooltip that the pointer was last over.
let pointerOver: HTMLElement | null = null;
// The tooltip last met under the pointer (see PointerRest).
let seen = "";
let restTimer = 0;

const tipOf = (control: HTMLElement | null) => control?.dataset.tip ?? "";

function tipped(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>("[data-tip]") : null;
}

function underPointer(): HTMLElement | null {
  return pointer ? tipped(document.elementFromPoint(pointer.x, pointer.y)) : null;
}

function hideTip(): void {
  tipText?.disconnect();
  tipFor = null;
  shown = null;
  if (tip) tip.hidden = true;
}

function stopResting(): void {
  window.clearTimeout(restTimer);
  restTimer = 0;
}

// The pointer's tooltip shows once it has rested on its control for the toolkit's wait.
function restPointer(): void {
  stopResting();
  restTimer = window.setTimeout(() => {
    restTimer = 0;
    pointerOver = underPointer();
    seen = tipOf(pointerOver);
    tipEvent({ kind: "rest", text: seen }, pointerOver);
  }, TIP_REST_MS);
}

// A key or a press takes the tips away; the one under the pointer stays away while it stays the same.
function dismissTips(event: TipEvent): void {
  stopResting();
  seen = tipOf(pointerOver);
  tipEvent(event, event.kind === "key" ? tipFor : null);
}

/** Applies the rule to `event`, which concerns `control`. */
function tipEvent(event: TipEvent, control: HTMLElement | null): void {
  const next = tipAfter(shown, event);
  if (next === shown) return;
  if (next === null || control === null) hideTip();
  else showTip(next, control);
}

function showTip(next: ShownTip, control: HTMLElement): void {
  if (!tip) return;
  shown = next;
  if (next.source === "pointer") seen = next.text;
  if (tipFor !== control) {
    tipText?.disconnect();
    tipText?.observe(control, { attributes: true, attributeFilter: ["data-tip"] });
    tipFor = control;
  }
  // The open question dialog lies above the page: its controls' tips go in it.
  const layer = control.closest("dialog[open]") ?? document.body;
  if (tip.parentElement !== layer) layer.append(tip);
  if (tip.textContent !== next.text) tip.textContent = next.text;
  tip.hidden = false;
  placeTip();
}

function placeTip(): void {
  if (!tip || !shown || !tipFor) return;
  const around =
    shown.source === "pointer" && pointer
      ? { left: pointer.x, top: pointer.y, width: 0, bottom: pointer.y + POINTER_HEIGHT_PX }
      : tipFor.getBoundingClientRect();
  // The tip is measured at the window's left edge, with the whole width to wrap in: where the last
  // tip stood (by the right edge, say) it would wrap into the room left beside it, and be placed by
  // that squeezed box, so a tip's size and place hung on the tip before it.
  tip.style.left = "0px";
  const place = tipPlace(around, tip.getBoundingClientRect(), {
    width: document.documentElement.clientWidth,
    height: document.documentElement.clientHeight,
  });
  tip.style.left = `${place.left}px`;
  tip.style.top = `${place.top}px`;
}

// The page changed (or scrolled) under a resting pointer: its tip stays only while it names the
// control now under the pointer; else it goes, and the pointer's rest shows the new control's. With
// no tip shown, a tooltip new under the pointer starts a rest of its own (restsAgain).
function pointerRedrawn(): void {
  if (shown?.source !== "pointer") {
    let now: HTMLElement | null = null;
    const rest = { inWindow: pointer !== null, waiting: restTimer !== 0, seen };
    if (restsAgain(shown, rest, () => tipOf((now = underPointer())))) {
      pointerOver = now;
      restPointer();
    }
    return;
  }
  const now = underPointer();
  tipEvent({ kind: "redrawn", text: tipOf(now) }, now);
  if (shown === null) {
    pointerOver = now;
    restPointer();
  }
}

// The page is watched for changes under the pointer while the pointer is over the window.
function watchUnderPointer(watch: boolean): void {
  if (!watch) pageChanges?.disconnect();
  else pageChanges?.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
}

/** Where a tip of `tip`'s size goes for a control at `control`, in a window of `view`'s size:
 *  centred below the control, or above it when it would pass the window's bottom and there is
 *  more room above; always inside the window, a few pixels from its edges. */
export function tipPlace(
  control: { left: number; top: number; width: number; bottom: number },
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const inside = (at: number, size: number, room: number) =>
    Math.max(TIP_MARGIN_PX, Math.min(at, room - TIP_MARGIN_PX - size));
  const below = control.bottom + TIP_GAP_PX;
  const above = control.top - TIP_GAP_PX - tip.height;
  const roomBelow = view.height - TIP_MARGIN_PX - below;
  const roomAbove = control.top - TIP_GAP_PX - TIP_MARGIN_PX;
  const top = tip.height <= roomBelow || roomBelow >= roomAbove ? below : above;
  return { left: inside(control.left + (control.width - tip.width) / 2, tip.width, view.width), top: inside(top, tip.height, view.height) };
}

/** Once, at start-up: a control focused from the keyboard shows its tooltip until the focus
 *  leaves it; the control the pointer rests on shows its own until the pointer moves off it or
 *  the page puts another control under it. A key, a pointer press and the window losing the
 *  keyboard take either away (the keyboard's only by Escape or the focus moving on). */
export function bindTooltips(): void {
  tip = document.createElement("div");
  tip.className = "focus-tip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  document.body.append(tip);
  tipText = new MutationObserver(() => {
    if (!tipFor || !shown) return;
    if (shown.source === "pointer") pointerRedrawn();
    else tipEvent({ kind: "focus", text: tipOf(tipFor), fromKeyboard: tipFor.matches(":focus-visible") }, tipFor);
  });
  pageChanges = new MutationObserver((changes) => {
    if (changes.some((change) => change.target !== tip && !tip?.contains(change.target))) pointerRedrawn();
  });
  document.addEventListener("focusin", (event) => {
    const control = event.target instanceof HTMLElement ? event.target : null;
    tipEvent({ kind: "focus", text: tipOf(control), fromKeyboard: !!control?.matches(":focus-visible") }, control);
  });
  document.addEventListener("focusout", () => tipEvent({ kind: "focus-left" }, tipFor));
  document.addEventListener(
    "pointermove",
    (event) => {
      if (pointer === null) watchUnderPointer(true);
      pointer = { x: event.clientX, y: event.clientY };
      const now = tipped(event.target);
      if (now !== pointerOver) {
        pointerOver = now;
        tipEvent({ kind: "moved-off" }, tipFor);
      }
      if (shown?.source !== "pointer") restPointer();
    },
    { capture: true, passive: true },
  );
  document.addEventListener("pointerout", (event) => {
    if (event.relatedTarget !== null) return;
    pointer = null;
    pointerOver = null;
    seen = "";
    watchUnderPointer(false);
    stopResting();
    tipEvent({ kind: "moved-off" }, tipFor);
  });
  document.addEventListener("pointerdown", () => dismissTips({ kind: "dismissed" }), true);
  // A box scrolled to show the control (or by the player) takes the keyboard's tip along, and may
  // bring another control under the pointer.
  document.addEventListener(
    "scroll",
    () => {
      if (shown?.source === "keyboard") placeTip();
      else pointerRedrawn();
    },
    true,
  );
  window.addEventListener("blur", () => dismissTips({ kind: "dismissed" }));
  document.addEventListener("keydown", (event) => dismissTips({ kind: "key", escape: event.key === "Escape" }), true);
}

const references: Record<string, string> = { "&": "&#38;", "<": "&#60;", ">": "&#62;", '"': "&#34;", "'": "&#39;" };

// Every outside text written into markup passes through here.
export function escapeHtml(value: unknown): string {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, (c) => references[c]);
}

export const fallbackSite = "http://127.0.0.1:3000";

export function siteAddress(siteUrl: string | null | undefined, path = ""): string {
  const base = siteUrl ? siteUrl : fallbackSite;
  return base.replace(/\/+$/, "") + path;
}

// The website address is read at the moment of use, so a changed setting applies at once.
export function siteLink(path = ""): string {
  return siteAddress(state.config?.siteUrl, path);
}

export function askConfirm(text: string, yes = "OK"): Promise<boolean> {
  const dialog = requireElement<HTMLDialogElement>("#ask");
  const yesButton = requireElement<HTMLButtonElement>("#ask-yes");
  const noButton = requireElement<HTMLButtonElement>("#ask-no");
  requireElement("#ask-text").textContent = text;
  yesButton.textContent = yes;
  return new Promise((resolve) => {
    const finish = (answer: boolean) => {
      yesButton.removeEventListener("click", onYes);
      noButton.removeEventListener("click", onNo);
      dialog.removeEventListener("cancel", onCancel);
      if (dialog.open) dialog.close();
      resolve(answer);
    };
    const onYes = () => finish(true);
    const onNo = () => finish(false);
    const onCancel = (event: Event) => {
      event.preventDefault();
      finish(false);
    };
    yesButton.addEventListener("click", onYes);
    noButton.addEventListener("click", onNo);
    dialog.addEventListener("cancel", onCancel);
    dialog.showModal();
  });
}

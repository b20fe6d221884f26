// Where the keyboard focus goes, so that it always sits on something the player sees. The engine
// drops the focus to the page's body whenever the focused control is hidden, disabled or written
// over, and from there Tab starts again at the top of the page; past the last control it leaves the
// page altogether. So Tab goes round the part of the page that holds the keyboard; a region written
// again gives the focus to the same control in its new markup (or the nearest one); a control
// disabled with the focus leaves it with the group it stands in; an element hidden with the focus
// hands it to the nearest control; and the views hand it on as they switch (shell.ts). Which
// control that is, is focus-rules.ts's.
import { type ControlPlace, focusHeir, tabWrap } from "./focus-rules";

const controls = "button, input, select, textarea, a[href], [tabindex]";

/** Whether Tab stops at `element` now: it takes the focus from the keyboard, is enabled, and is
 *  drawn where the player can see it (no hidden view, inert layer or invisibility around it). */
function isStop(element: HTMLElement): boolean {
  return (
    element.tabIndex >= 0 &&
    !element.matches(":disabled") &&
    element.closest("[inert]") === null &&
    element.checkVisibility({ visibilityProperty: true })
  );
}

/** The controls inside `root` that Tab stops at now, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(controls)].filter(isStop);
}

const before = (a: Node, b: Node) => a !== b && (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

// ---------------------------------------------------------------------------------------------
// Tab goes round

// The parts of the page that hold the keyboard while they show (the login gate), innermost last.
const holders: HTMLElement[] = [];

/** `part` holds the keyboard until the answered release is called: Tab and Shift+Tab go round its
 *  controls, and from anywhere outside it they enter it. */
export function holdTab(part: HTMLElement): () => void {
  holders.push(part);
  return () => {
    const at = holders.lastIndexOf(part);
    if (at >= 0) holders.splice(at, 1);
  };
}

// The open question dialog holds the keyboard as long as it shows; else the innermost holder;
// else the whole page.
function keyboardHolder(): Element {
  return document.querySelector("dialog[open]") ?? holders[holders.length - 1] ?? document.body;
}

// At the last control the engine moves the focus out of the page (Chromium hands it to the
// browser, and a web view of the toolkit to its window), where nothing shows it: here Tab comes
// round to the first control instead, and Shift+Tab at the first to the last. In between the
// engine moves it. WebKitGTK names Shift+Tab's key "Unidentified" (the toolkit's left tab), so the
// key is known by its place on the keyboard too.
function goRound(event: KeyboardEvent): void {
  const tab = event.key === "Tab" || event.code === "Tab";
  if (!tab || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
  const holder = keyboardHolder();
  const stops = tabStops(holder);
  const focused = document.activeElement ?? document.body;
  const inside = holder.contains(focused);
  const stopsBefore = inside ? stops.filter((stop) => before(stop, focused)).length : 0;
  const stopsAfter = inside ? stops.filter((stop) => before(focused, stop)).length : 0;
  const wrap = tabWrap(stops.length, stopsBefore, stopsAfter, event.shiftKey);
  if (wrap === null) return;
  event.preventDefault();
  (wrap === "first" ? stops[0] : stops[stops.length - 1]).focus();
}

/** Once, at start-up. */
export function bindTabRound(): void {
  document.addEventListener("keydown", goRound);
}

// ---------------------------------------------------------------------------------------------
// Controls that go away

// A group that holds the focus for a disabled control in it: the control it holds it for.
const heldFor = new WeakMap<Element, HTMLElement>();

/** The control that has the focus: the focused element, or the control a group holds it for. */
function focusedControl(): Element | null {
  const focused = document.activeElement;
  if (!focused || focused === document.body) return null;
  return heldFor.get(focused) ?? focused;
}

/** Whether `focused` (the page's focused element, read before a change) lies in `part`. */
export function focusWasIn(part: Element, focused: Element | null): boolean {
  if (!focused || focused === document.body) return false;
  return part.contains(heldFor.get(focused) ?? focused);
}

/** Gives the focus to the first of `heirs` that takes it: a control the player can Tab to, or a
 *  function that tries and tells whether it did. Answers whether one did. */
export function focusFirst(...heirs: (HTMLElement | null | undefined | (() => boolean))[]): boolean {
  for (const heir of heirs) {
    if (typeof heir === "function") {
      if (heir()) return true;
    } else if (heir?.isConnected && isStop(heir)) {
      focusInPlace(heir);
      return true;
    }
  }
  return false;
}

/**
 * Disables or enables `control`. A disabled control cannot keep the focus: while one that had it
 * is disabled, the group it stands in (its parent) holds the focus for it, so the ring goes round
 * the group and Tab goes on from there, and the control takes it back when it is enabled again.
 * Meanwhile a reader hears the group named as the control was ("Continue", "Update to 1.3.0").
 */
export function setDisabled(control: HTMLButtonElement, disabled: boolean): void {
  if (control.disabled === disabled) return;
  const hadFocus = document.activeElement === control;
  control.disabled = disabled;
  const group = control.parentElement;
  if (!group) return;
  if (disabled && hadFocus) {
    if (!group.hasAttribute("tabindex")) {
      const lent = ["tabindex", "role", "aria-label"].filter((name) => !group.hasAttribute(name));
      group.tabIndex = -1;
      if (lent.includes("role")) group.setAttribute("role", "group");
      if (lent.includes("aria-label")) group.setAttribute("aria-label", control.getAttribute("aria-label") ?? control.textContent?.trim() ?? "");
      group.addEventListener("blur", () => lent.forEach((name) => group.removeAttribute(name)), { once: true });
    }
    heldFor.set(group, control);
    group.focus({ preventScroll: true });
  } else if (!disabled && document.activeElement === group && heldFor.get(group) === control) {
    control.focus({ preventScroll: true });
  }
}

/** Hides or shows `element`; one hidden with the focus in it hands the focus to the nearest
 *  control before it (or after it, when there is none before). */
export function setHidden(element: HTMLElement, hidden: boolean): void {
  if (element.hidden === hidden) return;
  const focused = document.activeElement;
  element.hidden = hidden;
  if (hidden && focusWasIn(element, focused)) focusFirst(nearestStopOutside(element));
}

/** The nearest control the player can Tab to before `part` (or after it) and not in it. */
function nearestStopOutside(part: Element): HTMLElement | undefined {
  const stops = tabStops(keyboardHolder()).filter((stop) => !part.contains(stop));
  return stops.filter((stop) => before(stop, part)).pop() ?? stops.find((stop) => before(part, stop));
}

// ---------------------------------------------------------------------------------------------
// Regions written again

/** What tells an element apart from its neighbours across writes of its region: its id, else its
 *  `data-key` (a selector's other data attributes hold its state), else all its data attributes. */
function identity(element: Element): string {
  if (element.id) return `#${element.id}`;
  const key = element.getAttribute("data-key");
  if (key !== null) return `key=${key}`;
  return element
    .getAttributeNames()
    .filter((name) => name.startsWith("data-"))
    .sort()
    .map((name) => `${name}=${element.getAttribute(name)}`)
    .join(" ");
}

/** What kind of control `element` is, whichever row it stands in: its id, else its tag and the
 *  names of its data attributes (their values tell the rows apart). */
function kindOf(element: Element): string {
  if (element.id) return `#${element.id}`;
  const names = element.getAttributeNames().filter((name) => name.startsWith("data-"));
  return [element.tagName, ...names.sort()].join(" ");
}

function placeOf(control: Element, region: Element, index: number): ControlPlace {
  const path = [identity(control)];
  for (let around = control.parentElement; around && around !== region; around = around.parentElement) {
    const name = identity(around);
    if (name) path.unshift(name);
  }
  return { path, index, kind: kindOf(control) };
}

const placesOf = (stops: readonly HTMLElement[], region: Element) => stops.map((stop, index) => placeOf(stop, region, index));

/**
 * Writes `markup` into `region`. When a control in it had the focus, the focus goes to the same
 * control in the new markup (known by its identity and its rows'), else to the first control of
 * its row, else (its row gone) to the nearest control that stood beside it, one of its kind first,
 * else to the nearest control around the region: never to the page's body, nor to the top of a
 * scrolled part. A scrolled part of the region that has an id keeps its place, and so does the
 * region itself.
 */
export function writeRegion(region: HTMLElement, markup: string): void {
  const focused = focusedControl();
  const control = focused && focused !== region && region.contains(focused) ? focused : null;
  const stopsThen = control ? tabStops(region) : [];
  const lost = control ? placeOf(control, region, stopsThen.filter((stop) => before(stop, control)).length) : null;
  const was = placesOf(stopsThen, region);
  const scrolled = [...region.querySelectorAll("[id]")]
    .filter((part) => part.scrollTop !== 0 || part.scrollLeft !== 0)
    .map((part) => ({ id: part.id, top: part.scrollTop, left: part.scrollLeft }));
  const own = { top: region.scrollTop, left: region.scrollLeft };
  region.innerHTML = markup;
  if (own.top !== 0 || own.left !== 0) region.scrollTo({ ...own, behavior: "instant" });
  for (const { id, top, left } of scrolled) {
    const part = region.querySelector(`#${CSS.escape(id)}`);
    if (part) part.scrollTo({ top, left, behavior: "instant" });
  }
  if (!lost) return;
  const stops = tabStops(region);
  const heir = stops[focusHeir(lost, was, placesOf(stops, region))];
  focusFirst(heir, nearestStopOutside(region));
}

/** Focuses `element` without letting the engine scroll boxes that only clip (that could shift a
 *  whole view), then scrolls the box that scrolls it, if any, just enough to show it whole. */
export function focusInPlace(element: HTMLElement): void {
  element.focus({ preventScroll: true });
  for (let box = element.parentElement; box; box = box.parentElement) {
    const overflow = getComputedStyle(box).overflowY;
    if (overflow !== "auto" && overflow !== "scroll") continue;
    const frame = box.getBoundingClientRect();
    const place = element.getBoundingClientRect();
    if (place.top < frame.top) box.scrollTop -= frame.top - place.top;
    else if (place.bottom > frame.bottom) box.scrollTop += Math.min(place.bottom - frame.bottom, place.top - frame.top);
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Keys

/** Enter and Space on an element of `selector` in `container` (the element itself focused, not a
 *  control inside it) act as a click on it, as they do on a button. */
export function clickOnKeys(container: Element, selector: string): void {
  container.addEventListener("keydown", (event) => {
    if (!(event instanceof KeyboardEvent) || (event.key !== "Enter" && event.key !== " ")) return;
    if (event.repeat || event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    if (!(target instanceof HTMLElement) || !target.matches(selector)) return;
    event.preventDefault();
    target.click();
  });
}

// The page utilities: element lookup, HTML escaping, site links and the confirmation dialog.
// The status line (showMessage) lives with the progress region that shows it.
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

export function setText(element: Element, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

/**
 * Lines inside `root` matching `selector` are one line cut with an ellipsis; while one is cut, its
 * whole text is its tooltip, so a long error can still be read. Measured when the pointer comes
 * over the line, so the text and the layout are those the player sees then.
 */
export function tooltipWhenCut(root: Element, selector: string): void {
  root.addEventListener("pointerover", (event) => {
    const line = event.target instanceof Element ? event.target.closest<HTMLElement>(selector) : null;
    if (!line) return;
    if (line.scrollWidth > line.clientWidth) line.title = line.textContent ?? "";
    else line.removeAttribute("title");
  });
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

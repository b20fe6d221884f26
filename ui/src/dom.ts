// The page utilities: element lookup, HTML escaping, site links and the confirmation dialog.
// The status line (showMessage) lives with the progress region that shows it.
import { state } from "./state";

export function requireElement<T extends Element = HTMLElement>(selector: string): T {
  const found = document.querySelector<T>(selector);
  if (!found) throw new Error(`missing element ${selector}`);
  return found;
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

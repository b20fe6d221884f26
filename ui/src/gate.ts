// The login gate: checks an account with the website and keeps it as a login profile.
import { actions } from "./actions";
import { api } from "./api";
import { requireElement, siteLink, speak, tooltipWhenCut } from "./dom";
import { focusWasIn, holdTab, setDisabled } from "./focus";
import { state } from "./state";
import { keys, storage } from "./storage";
import { profileForLogin, uuidV4 } from "./login-rules";

export const defaultLead = "Log in with your Vessmark account.";

// The fields' placeholders are their only captions, and go as the player types: a reader hears
// the fields named as the placeholders read. The error line is an alert: a reader hears a refused
// login at once, wherever the focus is (each check empties it first, so the same refusal twice is
// heard twice).
export const gateMarkup = `<section id="login-gate" class="login-gate" hidden>
  <div class="login-card">
    <img class="login-logo" src="./scenes/login-logo.png" alt="Vessmark">
    <div class="login-rule"><span></span></div>
    <h2>LOGIN</h2>
    <p id="gate-lead">${defaultLead}</p>
    <form id="gate-form" autocomplete="off">
      <input id="gate-user" type="text" placeholder="Username" aria-label="Username" spellcheck="false">
      <input id="gate-pass" type="password" placeholder="Password" aria-label="Password">
      <p id="gate-error" class="gate-error" role="alert" aria-atomic="false"></p>
      <button id="gate-continue" class="gate-continue" type="submit">Continue</button>
    </form>
    <button id="gate-create" class="link" type="button">Create account</button>
    <div class="gate-foot"><span>Just looking around?</span><button id="gate-skip" class="link" type="button">Continue without logging in</button></div>
  </div>
</section>`;

/** Shows `text` in the error line; each is a new alert, the same words again too. */
const showError = (line: Element, text: string) => speak(line, { text, report: {} });

let afterLogin: (() => void) | null = null;
// Lets go of the keyboard, which the open gate holds: Tab goes round its controls.
let releaseTab: (() => void) | null = null;

// While the gate shows, the page behind it takes neither the focus, a click nor a key: a Play
// reached by Shift+Tab would launch with the gate still open. Everything in the window is made
// inert but the gate itself, the title bar, whose buttons stay usable, and the question dialog,
// which takes no focus while closed and must be answerable when a question is asked.
function holdPageBehind(held: boolean): void {
  const gate = requireElement("#login-gate");
  for (const region of gate.parentElement?.children ?? []) {
    if (region === gate || region.classList.contains("titlebar") || !(region instanceof HTMLElement)) continue;
    if (!(region instanceof HTMLDialogElement)) region.inert = held;
  }
}

export function showLoginGate(username = "", lead = defaultLead, after: (() => void) | null = null): void {
  afterLogin = after;
  requireElement("#gate-lead").textContent = lead;
  const user = requireElement<HTMLInputElement>("#gate-user");
  const pass = requireElement<HTMLInputElement>("#gate-pass");
  user.value = username;
  pass.value = "";
  showError(requireElement("#gate-error"), "");
  const gate = requireElement("#login-gate");
  gate.hidden = false;
  holdPageBehind(true);
  releaseTab ??= holdTab(gate);
  (username ? pass : user).focus();
}

export function hideLoginGate(): void {
  const gate = requireElement("#login-gate");
  const focused = document.activeElement;
  gate.hidden = true;
  holdPageBehind(false);
  releaseTab?.();
  releaseTab = null;
  actions.renderCharacterSelect();
  // A hidden field can keep the focus, and Enter in it would log in again unseen: the focus goes
  // on to a control the player sees, or else nowhere.
  if (focusWasIn(gate, focused) && !actions.focusHome() && focused instanceof HTMLElement) focused.blur();
}

export async function submitLogin(): Promise<void> {
  const username = requireElement<HTMLInputElement>("#gate-user").value.trim();
  const password = requireElement<HTMLInputElement>("#gate-pass").value;
  const error = requireElement("#gate-error");
  if (username === "" || password === "") {
    showError(error, "Enter your username and password.");
    return;
  }
  const button = requireElement<HTMLButtonElement>("#gate-continue");
  setDisabled(button, true);
  button.textContent = "Checking…";
  showError(error, "");
  try {
    if (!(await api.verifyAccount(username, password))) {
      showError(error, "That username and password don’t match an account.");
      return;
    }
    const profile = profileForLogin(state.profiles, username, uuidV4);
    await api.saveProfile(profile, password);
    storage.set(keys.skippedLogin, null);
    await actions.reloadProfiles(profile.id);
    hideLoginGate();
    actions.showMessage(`Logged in as ${username}.`);
    const action = afterLogin;
    afterLogin = null;
    action?.();
  } catch (failure) {
    showError(error, String(failure));
  } finally {
    setDisabled(button, false);
    button.textContent = "Continue";
  }
}

export function bindLoginGate(): void {
  tooltipWhenCut(requireElement("#login-gate"), "#gate-lead, .gate-error");
  requireElement("#gate-form").addEventListener("submit", (event) => {
    event.preventDefault();
    if (!requireElement("#login-gate").hidden) void submitLogin();
  });
  requireElement("#gate-create").addEventListener("click", () => void api.openUrl(siteLink("/register")).catch(() => {}));
  requireElement("#gate-skip").addEventListener("click", () => {
    storage.set(keys.skippedLogin, "1");
    afterLogin = null;
    hideLoginGate();
  });
}

// The Play panel: game client and character choice, the clock, the Play button and the launch,
// and deep links.
import { actions } from "./actions";
import { api } from "./api";
import type { DeepLink, ProfileSummary } from "./api";
import { askConfirm, escapeHtml, focusShown, requireElement, setMarkup, setText, setTooltip, siteLink } from "./dom";
import { focusFirst, setDisabled } from "./focus";
import { icons } from "./icons";
import { state } from "./state";
import { keys, storage } from "./storage";
import { selectedWorld } from "./world-rules";
import {
  accountIndex,
  addAccount,
  characterOptionText,
  clockText,
  gameClientFromStorage,
  launchRequest,
  launchedText,
  noAccount,
  playButton,
} from "./play-rules";

export const playPanelMarkup = `<aside class="panel login-panel">
  <h2 class="panel-title">Play</h2>
  <label class="field">Game client<select id="client-select">
    <option value="veyra">Vessmark client</option>
    <option value="classic">Classic client</option>
  </select></label>
  <label class="field">Character<select id="character-select"></select></label>
  <button id="account-settings" class="link field-link" type="button">${icons.person} Account settings</button>
  <p id="clock" class="clock"></p>
</aside>`;

export const playButtonMarkup = `<button id="play" class="play" type="button">Play</button>`;

export function currentProfile(): ProfileSummary | null {
  return state.profiles[state.account] ?? null;
}

export function renderCharacterSelect(): void {
  const select = requireElement<HTMLSelectElement>("#character-select");
  select.innerHTML =
    state.profiles
      .map((profile, index) => `<option value="${index}">${escapeHtml(characterOptionText(profile))}</option>`)
      .join("") + `<option value="${noAccount}">No account</option><option value="${addAccount}">Add an account…</option>`;
  select.value = currentProfile() ? String(state.account) : noAccount;
  fitShownCharacter();
}

const textMeasure = document.createElement("canvas").getContext("2d");

// Canvas and layout may round a text's width apart by a fraction of a pixel; this keeps the
// select's own ellipsis from cutting the end of a text that was fitted to the last pixel.
const FIT_SLACK_PX = 2;

/**
 * Cuts the shown profile's label to the select's width so that " (log in again)" always shows,
 * with the whole text as the select's tooltip. The other options keep their whole texts, so the
 * open list tells apart long labels that begin alike. A select without a box (its view hidden)
 * shows the whole text until the observer bound in bindPlayPanel sees it get one.
 */
function fitShownCharacter(): void {
  const select = requireElement<HTMLSelectElement>("#character-select");
  const option = select.selectedOptions[0];
  const profile = currentProfile();
  select.removeAttribute("title");
  if (!option || !profile || !textMeasure || select.clientWidth === 0) return;
  const style = getComputedStyle(select);
  const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - FIT_SLACK_PX;
  textMeasure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const whole = characterOptionText(profile);
  option.textContent = characterOptionText(profile, room, (text) => textMeasure.measureText(text).width);
  if (option.textContent !== whole) setTooltip(select, whole);
}

export function selectAccount(index: number): void {
  state.account = index;
  storage.set(keys.selectedProfile, currentProfile()?.id ?? noAccount);
  renderCharacterSelect();
}

export async function reloadProfiles(id?: string): Promise<void> {
  state.profiles = await api.loadProfiles();
  state.account = accountIndex(state.profiles, id ?? storage.get(keys.selectedProfile));
  renderCharacterSelect();
}

export function renderClock(): void {
  setMarkup(requireElement("#clock"), `${icons.clock} ${clockText(new Date())}`);
}

function shownWorld() {
  return selectedWorld(state.worlds, state.config?.betaEnabled === true, state.selectedWorldId);
}

/** Focuses Play when it is shown and can be pressed; tells whether it did. */
export function focusPlay(): boolean {
  const play = requireElement<HTMLButtonElement>("#play");
  return !play.disabled && focusShown(play);
}

export function renderPlayButton(): void {
  const look = playButton(shownWorld(), actions.playHeld());
  const play = requireElement<HTMLButtonElement>("#play");
  // Each assignment counts as a change even with the same value: only what differs is written.
  setDisabled(play, look.disabled);
  setText(play, look.text);
  setTooltip(play, look.title);
  setDisabled(requireElement<HTMLButtonElement>("#repair"), look.repairDisabled);
}

export async function playSelectedWorld(): Promise<void> {
  const world = shownWorld();
  if (!world || !world.online || world.maintenance || actions.playHeld()) return;
  const profile = currentProfile();
  if (profile && !profile.hasPassword) {
    actions.showLoginGate(profile.username, `Log in again as ${profile.label} to play.`, () => void playSelectedWorld());
    return;
  }
  const client = requireElement<HTMLSelectElement>("#client-select").value;
  const request = launchRequest(world, profile, client);
  const opener = document.activeElement;
  try {
    if (await api.gameRunning()) {
      const load = await askConfirm(
        `The game is already open. Load ${world.name} in it? Anyone logged in there is logged out.`,
        "Load",
      );
      if (!load) return;
    }
    if (world.channel === "beta") actions.showMessage("Getting the beta client . . .");
    await api.launchGame(request);
    gameOpener = opener instanceof HTMLElement && opener !== document.body ? opener : null;
    actions.stopMusic();
    actions.showMessage(launchedText(world, request.profile.username), false, true);
  } catch (error) {
    actions.showMessage(`Unable to launch: ${String(error)}`, true);
  }
}

// The control that opened the game window (Play, or the login gate's Continue that led to the
// launch), while the game window is open and the player has not taken up the launcher since.
let gameOpener: HTMLElement | null = null;

/**
 * The game window has closed: the focus goes back to the control that opened it, as a dialog
 * gives it back, once this window has the keyboard again. The window manager hands this window
 * the keyboard, and the engine may then put the focus on the page's first control, where the
 * player never was. A player who used the launcher while the game ran keeps the focus where it is.
 */
export function returnFromGame(): void {
  const opener = gameOpener;
  gameOpener = null;
  if (!opener) return;
  // Looked at again a frame later: the engine's own move may come just after the window's focus.
  const back = () => {
    if (gameOpener !== null) return; // a new launch since
    if (document.activeElement !== opener) focusFirst(opener, actions.focusHome);
  };
  const backNowAndAfterAFrame = () => {
    back();
    requestAnimationFrame(back);
  };
  if (document.hasFocus()) backNowAndAfterAFrame();
  else window.addEventListener("focus", backNowAndAfterAFrame, { once: true });
}

function pulsePlay(): void {
  const play = requireElement("#play");
  play.classList.remove("pulse");
  void play.offsetWidth; // the browser applies the removal before the class returns
  play.classList.add("pulse");
}

export function handleDeepLink(link: DeepLink): void {
  actions.showHome();
  if (link.world === null || link.world === undefined) return;
  const world = state.worlds.find((candidate) => candidate.id === link.world);
  if (!world) {
    actions.showMessage(`The link asked for world ${link.world}, which isn't in the list.`, true);
    return;
  }
  actions.selectWorld(world.id);
  if (link.action !== "play") return;
  if (world.maintenance) {
    actions.showMessage(`${world.name} is under maintenance - please come back later.`, true);
    return;
  }
  pulsePlay();
  actions.showMessage(`${world.name} is selected - press Play to join.`);
}

export function bindPlayPanel(): void {
  // A key or a press in this window while the game runs: the player has taken up the launcher.
  const takenUp = () => (gameOpener = null);
  document.addEventListener("keydown", takenUp, true);
  document.addEventListener("pointerdown", takenUp, true);
  const clientSelect = requireElement<HTMLSelectElement>("#client-select");
  clientSelect.value = gameClientFromStorage(storage.get(keys.gameClient));
  clientSelect.addEventListener("change", () => storage.set(keys.gameClient, clientSelect.value));
  const characterSelect = requireElement<HTMLSelectElement>("#character-select");
  new ResizeObserver(fitShownCharacter).observe(characterSelect);
  characterSelect.addEventListener("change", () => {
    const value = characterSelect.value;
    if (value === addAccount) {
      renderCharacterSelect();
      actions.showLoginGate();
    } else if (value === noAccount) {
      selectAccount(-1);
    } else {
      selectAccount(Number(value));
    }
  });
  requireElement("#account-settings").addEventListener("click", () => void api.openUrl(siteLink("/account")).catch(() => {}));
  requireElement("#play").addEventListener("click", () => void playSelectedWorld());
  renderClock();
  window.setInterval(renderClock, 15000);
}

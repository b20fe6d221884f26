// The update progress region, the client update run, the revision label and the launcher update
// banner. The texts come from format.ts; this module only moves them onto the page.
import { actions } from "./actions";
import { api } from "./api";
import type { ClientProgress, LauncherUpdateProgress } from "./api";
import { askConfirm, requireElement, setText, speak, tooltipWhenCut } from "./dom";
import { setDisabled } from "./focus";
import {
  bannerNotesText,
  bannerVersionText,
  failureRecord,
  isRunningPhase,
  launcherDownloadRecord,
  progressView,
  revisionText,
} from "./format";
import { icons } from "./icons";
import { progressLines } from "./live-rules";
import { statusAfterGameClosed } from "./play-rules";
import { state } from "./state";

const REPAIR_QUESTION = "Check every client file and download any that are damaged or missing?";
const GAME_OPEN_QUESTION = "Updating closes the launcher and the game. Update now?";

// The launcher install keeps its own flag beside the client run's `state.updating`: a client run
// that ends during an install must neither release Play nor let another run start.
let installingLauncher = false;

/** Play, repair and new client runs wait while a client update or a launcher install runs. */
export function playHeld(): boolean {
  return state.updating || installingLauncher;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The label and the reporting part of the detail line are polite status regions: a reader hears a
// phase as it begins and an update's outcome or a message as it comes. The bar, its percentage and
// the detail of a running phase change with every piece downloaded and are not announced.
export const progressMarkup = `<section id="progress" class="progress">
  <p id="progress-label" class="progress-label" role="status" aria-atomic="false"></p>
  <div id="progress-track" class="progress-track" hidden>
    <div id="progress-bar" class="progress-bar"></div>
    <span id="progress-percent" class="progress-percent"></span>
  </div>
  <p id="progress-detail" class="progress-detail"><span id="progress-said" role="status" aria-atomic="false"></span><span id="progress-running"></span></p>
</section>`;

export const launcherUpdateMarkup = `<section id="launcher-update" class="launcher-update" hidden>
  <p><b id="launcher-update-version"></b><span id="launcher-update-notes"></span></p>
  <button id="launcher-update-go" class="btn small blue" type="button">Update launcher</button>
</section>`;

export const repairButtonMarkup = `<button id="repair" class="square-btn" type="button" aria-label="Repair the client" data-tip="Repair the client">${icons.wrench}</button>`;

/** The status message: shown in the detail line whenever no update phase is running. */
export function showMessage(text: string, error = false, aboutGame = false): void {
  state.message = aboutGame ? { text, error, aboutGame } : { text, error };
  renderProgress();
}

/** The game window has closed: a status line about it goes with it. */
export function onGameClosed(): void {
  const kept = statusAfterGameClosed(state.message);
  if (kept === state.message) return;
  state.message = kept;
  renderProgress();
}

export function renderProgress(): void {
  const view = progressView(state.progress, state.message);
  const lines = progressLines(view);
  const label = requireElement("#progress-label");
  const track = requireElement("#progress-track");
  const detail = requireElement("#progress-detail");
  speak(label, lines.label);
  label.classList.toggle("bad", view.labelBad);
  track.hidden = !view.track;
  if (view.track) {
    const bar = requireElement("#progress-bar");
    bar.style.width = view.barWidth;
    bar.classList.toggle("indeterminate", view.indeterminate);
    requireElement("#progress-percent").textContent = view.percent;
  }
  speak(requireElement("#progress-said"), lines.said);
  setText(requireElement("#progress-running"), lines.ticks);
  if (view.detailBad !== null) detail.classList.toggle("bad", view.detailBad);
  actions.renderSettingsStatus();
}

export function renderRevision(): void {
  requireElement("#revision").textContent = revisionText(state.client);
}

/** A client-update event: the record replaces the last one; a running phase ends the message. */
export function onClientProgress(progress: ClientProgress): void {
  state.progress = progress;
  if (isRunningPhase(progress.phase)) state.message = null;
  renderProgress();
}

/** One update run of the live client; a trigger that finds a run or an install under way is dropped. */
export async function runClientUpdate(repair = false): Promise<void> {
  if (playHeld()) return;
  state.updating = true;
  state.message = null;
  actions.renderPlayButton();
  try {
    state.progress = await api.updateClient(repair, "live");
  } catch (error) {
    state.progress = failureRecord(errorText(error));
  }
  state.updating = false;
  try {
    state.client = await api.clientInfo("live");
  } catch {
    // The label keeps the revision it had.
  }
  renderRevision();
  renderProgress();
  actions.renderPlayButton();
}

async function askRepair(): Promise<void> {
  if (playHeld()) return;
  if (await askConfirm(REPAIR_QUESTION, "Repair")) await runClientUpdate(true);
}

/** Once per page life, after the start-up client update: shows the banner for a newer launcher. */
export async function checkLauncherRelease(): Promise<void> {
  try {
    state.launcherRelease = await api.checkLauncherUpdate();
  } catch (error) {
    console.warn("launcher update check:", errorText(error));
    state.launcherRelease = null;
  }
  const release = state.launcherRelease;
  const banner = requireElement("#launcher-update");
  banner.hidden = release === null;
  if (!release) return;
  requireElement("#launcher-update-version").textContent = bannerVersionText(release);
  requireElement("#launcher-update-notes").textContent = bannerNotesText(release);
}

export async function installLauncherRelease(): Promise<void> {
  const release = state.launcherRelease;
  const button = requireElement<HTMLButtonElement>("#launcher-update-go");
  if (!release || installingLauncher || button.disabled) return;
  // Held from the click on, so a second click while the game question is open starts nothing.
  setDisabled(button, true);
  let proceed = false;
  try {
    proceed = !(await api.gameRunning()) || (await askConfirm(GAME_OPEN_QUESTION, "Update"));
  } catch {
    // Without knowing whether the game is open the install does not start.
  }
  if (!proceed) {
    setDisabled(button, false);
    return;
  }
  installingLauncher = true;
  actions.renderPlayButton();
  showMessage(`Downloading launcher ${release.version} . . .`);
  try {
    // A successful install ends the launcher, so this call only ever answers with a failure.
    await api.installLauncherUpdate();
  } catch (error) {
    installingLauncher = false;
    setDisabled(button, false);
    actions.renderPlayButton();
    state.progress = null;
    showMessage(`The launcher update failed: ${errorText(error)}`, true);
  }
}

export function onLauncherProgress(event: LauncherUpdateProgress): void {
  if (event.finished) {
    state.progress = null;
    showMessage("Installing the new launcher . . .");
    return;
  }
  state.progress = launcherDownloadRecord(event);
  renderProgress();
}

export function bindProgress(): void {
  requireElement("#repair").addEventListener("click", () => void askRepair());
  requireElement("#launcher-update-go").addEventListener("click", () => void installLauncherRelease());
  tooltipWhenCut(requireElement("#progress"), ".progress-label, .progress-detail");
}

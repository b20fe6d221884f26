// The progress region, the client update run, the revision label and the launcher update banner.
import { api } from "./api";
import type { ClientProgress, LauncherUpdateProgress } from "./api";
import { askConfirm, requireElement } from "./dom";
import { formatBytes, percentOf } from "./format";
import { icons } from "./icons";
import { renderPlayButton } from "./play";
import { state } from "./state";

export const progressMarkup = `<section id="progress" class="progress">
  <p id="progress-label" class="progress-label"></p>
  <div id="progress-track" class="progress-track" hidden><div id="progress-bar" class="progress-bar"></div><span id="progress-percent"></span></div>
  <p id="progress-detail" class="progress-detail"></p>
</section>`;

export const repairButtonMarkup = `<button id="repair" class="square-btn" type="button" title="Repair the client">${icons.wrench}</button>`;

export const launcherUpdateMarkup = `<section id="launcher-update" class="launcher-update" hidden>
  <p><b id="launcher-update-version"></b><span id="launcher-update-notes"></span></p>
  <button id="launcher-update-go" class="btn small blue" type="button">Update launcher</button>
</section>`;

const phaseLabels: Record<string, string> = {
  checking: "Checking for updates",
  downloading: "Updating",
  installing: "Installing",
  ready: "Ready",
  current: "Ready",
  offline: "Ready",
  "rolled-back": "Rolled back",
  error: "Update failed",
};

const running = (phase: string | undefined) => phase === "checking" || phase === "downloading" || phase === "installing";

// The status line: shown in the detail line whenever no update phase is running.
export function showMessage(text: string, error = false): void {
  state.message = { text, error };
  renderProgress();
}

export function renderProgress(): void {
  const label = requireElement("#progress-label");
  const track = requireElement("#progress-track");
  const bar = requireElement("#progress-bar");
  const percent = requireElement("#progress-percent");
  const detail = requireElement("#progress-detail");
  const progress = state.progress;
  if (progress && running(progress.phase)) {
    const checking = progress.phase === "checking";
    const share = `${percentOf(progress.done, progress.total)}%`;
    track.hidden = false;
    label.className = "progress-label";
    label.textContent = phaseLabels[progress.phase];
    bar.style.width = checking ? "100%" : share;
    bar.classList.toggle("indeterminate", checking);
    percent.textContent = checking ? "" : share;
    detail.textContent = checking
      ? "Asking the update server . . ."
      : progress.phase === "installing"
        ? "Swapping in the new client . . ."
        : `${progress.file ?? ""} · ${formatBytes(progress.done)} of ${formatBytes(progress.total)}`;
    return;
  }
  track.hidden = true;
  const message = state.message;
  label.textContent = message ? "" : progress ? (phaseLabels[progress.phase] ?? "") : "";
  label.className = progress?.phase === "error" ? "progress-label bad" : "progress-label";
  detail.textContent = message ? message.text : (progress?.message ?? "");
  detail.className = message?.error ? "progress-detail bad" : "progress-detail";
}

export function renderRevision(): void {
  const client = state.client;
  requireElement("#revision").textContent = !client
    ? ""
    : client.source === "cache"
      ? `client ${client.revision ?? ""}`
      : client.source === "local"
        ? "local client build"
        : "bundled client";
}

export function onClientProgress(progress: ClientProgress): void {
  state.progress = progress;
  if (running(progress.phase)) state.message = null;
  renderProgress();
}

export function onLauncherProgress(progress: LauncherUpdateProgress): void {
  if (progress.finished) {
    state.progress = null;
    showMessage("Installing the new launcher . . .");
    return;
  }
  state.progress = {
    phase: "downloading",
    revision: null,
    done: progress.done,
    total: progress.total ?? 0,
    file: "launcher installer",
    message: null,
  };
  renderProgress();
}

export async function runClientUpdate(repair = false): Promise<void> {
  if (state.updating) return;
  state.updating = true;
  state.message = null;
  renderPlayButton();
  try {
    state.progress = await api.updateClient(repair, "live");
  } catch (error) {
    state.progress = { phase: "error", revision: null, done: 0, total: 0, file: null, message: String(error) };
  }
  state.updating = false;
  try {
    state.client = await api.clientInfo("live");
  } catch {
    // the revision label keeps what it showed
  }
  renderRevision();
  renderProgress();
  renderPlayButton();
}

export async function checkLauncherRelease(): Promise<void> {
  try {
    state.launcherRelease = await api.checkLauncherUpdate();
  } catch (error) {
    console.warn("launcher update check:", error);
    state.launcherRelease = null;
  }
  const release = state.launcherRelease;
  requireElement("#launcher-update").hidden = release === null;
  if (release) {
    requireElement("#launcher-update-version").textContent = `Launcher ${release.version} is available`;
    requireElement("#launcher-update-notes").textContent = ` (you have ${release.currentVersion})`;
  }
}

export async function installLauncherRelease(): Promise<void> {
  const release = state.launcherRelease;
  if (!release) return;
  try {
    if ((await api.gameRunning()) && !(await askConfirm("Updating closes the launcher and the game. Update now?", "Update")))
      return;
  } catch {
    return;
  }
  const button = requireElement<HTMLButtonElement>("#launcher-update-go");
  button.disabled = true;
  state.updating = true;
  renderPlayButton();
  showMessage(`Downloading launcher ${release.version} . . .`);
  try {
    await api.installLauncherUpdate();
  } catch (error) {
    state.updating = false;
    button.disabled = false;
    renderPlayButton();
    state.progress = null;
    showMessage(`The launcher update failed: ${String(error)}`, true);
  }
}

export function bindProgress(): void {
  requireElement("#repair").addEventListener("click", async () => {
    if (await askConfirm("Check every client file and download any that are damaged or missing?", "Repair"))
      void runClientUpdate(true);
  });
  requireElement("#launcher-update-go").addEventListener("click", () => void installLauncherRelease());
}


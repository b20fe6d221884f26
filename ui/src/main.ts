// The page's start-up: the skeleton, the controls, the empty regions, the music, then the
// configuration, profiles and client, the login gate, the first refreshes, a pending deep link,
// the periodic refresh, the client update and last the launcher update check.
import "./style.css";
import { api } from "./api";
import { events } from "./events";
import { bindLoginGate, showLoginGate } from "./gate";
import { bindNews, refreshNews, renderSlides } from "./news";
import { bindPlayPanel, handleDeepLink, reloadProfiles, renderPlayButton } from "./play";
import {
  bindProgress,
  checkLauncherRelease,
  onClientProgress,
  onLauncherProgress,
  renderProgress,
  renderRevision,
  runClientUpdate,
  showMessage,
} from "./progress";
import { bindSettings } from "./settings";
import { bindShellControls, music, renderShell } from "./shell";
import { state } from "./state";
import { keys, storage } from "./storage";
import { bindWorldList, refreshStatus, refreshWorlds, renderWorldList } from "./worlds";

const refreshPeriod = 30000;

function bindControls(): void {
  bindShellControls();
  bindLoginGate();
  bindWorldList();
  bindNews();
  bindProgress();
  bindSettings();
  bindPlayPanel();
  events.onUpdate(onClientProgress);
  events.onOutdated(() => {
    showMessage("A world said the client is out of date - checking for an update.", true);
    void runClientUpdate();
  });
  events.onSwitchFailed((error) => showMessage(`Unable to switch worlds: ${String(error)}`, true));
  events.onDeepLink(handleDeepLink);
  events.onLauncherUpdate(onLauncherProgress);
}

// Runs one start-up step, or one tick's refresh: a failure is its own and never keeps the steps
// after it from running.
async function step(name: string, run: () => unknown): Promise<void> {
  try {
    await run();
  } catch (error) {
    console.warn(`${name} failed:`, error);
  }
}

export async function startPage(): Promise<void> {
  renderShell();
  bindControls();
  renderSlides();
  renderWorldList();
  renderProgress();
  renderPlayButton();
  music.start();

  try {
    state.config = await api.getConfig();
    await reloadProfiles();
  } catch (error) {
    showMessage(`Startup failed: ${String(error)}`, true);
    return;
  }
  try {
    state.client = await api.clientInfo("live");
  } catch {
    state.client = null;
  }
  await step("revision", renderRevision);

  await step("login gate", () => {
    if (state.profiles.length === 0 && storage.get(keys.skippedLogin) !== "1") showLoginGate();
  });

  await Promise.all([step("worlds", () => refreshWorlds()), step("news", refreshNews), step("status", refreshStatus)]);
  await step("deep link", async () => {
    const link = await api.takeDeepLink().catch(() => null);
    if (link) handleDeepLink(link);
  });

  window.setInterval(() => {
    void step("worlds", () => refreshWorlds(true));
    void step("status", refreshStatus);
  }, refreshPeriod);

  await step("client update", () => runClientUpdate());
  await step("launcher update check", checkLauncherRelease);
}

if (document.querySelector("#app")) void startPage();

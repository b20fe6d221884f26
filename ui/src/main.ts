// The page's start-up, and the one place where the regions meet: each region is wired here to
// the actions the others may ask of it (actions.ts), and the view switches, which close one
// region and open another, live here too. Start-up: the skeleton, the controls, the empty
// regions, the music, then the configuration, profiles and client, the login gate, the first
// refreshes, a pending deep link, the periodic refresh, the client update and last the launcher
// update check.
import "./style.css";
import { wireActions } from "./actions";
import { api } from "./api";
import { bindTooltips } from "./dom";
import { events } from "./events";
import { bindTabRound } from "./focus";
import { bindLoginGate, gateMarkup, showLoginGate } from "./gate";
import { MusicPlayer } from "./music";
import { bindNews, newsBoxMarkup, newsPageMarkup, refreshNews, renderNewsGrid, renderSlides, stopNewsLoading } from "./news";
import {
  bindPlayPanel,
  focusPlay,
  handleDeepLink,
  playButtonMarkup,
  playPanelMarkup,
  playSelectedWorld,
  reloadProfiles,
  renderCharacterSelect,
  renderPlayButton,
  returnFromGame,
} from "./play";
import {
  bindProgress,
  checkLauncherRelease,
  launcherUpdateMarkup,
  onClientProgress,
  onGameClosed,
  onLauncherProgress,
  playHeld,
  progressMarkup,
  renderProgress,
  renderRevision,
  repairButtonMarkup,
  runClientUpdate,
  showMessage,
} from "./progress";
import { gameFocus, watchPageRest } from "./rest";
import { addScene } from "./scene";
import { bindSettings, closeSettings, loadHub, openSettingsPage, renderSettingsStatus } from "./settings";
import { bindShellControls, renderMusicButton, renderShell, showOnly } from "./shell";
import { state } from "./state";
import { keys, storage } from "./storage";
import {
  bindWorldList,
  focusWorldList,
  refreshStatus,
  refreshWorlds,
  renderWorldList,
  selectWorld,
  serverWidgetMarkup,
  showGamePort,
  worldsPanelMarkup,
} from "./worlds";

const refreshPeriod = 30000;

const music = new MusicPlayer(renderMusicButton);

// The view switches: the home view, the news page and the settings page fill the same area.

/** Drops the settings page's working copy and shows the home view. */
function showHome(): void {
  closeSettings();
  showOnly("home");
}

/** Nothing while the configuration is missing; else the settings page, then its hub list. */
async function openSettings(): Promise<void> {
  if (!(await openSettingsPage())) return;
  showOnly("settings");
  void loadHub();
}

function showNewsPage(): void {
  showHome();
  renderNewsGrid();
  showOnly("news-page");
}

wireActions({
  showHome,
  openSettings,
  showNewsPage,
  showMessage,
  renderProgress,
  renderRevision,
  playHeld,
  runClientUpdate,
  showLoginGate,
  focusHome: () => focusPlay() || focusWorldList(),
  reloadProfiles,
  renderCharacterSelect,
  renderPlayButton,
  playSelectedWorld,
  selectWorld,
  refreshWorlds,
  refreshStatus,
  refreshNews,
  renderSettingsStatus,
  musicMuted: () => music.muted,
  toggleMusic: () => music.toggle(),
  stopMusic: () => music.stop(),
});

function renderPage(): void {
  const frame = renderShell({
    launcherUpdate: launcherUpdateMarkup,
    serverWidget: serverWidgetMarkup,
    worldsPanel: worldsPanelMarkup,
    newsBox: newsBoxMarkup,
    progress: progressMarkup,
    playPanel: playPanelMarkup,
    repairButton: repairButtonMarkup,
    playButton: playButtonMarkup,
    newsPage: newsPageMarkup,
    loginGate: gateMarkup,
  });
  addScene(frame);
}

function bindControls(): void {
  bindTabRound();
  bindTooltips();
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
  events.onSwitchFailed((error) => showMessage(`Unable to switch worlds: ${String(error)}`, true, true));
  events.onGameClosed(onGameClosed);
  events.onGameClosed(returnFromGame);
  events.onDeepLink(handleDeepLink);
  events.onLauncherUpdate(onLauncherProgress);
  events.onGameFocus(gameFocus);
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
  watchPageRest();
  renderPage();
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
    stopNewsLoading();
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

  await Promise.all([
    step("worlds", () => refreshWorlds()),
    step("news", refreshNews),
    step("status", refreshStatus),
    step("game port", showGamePort),
  ]);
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

// The page skeleton, the title bar and top navigation, and the switching between views.
import { api, appWindow } from "./api";
import { requireElement, siteLink } from "./dom";
import { gateMarkup } from "./gate";
import { icons } from "./icons";
import { MusicPlayer } from "./music";
import { newsBoxMarkup, newsPageMarkup, renderNewsGrid } from "./news";
import { playButtonMarkup, playPanelMarkup } from "./play";
import { launcherUpdateMarkup, progressMarkup, repairButtonMarkup } from "./progress";
import { addScene } from "./scene";
import { closeSettings, loadHub, openSettingsPage } from "./settings";
import { state } from "./state";
import { serverWidgetMarkup, worldsPanelMarkup } from "./worlds";

// The shell's page library moves the window when a left press lands directly on an element
// with this attribute (not on a child without it).
export const dragRegion = "data-drag-region";

export function renderMusicButton(muted: boolean): void {
  const button = requireElement("#win-music");
  button.innerHTML = muted ? icons.musicOff : icons.musicOn;
  button.title = muted ? "Play music" : "Mute music";
}

export const music = new MusicPlayer(renderMusicButton);

const skeleton = () => `<div class="window">
<header class="titlebar" ${dragRegion}>
  <span class="titlebar-name" ${dragRegion}>Vessmark</span>
  <div class="window-controls">
    <button id="win-music" type="button"></button>
    <button id="win-settings" type="button" title="Settings">${icons.settings}</button>
    <button id="win-minimize" type="button" title="Minimize">${icons.minimize}</button>
    <button id="win-close" class="close" type="button" title="Close">${icons.close}</button>
  </div>
</header>
<nav class="topnav" ${dragRegion}>
  <button class="brand" type="button" title="Home"><img src="./logo-icon.png" alt=""><span>Vessmark</span></button>
  <div class="links">
    <button type="button" data-site="">Website</button>
    <button id="nav-news" type="button">News</button>
    <button type="button" data-site="/hiscores">Hiscores</button>
    <button type="button" data-site="/tradepost">Market</button>
  </div>
  <span id="revision" class="revision" title="Client revision"></span>
</nav>
${launcherUpdateMarkup}
${serverWidgetMarkup}
<main id="home" class="home">
  <img class="hero-logo" src="./scenes/login-logo.png" alt="Vessmark">
  ${worldsPanelMarkup}
  ${newsBoxMarkup}
  ${progressMarkup}
  ${playPanelMarkup}
  <div class="play-row">${repairButtonMarkup}${playButtonMarkup}</div>
</main>
<main id="settings" class="settings" hidden></main>
${newsPageMarkup}
${gateMarkup}
<dialog id="ask" class="ask">
  <p id="ask-text"></p>
  <div class="ask-actions">
    <button id="ask-no" class="btn red" type="button">Cancel</button>
    <button id="ask-yes" class="btn blue" type="button">OK</button>
  </div>
</dialog>
</div>`;

export function renderShell(): void {
  requireElement("#app").innerHTML = skeleton();
  addScene(requireElement(".window"));
  renderMusicButton(music.muted);
}

function showOnly(view: "home" | "settings" | "news-page"): void {
  for (const id of ["home", "settings", "news-page"]) requireElement(`#${id}`).hidden = id !== view;
  requireElement(".window").classList.toggle("on-settings", view !== "home");
}

export function showHome(): void {
  closeSettings();
  showOnly("home");
}

export async function openSettings(): Promise<void> {
  if (state.config === null) return;
  const [plugins, client, betaClient] = await Promise.all([
    api.listPlugins().catch(() => []),
    api.clientInfo("live").catch(() => state.client),
    api.clientInfo("beta").catch(() => null),
  ]);
  state.plugins = plugins;
  state.client = client;
  state.betaClient = betaClient;
  state.hub = null;
  openSettingsPage();
  showOnly("settings");
  void loadHub();
}

export function showNewsPage(): void {
  showHome();
  renderNewsGrid();
  showOnly("news-page");
}

export function bindShellControls(): void {
  requireElement("#win-music").addEventListener("click", () => music.toggle());
  requireElement("#win-settings").addEventListener("click", () => {
    if (requireElement("#settings").hidden) void openSettings();
    else showHome();
  });
  requireElement("#win-minimize").addEventListener("click", () => void appWindow.minimize().catch(() => {}));
  requireElement("#win-close").addEventListener("click", () => void appWindow.close().catch(() => {}));
  requireElement(".brand").addEventListener("click", showHome);
  requireElement("#nav-news").addEventListener("click", showNewsPage);
  for (const link of document.querySelectorAll<HTMLButtonElement>(".links button[data-site]")) {
    link.addEventListener("click", () => void api.openUrl(siteLink(link.dataset.site ?? "")).catch(() => {}));
  }
}

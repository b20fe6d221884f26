// The page skeleton, the title bar and top navigation, and the switching between views. The
// regions' own markup comes from main.ts, which gathers it from each region.
import { actions } from "./actions";
import { api, appWindow } from "./api";
import { requireElement, setTooltip, siteLink } from "./dom";
import { focusFirst, focusWasIn, tabStops } from "./focus";
import { icons } from "./icons";

// The shell's page library moves the window when a left press lands directly on an element
// with this attribute (not on a child without it).
export const dragRegion = "data-drag-region";

export function renderMusicButton(muted: boolean): void {
  const button = requireElement("#win-music");
  button.innerHTML = muted ? icons.musicOff : icons.musicOn;
  setTooltip(button, muted ? "Play music" : "Mute music");
}

/** The markup of the regions that the skeleton holds, each written by its own region. */
export interface RegionMarkup {
  launcherUpdate: string;
  serverWidget: string;
  worldsPanel: string;
  newsBox: string;
  progress: string;
  playPanel: string;
  repairButton: string;
  playButton: string;
  newsPage: string;
  loginGate: string;
}

// The brand button shows the product's name and takes the player home: a reader hears both.
const skeleton = (regions: RegionMarkup) => `<div class="window">
<header class="titlebar" ${dragRegion}>
  <span class="titlebar-name" ${dragRegion}>Vessmark</span>
  <div class="window-controls">
    <button id="win-music" type="button"></button>
    <button id="win-settings" type="button" aria-label="Settings" data-tip="Settings">${icons.settings}</button>
    <button id="win-minimize" type="button" aria-label="Minimize" data-tip="Minimize">${icons.minimize}</button>
    <button id="win-close" class="close" type="button" aria-label="Close" data-tip="Close">${icons.close}</button>
  </div>
</header>
<nav class="topnav" ${dragRegion}>
  <button class="brand" type="button" aria-label="Vessmark home" data-tip="Home"><img src="./logo-icon.png" alt=""><span>Vessmark</span></button>
  <div class="links">
    <button type="button" data-site="">Website</button>
    <button id="nav-news" type="button">News</button>
    <button type="button" data-site="/hiscores">Hiscores</button>
    <button type="button" data-site="/tradepost">Market</button>
  </div>
  <span id="revision" class="revision" aria-description="Client revision" data-tip="Client revision"></span>
</nav>
${regions.launcherUpdate}
${regions.serverWidget}
<main id="home" class="home">
  <img class="hero-logo" src="./scenes/login-logo.png" alt="Vessmark">
  ${regions.worldsPanel}
  ${regions.newsBox}
  ${regions.progress}
  ${regions.playPanel}
  <div class="play-row">${regions.repairButton}${regions.playButton}</div>
</main>
<main id="settings" class="settings" hidden></main>
${regions.newsPage}
${regions.loginGate}
<dialog id="ask" class="ask">
  <p id="ask-text"></p>
  <div class="ask-actions">
    <button id="ask-no" class="btn red" type="button">Cancel</button>
    <button id="ask-yes" class="btn blue" type="button">OK</button>
  </div>
</dialog>
</div>`;

/** Writes the skeleton into `app` and answers the `window` element, for the scene. */
export function renderShell(regions: RegionMarkup): HTMLElement {
  requireElement("#app").innerHTML = skeleton(regions);
  renderMusicButton(actions.musicMuted());
  return requireElement(".window");
}

export type View = "home" | "settings" | "news-page";
const views: readonly View[] = ["home", "settings", "news-page"];

// The control that had the focus when each view was last opened (the title bar's settings button,
// the "News" link): where the focus goes back to when the view is left with the focus in it.
const openedFrom = new Map<View, HTMLElement>();

/**
 * Shows one view; the news and settings pages carry "on-settings" on the window. A view hidden with
 * the focus in it (its Save, Cancel or a client button pressed) hands the focus to the control that
 * opened it, else to Play (or the world list) on the home view and to the first control of another
 * view: the hidden view would keep it out of sight, and the next Tab would start at the top.
 */
export function showOnly(view: View): void {
  const left = views.find((id) => !requireElement(`#${id}`).hidden);
  const focused = document.activeElement;
  for (const id of views) requireElement(`#${id}`).hidden = id !== view;
  requireElement(".window").classList.toggle("on-settings", view !== "home");
  if (left === undefined || left === view) return;
  if (!focusWasIn(requireElement(`#${left}`), focused)) {
    if (focused instanceof HTMLElement && focused !== document.body) openedFrom.set(view, focused);
    else openedFrom.delete(view);
    return;
  }
  const shown = requireElement(`#${view}`);
  focusFirst(openedFrom.get(left), view === "home" ? actions.focusHome : tabStops(shown)[0]);
}

export const settingsShown = () => !requireElement("#settings").hidden;

export function bindShellControls(): void {
  requireElement("#win-music").addEventListener("click", () => actions.toggleMusic());
  requireElement("#win-settings").addEventListener("click", () => {
    if (settingsShown()) actions.showHome();
    else void actions.openSettings();
  });
  requireElement("#win-minimize").addEventListener("click", () => void appWindow.minimize().catch(() => {}));
  requireElement("#win-close").addEventListener("click", () => void appWindow.close().catch(() => {}));
  requireElement(".brand").addEventListener("click", () => actions.showHome());
  requireElement("#nav-news").addEventListener("click", () => actions.showNewsPage());
  for (const link of document.querySelectorAll<HTMLButtonElement>(".links button[data-site]")) {
    link.addEventListener("click", () => void api.openUrl(siteLink(link.dataset.site ?? "")).catch(() => {}));
  }
}

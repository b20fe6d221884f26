// The rules behind the texts of the news, the update progress and the settings page, as pure
// functions: a reader who wonders why a label says what it says finds the answer here, and the
// tables in format.test.ts pin each rule down. The DOM code only calls these.
import type {
  ClientInfo,
  ClientProgress,
  HubList,
  InstalledPlugin,
  LauncherConfig,
  LauncherUpdateInfo,
  LauncherUpdateProgress,
  NewsArticle,
  PluginListEntry,
  ProfileSummary,
} from "./api";
import type { StatusMessage } from "./state";

// ---------------------------------------------------------------------------------------------
// Bytes

const KIB = 1024;
const MIB = 1024 * 1024;

/** "1.5 MB" from one mebibyte up, else whole kibibytes rounded up ("0 KB", "1 KB", "1024 KB"). */
export function formatBytes(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.ceil(bytes / KIB)} KB`;
}

// ---------------------------------------------------------------------------------------------
// News

/** Shown as the only slide whenever there is no news; never part of the news list itself. */
export const WELCOME_ARTICLE: NewsArticle = {
  id: 0,
  date: 0,
  category: -1,
  title: "Welcome to Vessmark",
  summary: "The news could not be loaded - check the worlds API in settings.",
};

/** What the news box and the news page say while the news service's answer is awaited. */
export const NEWS_LOADING = "Loading news…";

/** One slide as the box draws it: its article and the summary line it shows. */
export interface Slide {
  article: NewsArticle;
  summary: string;
}

/**
 * The slides of the news box: one per article, or the welcome slide alone when there is none. The
 * welcome slide tells of a failure only once the news service has failed; until its answer is in
 * (at start, after a reload, during a refresh of an empty box) it says that the news is loading.
 */
export function newsSlides(news: readonly NewsArticle[], loading: boolean): Slide[] {
  if (news.length > 0) return news.map((article) => ({ article, summary: slideSummary(article.summary) }));
  return [{ article: WELCOME_ARTICLE, summary: loading ? NEWS_LOADING : WELCOME_ARTICLE.summary }];
}

/** The news page's line when there are no cards to show; null when there are. */
export function newsGridNote(news: readonly NewsArticle[], loading: boolean): string | null {
  if (news.length > 0) return null;
  return loading ? NEWS_LOADING : "The news could not be loaded.";
}

const categoryLabels = new Map<unknown, string>([
  [0, "Website"],
  [1, "Game"],
  [2, "Technical"],
]);

export function categoryLabel(category: unknown): string {
  return categoryLabels.get(category) ?? "News";
}

const newsScenes = [
  "login-dusk.png",
  "login-default.png",
  "login-christmas.png",
  "login-easter.png",
  "login-halloween.png",
];

/** The picture of the article at `index`: the newest one (unless its id is 0) shows the update art. */
export function newsPicture(article: NewsArticle, index: number): string {
  if (index === 0 && article.id !== 0) return "update.png";
  return newsScenes[index % newsScenes.length];
}

/** A slide's summary: cut-off teasers get an ellipsis, finished sentences and empty ones do not. */
export function slideSummary(summary: unknown): string {
  const text = typeof summary === "string" ? summary : "";
  if (text === "" || /[.!?]$/.test(text)) return text;
  return `${text}…`;
}

const slideDateOptions: Intl.DateTimeFormatOptions = { year: "numeric", month: "short", day: "numeric" };
const cardDateOptions: Intl.DateTimeFormatOptions = { day: "numeric", month: "long", year: "numeric" };

// A date the engine cannot hold (beyond about 275,000 years either side of 1970) would read
// "Invalid Date": it shows no date, like an absent one.
function articleDate(date: unknown, options: Intl.DateTimeFormatOptions): string {
  if (typeof date !== "number" || date === 0) return "";
  const when = new Date(date * 1000);
  if (Number.isNaN(when.getTime())) return "";
  return when.toLocaleDateString(undefined, options);
}

/** The slide's corner tag: the category and, when the article has a date, " · " and the date. */
export function slideTag(article: NewsArticle): string {
  const date = articleDate(article.date, slideDateOptions);
  const label = categoryLabel(article.category);
  return date === "" ? label : `${label} · ${date}`;
}

/** The date on a news card, spelled out; empty without a date. */
export function cardDate(article: NewsArticle): string {
  return articleDate(article.date, cardDateOptions);
}

// ---------------------------------------------------------------------------------------------
// Update progress

/** A progress record as the page shows it: the native `ClientProgress` or one the page made. */
export type ProgressRecord = ClientProgress;

const phaseLabels = new Map<string, string>([
  ["checking", "Checking for updates"],
  ["downloading", "Updating"],
  ["installing", "Installing"],
  ["ready", "Ready"],
  ["current", "Ready"],
  ["offline", "Ready"],
  ["rolled-back", "Rolled back"],
  ["error", "Update failed"],
]);

const runningPhases = new Set(["checking", "downloading", "installing"]);

export function phaseLabel(phase: unknown): string {
  return typeof phase === "string" ? (phaseLabels.get(phase) ?? "") : "";
}

/** While one of these phases shows, the bar replaces the status message. */
export function isRunningPhase(phase: unknown): boolean {
  return typeof phase === "string" && runningPhases.has(phase);
}

/** Whole percent done, rounded down; 0 without a total, and never past the ends of the bar. */
export function percentDone(done: number, total: number): number {
  if (!(total > 0) || !(done > 0)) return 0;
  return Math.min(100, Math.floor((done * 100) / total));
}

function runningDetail(progress: ProgressRecord): string {
  switch (progress.phase) {
    case "checking":
      return "Asking the update server . . .";
    case "installing":
      return "Swapping in the new client . . .";
    default:
      return `${progress.file ?? ""} · ${formatBytes(progress.done)} of ${formatBytes(progress.total)}`;
  }
}

/** Everything the progress region shows, decided from the record and the status message. */
export interface ProgressView {
  track: boolean;
  label: string;
  labelBad: boolean;
  barWidth: string;
  indeterminate: boolean;
  percent: string;
  detail: string;
  /** null: the detail line keeps the error style it had. */
  detailBad: boolean | null;
  /** The status message the detail line shows, if any: a reader hears each message as it comes,
   *  the same words again too. An update's outcome is heard when its words change: the event
   *  that ends an update and the answer that follows it bring the same outcome twice. */
  report: StatusMessage | null;
}

export function progressView(progress: ProgressRecord | null, message: StatusMessage | null): ProgressView {
  if (progress && isRunningPhase(progress.phase)) {
    const checking = progress.phase === "checking";
    const percent = `${percentDone(progress.done, progress.total)}%`;
    return {
      track: true,
      label: phaseLabel(progress.phase),
      labelBad: false,
      barWidth: checking ? "100%" : percent,
      indeterminate: checking,
      percent: checking ? "" : percent,
      detail: runningDetail(progress),
      detailBad: null,
      report: null,
    };
  }
  return {
    track: false,
    label: message || !progress ? "" : phaseLabel(progress.phase),
    labelBad: progress?.phase === "error",
    barWidth: "0%",
    indeterminate: false,
    percent: "",
    detail: message ? message.text : (progress?.message ?? ""),
    detailBad: message !== null && message.error,
    report: message,
  };
}

/** The port the live game server listens on unless another program held it at start. */
export const LIVE_GAME_PORT = 43610;

/** The notice for a live server that serves elsewhere this run: a short line and its whole text
 * (the tooltip); null on its own port or before the server runs. */
export function portTakenNotice(port: unknown): { line: string; whole: string } | null {
  if (typeof port !== "number" || port === LIVE_GAME_PORT) return null;
  return {
    line: `Game port : ${port}, not ${LIVE_GAME_PORT}`,
    whole:
      `Port ${LIVE_GAME_PORT} is taken by another program: the game runs on port ${port} this time, ` +
      "so its saved settings won't carry over.",
  };
}

/** The record the page keeps when update_client is refused. */
export function failureRecord(error: string): ProgressRecord {
  return { phase: "error", revision: null, done: 0, total: 0, file: null, message: error };
}

/** The launcher's own download, shown in the same region as a client download. */
export function launcherDownloadRecord(event: LauncherUpdateProgress): ProgressRecord {
  return {
    phase: "downloading",
    revision: null,
    done: event.done,
    total: event.total ?? 0,
    file: "launcher installer",
    message: null,
  };
}

/** The revision label of the top navigation. */
export function revisionText(client: ClientInfo | null): string {
  if (!client) return "";
  if (client.source === "cache") return `client ${client.revision ?? ""}`;
  if (client.source === "local") return "local client build";
  return "bundled client";
}

export function bannerVersionText(release: LauncherUpdateInfo): string {
  return `Launcher ${release.version} is available`;
}

export function bannerNotesText(release: LauncherUpdateInfo): string {
  return ` (you have ${release.currentVersion})`;
}

// ---------------------------------------------------------------------------------------------
// Settings page

/** A text with one part in bold (empty: none); the page escapes each part as it writes it. */
export interface BoldText {
  before: string;
  bold: string;
  after: string;
}

const plain = (text: string): BoldText => ({ before: text, bold: "", after: "" });

/** What a client row says about the channel it serves. */
export function clientDescription(client: ClientInfo | null, channel: "live" | "beta"): BoldText {
  if (!client) return plain("Unknown");
  let text: BoldText;
  if (client.source === "cache") text = { before: "Revision ", bold: client.revision ?? "", after: ", downloaded" };
  else if (client.source === "local")
    text = channel === "live" ? { before: "The local build in ", bold: "KVO_CLIENT_DIST", after: " (updates off)" } : plain("A local build (updates off)");
  else
    text = plain(
      channel === "live" ? "The copy bundled with the launcher" : "Not downloaded yet - it comes down the first time you play the beta world",
    );
  if (channel === "live" && client.previous) text.after += ` · can go back to ${client.previous}`;
  return text;
}

const permissionTexts = new Map<string, string>([
  ["stats", "reads your stats"],
  ["inventory", "reads your inventory"],
  ["position", "reads where you are"],
  ["world", "sees npcs, players and hits"],
  ["chat", "reads and writes chat"],
  ["overlay", "draws over the game"],
  ["notify", "sends notifications"],
]);

export function permissionText(permission: string): string {
  return permissionTexts.get(permission) ?? permission;
}

/** The small print after a plugin's name: version, where it came from, author. */
export function pluginNote(row: PluginListEntry): string {
  const version = (row.installed ? row.version : row.latest) ?? "";
  const source = row.source === "hub" ? " · from the Plugin Hub" : row.source === "user" ? " · yours" : "";
  const author = row.author ? ` · ${row.author}` : "";
  return `${version}${source}${author}`;
}

/** An installed plugin shown as a hub row while the hub list is still on its way. */
export function installedPluginRow(plugin: InstalledPlugin): PluginListEntry {
  return {
    id: plugin.id,
    name: plugin.name,
    author: plugin.author,
    description: plugin.description,
    permissions: plugin.permissions,
    version: plugin.version,
    latest: null,
    source: plugin.source,
    installed: true,
    enabled: plugin.enabled,
    update: false,
    removable: plugin.source === "hub",
    problem: plugin.problem,
  };
}

/** The name the hub actions speak of: the hub's name for the id, else the id. */
export function hubPluginName(hub: HubList | null, id: string): string {
  return hub?.plugins.find((entry) => entry.id === id)?.name ?? id;
}

export const hubTexts = {
  busy: (install: boolean) => (install ? "Installing…" : "Removing…"),
  removeQuestion: (name: string) => `Remove ${name}? The copy the Plugin Hub installed is deleted.`,
  done: (name: string, install: boolean) =>
    install ? `${name} installed. It starts the next time the game window loads.` : `${name} removed.`,
  failed: (name: string, error: string) => `${name}: ${error}`,
};

/**
 * What a reader hears the settings page's row buttons called. On the screen each row's buttons read
 * alike ("Install", "Remove", "Forget", "Repair") and the row says what they act on; a reader who
 * Tabs from button to button hears only the button, so its name says both.
 */
export const controlNames = {
  install: (plugin: string) => `Install ${plugin}`,
  update: (plugin: string, latest: string | null) => `Update ${plugin} to ${latest ?? ""}`.trimEnd(),
  remove: (plugin: string) => `Remove ${plugin}`,
  /** A hub button at work, as it reads then ("Installing…"). */
  busy: (plugin: string, install: boolean) => `${install ? "Installing" : "Removing"} ${plugin}…`,
  forget: (account: string) => `Forget ${account}`,
  /** The client row's buttons ("Check for updates", "Repair", "Roll back"). */
  checkClient: "Check for updates to the game client",
  repairClient: "Repair the game client",
  rollBackClient: "Roll back the game client",
  /** A folder button ("Screenshots", "Plugins folder"): it opens the folder of that name. */
  folder: (folder: string) => `Open the ${folder} folder`,
};

/** What "Check for beta updates" reports from the answer of update_client. */
export function betaCheckMessage(progress: ProgressRecord): string {
  if (progress.message) return progress.message;
  return progress.phase === "current" ? "The beta client is up to date." : "Beta client checked.";
}

export function accountHelp(profile: ProfileSummary): string {
  return `${profile.username} · ${profile.hasPassword ? "password saved" : "no password saved"}`;
}

export interface Choice {
  value: string;
  label: string;
}

/** What a choice control's arrow is called: the way it steps and the setting it changes, so that
 *  a reader among a page of arrows knows which one this is. */
export function choiceStepName(step: -1 | 1, setting: string): string {
  return `${step < 0 ? "Previous" : "Next"} choice for ${setting}`;
}

/** The choice a selector's arrow lands on; a value outside the list counts as the first (shown) one. */
export function stepChoice(choices: readonly Choice[], current: string, step: number): Choice {
  const at = Math.max(0, choices.findIndex((choice) => choice.value === current));
  const count = choices.length;
  return choices[(((at + step) % count) + count) % count];
}

// ---------------------------------------------------------------------------------------------
// Saving the settings

export interface AccountFields {
  script: string;
  args: string;
}

/** The settings page's unsaved state; nothing of it reaches the native side before "Save". */
export interface WorkingCopy {
  config: LauncherConfig;
  music: boolean;
  /** Plugin id to its switch, in the order list_plugins answered; only plugins that show one. */
  plugins: Map<string, boolean>;
  /** Profile id to its bot script and arguments. */
  accounts: Map<string, AccountFields>;
}

/**
 * The switches the settings page starts with: one per installed plugin that can run, at its state.
 * A plugin with a problem shows no switch (and the native side lists it as off whatever the
 * settings say), so its id is not the page's to change.
 */
export function pluginSwitches(plugins: readonly InstalledPlugin[]): Map<string, boolean> {
  return new Map(plugins.filter((plugin) => !plugin.problem).map((plugin) => [plugin.id, plugin.enabled]));
}

/**
 * The ids to save as enabled: those switched on, in the switches' order. An id the page had no
 * switch for (list_plugins failed or did not list it, or its plugin has a problem) keeps its
 * place, so saving never turns off a plugin the player could not switch.
 */
export function enabledPluginsToSave(switches: ReadonlyMap<string, boolean>, previous: readonly string[]): string[] {
  const result = [...switches].filter(([, on]) => on).map(([id]) => id);
  previous.forEach((id, at) => {
    if (!switches.has(id) && !result.includes(id)) result.splice(Math.min(at, result.length), 0, id);
  });
  return result;
}

interface SavedProfile {
  id: string;
  label: string;
  username: string;
  script: string | null;
  args: string | null;
}

/** The profiles whose bot script or arguments changed, as save_profile takes them (empty: null). */
export function profilesToSave(
  profiles: readonly ProfileSummary[],
  accounts: ReadonlyMap<string, AccountFields>,
): SavedProfile[] {
  const changed: SavedProfile[] = [];
  for (const profile of profiles) {
    const fields = accounts.get(profile.id);
    if (!fields) continue;
    if (fields.script === (profile.script ?? "") && fields.args === (profile.args ?? "")) continue;
    changed.push({
      id: profile.id,
      label: profile.label,
      username: profile.username,
      script: fields.script === "" ? null : fields.script,
      args: fields.args === "" ? null : fields.args,
    });
  }
  return changed;
}

/** What the saving steps need of the page; the tests hand in a fake. */
export interface SaveBridge {
  setConfig(config: LauncherConfig): Promise<unknown>;
  saveProfile(profile: SavedProfile, password: null): Promise<unknown>;
  reloadProfiles(): Promise<unknown>;
  /** set_config took the configuration: it is now the page's. */
  configSaved(config: LauncherConfig): void;
}

/**
 * Sends the working copy (its text fields already read in): the enabled plugins, the
 * configuration, each changed account one after the other, then the profiles are read again.
 * Rejects with the first command's error; what was sent before it stays sent.
 * Answers whether the client manifest address changed, which asks for a client update.
 */
export async function runSaveSteps(
  copy: WorkingCopy,
  current: LauncherConfig,
  profiles: readonly ProfileSummary[],
  bridge: SaveBridge,
): Promise<{ updateUrlChanged: boolean }> {
  copy.config.enabledPlugins = enabledPluginsToSave(copy.plugins, copy.config.enabledPlugins ?? []);
  const updateUrlChanged = copy.config.updateUrl !== current.updateUrl;
  await bridge.setConfig(copy.config);
  bridge.configSaved(copy.config);
  for (const profile of profilesToSave(profiles, copy.accounts)) {
    await bridge.saveProfile(profile, null);
  }
  await bridge.reloadProfiles();
  return { updateUrlChanged };
}

// ---------------------------------------------------------------------------------------------
// Tooltips

/** Where a tooltip may break a line without showing anything: a zero-width space. */
export const TOOLTIP_BREAK = "\u200b";
// A word longer than this many characters gets places to break. The page's tip breaks a word that
// is wider than the window anywhere; these places let a long address break after the signs that
// part it instead, as a reader would break it.
const LONGEST_TOOLTIP_WORD = 40;
const longWord = new RegExp(`\\S{${LONGEST_TOOLTIP_WORD + 1},}`, "gu");
const addressSigns = /^[/?&=#.:,;_@-]$/;
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/**
 * `text` as a tooltip that wraps within the screen: a word longer than 40 characters may break
 * after each sign that parts an address (/ ? & = # . : , ; _ @ -) and, where none comes for 40
 * characters, after the 40th. Shorter words and the blanks stay as they are; a character and its
 * marks are never parted.
 */
export function breakableText(text: string): string {
  return text.replace(longWord, (word) => {
    let out = "";
    let run = 0;
    for (const { segment } of graphemes.segment(word)) {
      out += segment;
      run = segment === TOOLTIP_BREAK ? 0 : run + 1;
      if (run > 0 && (addressSigns.test(segment) || run === LONGEST_TOOLTIP_WORD)) {
        out += TOOLTIP_BREAK;
        run = 0;
      }
    }
    return out.endsWith(TOOLTIP_BREAK) ? out.slice(0, -TOOLTIP_BREAK.length) : out;
  });
}

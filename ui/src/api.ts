// The typed command layer: one wrapper per native command, with the argument and answer types
// named as the native records are. Every wrapper sends one argument object and passes the
// native answer through unchanged, except where the native side hands on a remote service's
// answer as it came (the news): that answer is read into its record here, so no region meets a
// value of another shape. A failed command rejects with its error text.
import { invoke } from "./bridge";

export interface LauncherConfig {
  worldsUrl: string;
  siteUrl: string;
  updateUrl: string;
  discordAppId: string;
  afterLaunch: string;
  enabledPlugins: string[];
  launcherUpdateUrl: string;
  pluginHubUrl: string;
  ignoreGpuBlocklist: boolean;
  betaEnabled: boolean;
  betaUpdateUrl: string;
}

export interface WorldEntry {
  id: number;
  name: string;
  online: boolean;
  players: number;
  country: string | null;
  members: boolean;
  botting: boolean;
  maintenance: boolean;
  channel: string;
  host: string;
  port: number;
  socketURL: string | null;
  websiteURL: string | null;
}

export interface Profile {
  id: string;
  label: string;
  username: string;
  script: string | null;
  args: string | null;
}

export interface ProfileSummary extends Profile {
  hasPassword: boolean;
}

export interface LaunchWorld {
  host: string;
  port: number;
  members: boolean;
  botting: boolean;
  socketURL: string | null;
  websiteURL: string | null;
  channel: string;
}

export interface LaunchRequest {
  world: LaunchWorld;
  profile: Profile | ProfileSummary;
  password: null;
  client: string;
}

export interface ClientInfo {
  channel: string;
  source: string;
  revision: string | null;
  previous: string | null;
  root: string;
}

export interface ClientProgress {
  phase: string;
  channel?: string;
  revision: string | null;
  done: number;
  total: number;
  file: string | null;
  message: string | null;
}

export interface DeepLink {
  action: string;
  world: number | null;
}

export interface NewsArticle {
  /** A number, or the text the service sent in its place; absent when it sent neither. */
  id?: number | string;
  title: string;
  summary: string;
  date?: number;
  category?: number;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

/**
 * The articles of the news service's answer, which reaches the page as the service sent it: only
 * objects in an `articles` list count, and a field of another type than the page reads is
 * treated as absent (an empty title or summary, no date, no category). Anything else gives none.
 */
export function newsArticles(answer: unknown): NewsArticle[] {
  if (!isRecord(answer) || !Array.isArray(answer.articles)) return [];
  return answer.articles.filter(isRecord).map((article) => {
    const read: NewsArticle = { title: textOf(article.title), summary: textOf(article.summary) };
    if (isNumber(article.id) || typeof article.id === "string") read.id = article.id;
    if (isNumber(article.date)) read.date = article.date;
    if (isNumber(article.category)) read.category = article.category;
    return read;
  });
}

export interface InstalledPlugin {
  id: string;
  name: string;
  version: string;
  description: string;
  author: string;
  permissions: string[];
  config: unknown;
  source: string;
  enabled: boolean;
  problem: string | null;
}

export interface PluginListEntry {
  id: string;
  name: string;
  author: string;
  description: string;
  permissions: string[];
  version: string | null;
  latest: string | null;
  source: string | null;
  installed: boolean;
  enabled: boolean;
  update: boolean;
  removable: boolean;
  problem: string | null;
}

export interface HubList {
  plugins: PluginListEntry[];
  error: string | null;
}

export interface LauncherUpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface LauncherUpdateProgress {
  done: number;
  total: number | null;
  finished: boolean;
}

export const api = {
  getConfig: () => invoke<LauncherConfig>("get_config"),
  setConfig: (config: LauncherConfig) => invoke<null>("set_config", { config }),
  fetchWorlds: () => invoke<WorldEntry[]>("fetch_worlds"),
  fetchNews: async (): Promise<NewsArticle[]> => newsArticles(await invoke<unknown>("fetch_news")),
  fetchStatus: () => invoke<unknown>("fetch_status"),
  pingWorld: (host: string, port: number) => invoke<number | null>("ping_world", { host, port }),
  loadProfiles: () => invoke<ProfileSummary[]>("load_profiles"),
  saveProfile: (profile: Profile, password: string | null) => invoke<null>("save_profile", { profile, password }),
  deleteProfile: (id: string) => invoke<null>("delete_profile", { id }),
  launchGame: (request: LaunchRequest) => invoke<null>("launch_game", { request }),
  gameRunning: () => invoke<boolean>("game_running"),
  serverStatus: () => invoke<number | null>("server_status"),
  openUrl: (url: string) => invoke<null>("open_url", { url }),
  openFolder: (kind: string) => invoke<null>("open_folder", { kind }),
  clientInfo: (channel = "live") => invoke<ClientInfo>("client_info", { channel }),
  updateClient: (repair: boolean, channel = "live") => invoke<ClientProgress>("update_client", { repair, channel }),
  rollbackClient: (channel = "live") => invoke<ClientProgress>("rollback_client", { channel }),
  clearClient: (channel: string) => invoke<ClientInfo>("clear_client", { channel }),
  takeDeepLink: () => invoke<DeepLink | null>("take_deep_link"),
  listPlugins: () => invoke<InstalledPlugin[]>("list_plugins"),
  setPluginEnabled: (id: string, enabled: boolean) => invoke<null>("set_plugin_enabled", { id, enabled }),
  checkLauncherUpdate: () => invoke<LauncherUpdateInfo | null>("check_launcher_update"),
  installLauncherUpdate: () => invoke<null>("install_launcher_update"),
  hubList: () => invoke<HubList>("hub_list"),
  hubInstall: (id: string) => invoke<null>("hub_install", { id }),
  hubRemove: (id: string) => invoke<null>("hub_remove", { id }),
  verifyAccount: (username: string, password: string) => invoke<boolean>("verify_account", { username, password }),
};

// The window that hosts the page, as the shell's page library hands it over; the window
// commands themselves when an older library has no handle.
interface WindowHandle {
  label: string;
  minimize(): Promise<unknown>;
  close(): Promise<unknown>;
}

function windowHandle(): WindowHandle | undefined {
  return (window.__VESSMARK__ as { currentWindow?: WindowHandle } | undefined)?.currentWindow;
}

export const appWindow = {
  minimize: () => windowHandle()?.minimize() ?? invoke<null>("plugin:window|minimize"),
  close: () => windowHandle()?.close() ?? invoke<null>("plugin:window|close"),
};

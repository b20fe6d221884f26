// The one page state object. Each field is written only by the region that owns it.
import type {
  ClientInfo,
  ClientProgress,
  HubList,
  InstalledPlugin,
  LauncherConfig,
  LauncherUpdateInfo,
  NewsArticle,
  ProfileSummary,
  WorldEntry,
} from "./api";
import { keys, storage, storedWorldId } from "./storage";

export interface StatusMessage {
  text: string;
  error: boolean;
  /** The line tells of the game window (a launch into it, a world switch in it): it goes when the
   *  window closes. */
  aboutGame?: boolean;
}

export interface PageState {
  config: LauncherConfig | null;
  worlds: WorldEntry[];
  worldsError: string | null;
  pings: Map<number, number | null>;
  status: unknown;
  selectedWorldId: number | null;
  profiles: ProfileSummary[];
  account: number;
  news: NewsArticle[];
  /** Whether an answer of the news service is still awaited (true from page load on). */
  newsLoading: boolean;
  slide: number;
  client: ClientInfo | null;
  betaClient: ClientInfo | null;
  plugins: InstalledPlugin[];
  hub: HubList | null;
  updating: boolean;
  progress: ClientProgress | null;
  message: StatusMessage | null;
  launcherRelease: LauncherUpdateInfo | null;
}

export const state: PageState = {
  config: null,
  worlds: [],
  worldsError: null,
  pings: new Map(),
  status: null,
  selectedWorldId: storedWorldId(storage.get(keys.selectedWorld)),
  profiles: [],
  account: 0,
  news: [],
  newsLoading: true,
  slide: 0,
  client: null,
  betaClient: null,
  plugins: [],
  hub: null,
  updating: false,
  progress: null,
  message: null,
  launcherRelease: null,
};

// Overlapping refreshes (the timer, a saved settings page, the player) may answer out of order.
// Each refresh kind counts its starts; an answer is used only while its number is the latest, so
// an older answer never overwrites a newer one.
export function refreshSequence(): () => () => boolean {
  let latest = 0;
  return () => {
    const mine = ++latest;
    return () => mine === latest;
  };
}

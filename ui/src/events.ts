// One subscribing method per event the native side sends to the pages. Each hands its handler
// the payload, not the envelope; the page subscribes once and never unsubscribes.
import { listen } from "./bridge";
import type { ClientProgress, DeepLink, LauncherUpdateProgress } from "./api";

function on<T>(event: string, handler: (payload: T) => void): void {
  listen<T>(event, handler);
}

export const events = {
  onUpdate: (handler: (progress: ClientProgress) => void) => on("client-update", handler),
  onOutdated: (handler: () => void) => on("client-outdated", () => handler()),
  onSwitchFailed: (handler: (error: string) => void) => on("switch-failed", handler),
  onDeepLink: (handler: (link: DeepLink) => void) => on("deep-link", handler),
  onLauncherUpdate: (handler: (progress: LauncherUpdateProgress) => void) => on("launcher-update", handler),
  /** Whether the game window has the input focus, each time that changes. */
  onGameFocus: (handler: (focused: boolean) => void) => on("game-focus", handler),
  /** The game window has closed. */
  onGameClosed: (handler: () => void) => on("game-closed", () => handler()),
};

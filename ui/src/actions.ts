// What one region of the page may ask of another. Regions never import each other: they call
// these, and main.ts wires each one, once, to the region that does it, before any control is
// bound. So this list is all a region can reach beyond the page state, the command layer, the
// events, the page utilities and the rules.
export interface PageActions {
  // The view switches (main.ts).
  showHome(): void;
  openSettings(): Promise<void>;
  showNewsPage(): void;

  // The status line and the update run (progress.ts).
  /** `aboutGame`: the line tells of the game window and goes when the window closes. */
  showMessage(text: string, error?: boolean, aboutGame?: boolean): void;
  renderProgress(): void;
  renderRevision(): void;
  /** Play, repair and new client runs wait while a client update or a launcher install runs. */
  playHeld(): boolean;
  runClientUpdate(repair?: boolean): Promise<void>;

  // The login gate (gate.ts).
  showLoginGate(username?: string, lead?: string, after?: (() => void) | null): void;
  /** Focuses Play, else the world list, where they are shown; tells whether it did (main.ts). */
  focusHome(): boolean;

  // Accounts and the Play panel (play.ts).
  reloadProfiles(id?: string): Promise<void>;
  renderCharacterSelect(): void;
  renderPlayButton(): void;
  playSelectedWorld(): Promise<void>;

  // The world list and the server widget (worlds.ts).
  selectWorld(id: number | null): void;
  refreshWorlds(keepOnError?: boolean): Promise<void>;
  refreshStatus(): Promise<void>;

  // The news (news.ts).
  refreshNews(): Promise<void>;

  // The settings page (settings.ts).
  renderSettingsStatus(): void;

  // The theme music (the player main.ts makes).
  musicMuted(): boolean;
  toggleMusic(): void;
  stopMusic(): void;
}

export const actions = {} as PageActions;

/** Called once by main.ts; a region that calls an action before it is wired fails with a TypeError. */
export function wireActions(wired: PageActions): void {
  Object.assign(actions, wired);
}

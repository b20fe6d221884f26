// The web view's local storage, which may be unusable: reads then give null and writes are lost.

export const keys = {
  musicMuted: "launcher-music-muted",
  selectedProfile: "launcher-selected-profile",
  selectedWorld: "launcher-selected-world",
  gameClient: "launcher-game-client",
  skippedLogin: "launcher-skipped-login",
} as const;

export const storage = {
  get(key: string): string | null {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key: string, value: string | null): void {
    try {
      if (value === null) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, value);
    } catch {
      // Storage that cannot be written loses the value, as documented.
    }
  },
};

// A stored world id: decimal text; anything that is not a number, and 0, selects nothing.
export function storedWorldId(text: string | null): number | null {
  if (text === null || text.trim() === "") return null;
  const id = Number(text);
  return Number.isFinite(id) && id !== 0 ? id : null;
}

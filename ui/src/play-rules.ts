// The Play panel's rules: the button's state, the account picked at start, the clock, and the
// launch request.
import type { LaunchRequest, Profile, ProfileSummary, WorldEntry } from "./api";
import type { StatusMessage } from "./state";

export interface PlayButton {
  disabled: boolean;
  text: string;
  title: string;
  repairDisabled: boolean;
}

export function playButton(world: WorldEntry | undefined, updating: boolean): PlayButton {
  let title = "Pick a world";
  if (world) title = world.maintenance ? `${world.name} is under maintenance` : `Play on ${world.name}`;
  return {
    disabled: updating || !world || !world.online || world.maintenance,
    text: updating ? "Updating…" : "Play",
    title,
    repairDisabled: updating,
  };
}

export const noAccount = "__none";
export const addAccount = "__add";

const reloginHint = " (log in again)";

/**
 * A character option's text in `room` pixels as `width` measures it: the label, followed by the
 * relogin hint when no password is saved. A label too long for the room is cut with an ellipsis,
 * so the hint that the player must log in again always shows whole. With no room given, the whole
 * text.
 */
export function characterOptionText(
  profile: Pick<ProfileSummary, "label" | "hasPassword">,
  room = Infinity,
  width: (text: string) => number = () => 0,
): string {
  const hint = profile.hasPassword ? "" : reloginHint;
  const whole = profile.label + hint;
  if (width(whole) <= room) return whole;
  // Cut between characters, never inside one; a blank before the ellipsis goes.
  const characters = Array.from(profile.label);
  const cut = (count: number) => `${characters.slice(0, count).join("").trimEnd()}…${hint}`;
  let fits = 0;
  let tooLong = characters.length;
  while (tooLong - fits > 1) {
    const middle = Math.floor((fits + tooLong) / 2);
    if (width(cut(middle)) <= room) fits = middle;
    else tooLong = middle;
  }
  return cut(fits);
}

// The index of the wanted profile; -1 (no account) for "__none" or an empty list; the first
// profile for an id that matches nothing.
export function accountIndex(profiles: ProfileSummary[], wanted: string | null): number {
  const at = profiles.findIndex((profile) => profile.id === wanted);
  if (at >= 0) return at;
  return wanted === noAccount || profiles.length === 0 ? -1 : 0;
}

export function clockText(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(now.getUTCHours())}:${two(now.getUTCMinutes())} (UTC)`;
}

export const emptyProfile: Profile = { id: "", label: "", username: "", script: null, args: null };

export function launchRequest(world: WorldEntry, profile: Profile | ProfileSummary | null, client: string): LaunchRequest {
  return {
    world: {
      host: world.host,
      port: world.port,
      members: world.members,
      botting: world.botting,
      socketURL: world.socketURL,
      websiteURL: world.websiteURL,
      channel: world.channel || "live",
    },
    profile: profile ?? emptyProfile,
    password: null,
    client,
  };
}

export function launchedText(world: WorldEntry, username: string): string {
  return username !== "" ? `${world.name}: logging in as ${username}.` : `${world.name}: log in in the game window.`;
}

/** The status line once the game window has closed: a line about that window goes with it, any
 *  other line stays. */
export function statusAfterGameClosed(message: StatusMessage | null): StatusMessage | null {
  return message?.aboutGame === true ? null : message;
}

export const gameClientFromStorage = (stored: string | null) => (stored === "classic" ? "classic" : "veyra");

// The login gate's rules: which profile a login keeps, and fresh profile ids.
import type { Profile, ProfileSummary } from "./api";

// The profile a login keeps: an existing one of the same user name (letter case aside) keeps
// its id, label, script and arguments; a new one gets a fresh id and the user name as label.
export function profileForLogin(profiles: ProfileSummary[], username: string, newId: () => string): Profile {
  const lower = username.toLowerCase();
  const existing = profiles.find((profile) => profile.username.toLowerCase() === lower);
  if (existing) return { id: existing.id, label: existing.label, username, script: existing.script, args: existing.args };
  return { id: newId(), label: username, username, script: null, args: null };
}

// A random version-4 UUID in canonical form; getRandomValues works on any page origin.
export function uuidV4(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

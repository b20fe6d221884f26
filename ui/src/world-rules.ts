// The world list's rules: what a row says, which world is picked, and the server widget.
import type { WorldEntry } from "./api";

export type Tone = "good" | "warn" | "bad";

export const countryNames: Record<string, string> = {
  CAN: "Canada",
  USA: "United States",
  GBR: "United Kingdom",
  FRA: "France",
  DEU: "Germany",
  NLD: "Netherlands",
  AUS: "Australia",
};

export function countryName(code: string | null): string {
  if (code === null || code === undefined) return "";
  return countryNames[code] ?? code;
}

export function worldName(world: WorldEntry): string {
  return world.name === "" ? `World ${world.id}` : world.name;
}

/** A row's tooltip: the whole name, which a long name with its tags can cut, then the country. */
export function rowTooltip(world: WorldEntry): string {
  const country = countryName(world.country);
  return country === "" ? worldName(world) : `${worldName(world)} (${country})`;
}

export const playable = (world: WorldEntry) => world.online && !world.maintenance;

export interface RowFigures {
  population: string;
  latency: string;
  tone: Tone;
}

// ping: undefined when never measured, null when the last probe failed, else milliseconds.
export function rowFigures(world: WorldEntry, ping: number | null | undefined): RowFigures {
  if (!world.online) return { population: "offline", latency: "offline", tone: world.maintenance ? "warn" : "bad" };
  if (world.maintenance) return { population: "maintenance", latency: "—", tone: "warn" };
  const population = `${world.players} online`;
  if (ping === undefined) return { population, latency: "…", tone: "good" };
  if (ping === null) return { population, latency: "—", tone: "bad" };
  return { population, latency: `${Math.floor(ping + 0.5)} ms`, tone: ping > 150 ? "warn" : "good" };
}

/**
 * What a reader hears a row called: what it shows, in its order, with the pauses the eye takes from
 * its layout ("Harbour, F2P, 812 online, 3 ms"), where the row's text alone runs its parts together
 * ("Harbour F2P812 online 3 ms"). A latency not measured yet or not answered is said in words, and
 * none is said for a world that is offline or in maintenance.
 */
export function rowName(world: WorldEntry, figures: RowFigures): string {
  const parts = [worldName(world), ...worldTags(world).map((tag) => tag.text), figures.population];
  if (playable(world)) {
    parts.push(figures.latency === "…" ? "measuring latency" : figures.latency === "—" ? "no latency reading" : figures.latency);
  }
  return parts.join(", ");
}

export interface Tag {
  classes: string;
  text: string;
  title?: string;
}

export function worldTags(world: WorldEntry): Tag[] {
  const tags: Tag[] = [world.members ? { classes: "tag members", text: "P2P" } : { classes: "tag", text: "F2P" }];
  if (world.botting) tags.push({ classes: "tag bot", text: "Bots" });
  if (world.channel === "beta") tags.push({ classes: "tag beta", text: "Beta", title: "Plays the beta client" });
  return tags;
}

/** The class of a row's icon, which the style sheet draws: the beta picture for a world of the beta
 *  channel, the members' picture for every other (members and free alike). */
export function worldIcon(world: WorldEntry): "beta" | "members" {
  return world.channel === "beta" ? "beta" : "members";
}

export function visibleWorlds(worlds: WorldEntry[], betaEnabled: boolean): WorldEntry[] {
  return betaEnabled ? worlds : worlds.filter((world) => world.channel !== "beta");
}

/** The chosen world while the list shows it: a hidden beta world is chosen by nobody. */
export function selectedWorld(worlds: WorldEntry[], betaEnabled: boolean, selectedId: number | null): WorldEntry | undefined {
  return visibleWorlds(worlds, betaEnabled).find((world) => world.id === selectedId);
}

// Keeps a playable pick; otherwise the first visible playable world without bots, else the
// first visible playable world, else none.
export function settledWorldId(visible: WorldEntry[], selectedId: number | null): number | null {
  const current = visible.find((world) => world.id === selectedId);
  if (current && playable(current)) return current.id;
  const candidates = visible.filter(playable);
  const pick = candidates.find((world) => !world.botting) ?? candidates[0];
  return pick ? pick.id : null;
}

/**
 * The row that takes the keyboard focus when a redraw took the focused row away (its world left
 * the list, or can no longer be picked): of the rows in the order they had before, the nearest to
 * the focused one that can take the focus now; at equal distance the one after it, which moves up
 * into its place. Null when none can (the list takes the focus then).
 */
export function focusHeir(before: readonly string[], focused: string, canTake: (key: string) => boolean): string | null {
  const at = before.indexOf(focused);
  if (at < 0) return null;
  for (let distance = 1; distance < before.length; distance++) {
    for (const index of [at + distance, at - distance]) {
      if (index >= 0 && index < before.length && canTake(before[index])) return before[index];
    }
  }
  return null;
}

export interface ServerWidget {
  players: string;
  state: string;
  tone: Tone | null;
}

export function serverWidget(worlds: WorldEntry[], error: string | null): ServerWidget {
  const online = worlds.filter((world) => world.online);
  const players = worlds.length === 0 ? "–" : String(online.reduce((sum, world) => sum + world.players, 0));
  const at = (state: string, tone: Tone | null): ServerWidget => ({ players, state, tone });
  if (error !== null) return at("Unreachable", "bad");
  if (worlds.length === 0) return at("…", null);
  if (online.length === 0) return at("Offline", "bad");
  const resting = online.filter((world) => world.maintenance).length;
  if (resting === online.length) return at("Maintenance", "warn");
  if (resting > 0) return at("Partly in maintenance", "warn");
  if (online.length === worlds.length) return at("Online", "good");
  return at("Partly online", "good");
}

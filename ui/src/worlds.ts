// The world panel and the server widget.
import { actions } from "./actions";
import { api } from "./api";
import type { WorldEntry } from "./api";
import {
  type HeldPlace,
  type RowPlace,
  escapeHtml,
  focusShown,
  placeShift,
  requireElement,
  setMarkup,
  setRowsMarkup,
  setText,
  setTooltip,
  tooltipAttribute,
} from "./dom";
import { portTakenNotice } from "./format";
import { refreshSequence, state } from "./state";
import { keys, storage } from "./storage";
import {
  focusHeir,
  playable,
  rowFigures,
  rowName,
  rowTooltip,
  serverWidget,
  settledWorldId,
  visibleWorlds as visibleOf,
  worldIcon,
  worldName,
  worldTags,
} from "./world-rules";

export const worldsPanelMarkup = `<aside class="panel worlds-panel">
  <h2 class="panel-title">Worlds</h2>
  <ul id="world-list" class="world-list" tabindex="-1"></ul>
</aside>`;

export const serverWidgetMarkup = `<section class="server-widget"><div>
  <p>Players online : <b id="players-online">–</b></p>
  <p>Game server : <b id="server-state">…</b></p>
  <p id="game-port" class="bad" hidden></p>
</div></section>`;

/** Tells the player when the game's own port was taken at start and the game runs on another. */
export async function showGamePort(): Promise<void> {
  const notice = portTakenNotice(await api.serverStatus());
  const line = requireElement("#game-port");
  line.hidden = notice === null;
  line.textContent = notice?.line ?? "";
  setTooltip(line, notice?.whole ?? "");
}

export function visibleWorlds(): WorldEntry[] {
  return visibleOf(state.worlds, state.config?.betaEnabled === true);
}

export function selectWorld(id: number | null): void {
  state.selectedWorldId = id;
  storage.set(keys.selectedWorld, id === null ? null : String(id));
  renderWorldList();
  revealSelectedWorld();
  actions.renderPlayButton();
}

export function settleWorldSelection(): void {
  state.selectedWorldId = settledWorldId(visibleWorlds(), state.selectedWorldId);
}

// Each world's row as last written out, with what it was written from: a redraw of a long list
// writes out again only the rows whose world, latency or pick changed, not hundreds of strings a
// frame for the engine to collect.
const rowsWritten = new WeakMap<WorldEntry, { ping: number | null | undefined; selected: boolean; markup: string }>();

function rowMarkup(world: WorldEntry): string {
  const ping = state.pings.get(world.id);
  const selected = world.id === state.selectedWorldId;
  const written = rowsWritten.get(world);
  if (written && written.ping === ping && written.selected === selected) return written.markup;
  const markup = writeRow(world, ping, selected);
  rowsWritten.set(world, { ping, selected, markup });
  return markup;
}

function writeRow(world: WorldEntry, ping: number | null | undefined, selected: boolean): string {
  const figures = rowFigures(world, ping);
  const tags = worldTags(world)
    .map((tag) => `<span class="${tag.classes}"${tooltipAttribute(tag.title ?? "")}>${tag.text}</span>`)
    .join("");
  return `<li><button type="button" class="world${selected ? " selected" : ""}" data-world="${world.id}"${
    playable(world) ? "" : " disabled"
  } aria-label="${escapeHtml(rowName(world, figures))}"${tooltipAttribute(rowTooltip(world))}>
<span class="world-name"><span class="world-icon ${worldIcon(world)}" aria-hidden="true"></span><span>${escapeHtml(
    worldName(world),
  )}</span>${tags}</span>
<span class="world-meta"><span>${figures.population}</span><span class="ping ${figures.tone}">${figures.latency}</span></span>
</button></li>`;
}

export function renderWorldList(): void {
  cancelAnimationFrame(redrawFrame);
  const list = requireElement("#world-list");
  const focused = focusedRow(list);
  const held = heldPlace(list);
  const before = listedOrder;
  listedOrder = [];
  let pending = 0;
  if (state.worldsError !== null) {
    setMarkup(
      list,
      `<li class="empty">The world list is unreachable.<br><small>${escapeHtml(state.config?.worldsUrl ?? "")}</small></li>`,
    );
  } else if (state.worlds.length === 0) {
    setMarkup(list, `<li class="empty">Loading worlds…</li>`);
  } else {
    const worlds = visibleWorlds();
    listedOrder = worlds.map((world) => String(world.id));
    // Row by row: the rows that stay keep their elements, so a focused row keeps the focus.
    pending = setRowsMarkup(
      list,
      worlds.map((world) => ({ key: String(world.id), markup: rowMarkup(world) })),
      rowsPerFrame,
    );
  }
  const heir = focused === null ? null : keepFocusInList(list, focused, before);
  if (held !== null) keepPlace(list, held);
  if (heir !== null) scrollListTo(list, heir);
  if (listedOrder.length > 0 && state.selectedWorldId !== revealedWorldId) {
    // A pick the list settled by itself (its world went) does not move the place of a player who
    // holds a row with the keyboard.
    if (focusedRow(list) !== null) revealedWorldId = state.selectedWorldId;
    else revealSelectedWorld();
  }
  if (pending > 0) redrawWorldListSoon();
}

// The worlds of the list as last drawn, in order, those still to be drawn in later frames too.
let listedOrder: string[] = [];

/** The world of the row that has the keyboard focus; null when no row has it. */
function focusedRow(list: Element): string | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === list || !list.contains(active)) return null;
  return active.closest<HTMLElement>(".world")?.dataset.world ?? null;
}

/** When the redraw took the focused row away (its world left the list or can no longer be picked),
 *  the focus goes to the nearest row that can take it, else to the list itself, never the page's
 *  body: the player's next Tab goes on from the same place in the list. Answers the row that took
 *  the focus, null when the focused row kept it or none could take it. */
function keepFocusInList(list: HTMLElement, focused: string, before: readonly string[]): HTMLElement | null {
  const active = document.activeElement;
  if (active instanceof HTMLElement && list.contains(active) && !active.matches(":disabled")) return null;
  const rowOf = (key: string) => list.querySelector<HTMLButtonElement>(`.world[data-world="${key}"]:not(:disabled)`);
  const heir = rowOf(focused) ?? rowOf(focusHeir(before, focused, (key) => rowOf(key) !== null) ?? "");
  // Focus never scrolls by itself here: that could shift the whole window; only the list scrolls.
  (heir ?? list).focus({ preventScroll: true });
  return heir;
}

// The engine keeps no place in a scrolling list by itself (WebKitGTK anchors no scrolling): rows
// that go above the player's place, or come, or move, would carry the list by their height, the
// focused row out of view and another world under the pointer. The rows that hold the place are
// read before a redraw writes the list and looked up again after it, which costs the engine one
// layout of the list a pass, not one a row.

/** The rows that hold the list's place now (see `placeShift`): none while the list is not drawn. */
function heldPlace(list: HTMLElement): HeldPlace<Element> | null {
  const rows = list.children;
  if (rows.length === 0 || list.closest("[hidden]") !== null) return null;
  const box = list.getBoundingClientRect();
  if (box.height === 0) return null;
  // The rows stand in order: the first one reaching below the list's top edge, found by halves.
  let low = 0;
  let high = rows.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (rows[middle].getBoundingClientRect().bottom > box.top) high = middle;
    else low = middle + 1;
  }
  const inView: RowPlace<Element>[] = [];
  for (let index = low; index < rows.length; index++) {
    const top = rows[index].getBoundingClientRect().top;
    if (top >= box.bottom) break;
    inView.push({ row: rows[index], top: top - box.top });
  }
  const active = document.activeElement;
  const focused = active === null || active === list ? null : (inView.find((place) => place.row.contains(active)) ?? null);
  return { focused, inView };
}

/** Scrolls the list so that the place `held` before a redraw stands where it stood. */
function keepPlace(list: HTMLElement, held: HeldPlace<Element>): void {
  const top = list.getBoundingClientRect().top;
  const heir = document.activeElement?.closest("#world-list > li") ?? null;
  const shift = placeShift(held, (row) => (row.parentElement === list ? row.getBoundingClientRect().top - top : null), heir);
  if (shift !== 0) list.scrollTop += shift;
}

// A redraw writes at most this many rows, new or changed, and leaves the rest to the next frames.
// Laying out a few hundred new rows at once held the page for over half a second (most of it the
// engine's style and layout of the rows, not the script), and so did rewriting the hundreds of rows
// drawn already whose probes all answered in the same frame; a frame's share stays short. The list
// grows only below the rows drawn, so the rows still to come move no drawn row: a world brought
// into view stays there, and a row that can be found can be clicked where it is.
const rowsPerFrame = 50;

// Probe answers come back one by one, a few hundred of them for a long list: each asks for the
// list to be drawn at the next frame, and the answers of one frame share that one drawing. A list
// not yet drawn whole asks for the same frame.
let redrawFrame = 0;

function redrawWorldListSoon(): void {
  cancelAnimationFrame(redrawFrame);
  redrawFrame = requestAnimationFrame(() => renderWorldList());
}

/** Gives the keyboard focus to the selected row, else the first row that can be picked, when the
 *  list is shown; tells whether it did. */
export function focusWorldList(): boolean {
  const list = requireElement("#world-list");
  const row =
    list.querySelector<HTMLButtonElement>(".world.selected:not(:disabled)") ??
    list.querySelector<HTMLButtonElement>(".world:not(:disabled)");
  return row !== null && focusShown(row);
}

// The world last brought into view: a redraw that keeps the pick (a probe's answer, the periodic
// refresh) leaves the list where the player scrolled it, while a new pick (from storage at start,
// by a deep link, by the settling step) is scrolled into view.
let revealedWorldId: number | null = null;

/** Scrolls the list, and only the list, so the selected row shows whole. */
function revealSelectedWorld(): void {
  const list = requireElement("#world-list");
  const row = list.querySelector(`.world[data-world="${state.selectedWorldId}"]`);
  if (!row) return;
  revealedWorldId = state.selectedWorldId;
  scrollListTo(list, row);
}

/** Scrolls `list` so that its `row` shows whole. */
function scrollListTo(list: Element, row: Element): void {
  const box = list.getBoundingClientRect();
  const place = row.getBoundingClientRect();
  if (place.top < box.top) list.scrollTop -= box.top - place.top;
  else if (place.bottom > box.bottom) list.scrollTop += place.bottom - box.bottom;
}

export function renderServerWidget(): void {
  const widget = serverWidget(state.worlds, state.worldsError);
  setText(requireElement("#players-online"), widget.players);
  const serverState = requireElement("#server-state");
  setText(serverState, widget.state);
  if (serverState.className !== (widget.tone ?? "")) serverState.className = widget.tone ?? "";
}

const nextWorldsRefresh = refreshSequence();
const nextStatusRefresh = refreshSequence();

export async function refreshWorlds(keepOnError = false): Promise<void> {
  const current = nextWorldsRefresh();
  try {
    const worlds = await api.fetchWorlds();
    if (!current()) return;
    state.worlds = Array.isArray(worlds) ? worlds : [];
    state.worldsError = null;
  } catch (error) {
    if (!current()) return;
    state.worldsError = String(error);
    if (!(keepOnError && state.worlds.length > 0)) state.worlds = [];
  }
  settleWorldSelection();
  renderWorldList();
  renderServerWidget();
  actions.renderPlayButton();
  void startProbes(state.worlds.filter((world) => world.online));
}

// A long list's probes start a slice at a time, each slice in a task of its own. Every call and
// every answer costs the page a trip through its command bridge, and worlds that refuse at once
// answer all together: a few hundred in one task held the page for most of a second.
const probeSlice = 25;

async function startProbes(worlds: WorldEntry[]): Promise<void> {
  for (let at = 0; at < worlds.length; at += probeSlice) {
    if (at > 0) await nextTask();
    for (const world of worlds.slice(at, at + probeSlice)) void probe(world);
  }
}

// One turn of the event loop through a message channel, which neither a hidden page's timer
// throttling nor a test's stepped clock holds back.
function nextTask(): Promise<void> {
  return new Promise((done) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      done();
    };
    channel.port2.postMessage(null);
  });
}

async function probe(world: WorldEntry): Promise<void> {
  let latency: number | null;
  try {
    latency = await api.pingWorld(world.host, world.port);
  } catch {
    latency = null;
  }
  state.pings.set(world.id, typeof latency === "number" ? latency : null);
  redrawWorldListSoon();
}

export async function refreshStatus(): Promise<void> {
  const current = nextStatusRefresh();
  let status: unknown;
  try {
    status = await api.fetchStatus();
  } catch {
    status = null;
  }
  if (!current()) return;
  state.status = status;
  renderServerWidget();
}

export function bindWorldList(): void {
  const list = requireElement("#world-list");
  // The second click of a double click tells it by its click count: the one listener picks and
  // plays, in that order.
  list.addEventListener("click", (event) => {
    const row = (event.target as Element).closest<HTMLButtonElement>("button.world");
    if (!row || row.disabled) return;
    selectWorld(Number(row.dataset.world));
    if (event.detail === 2) void actions.playSelectedWorld();
  });
}

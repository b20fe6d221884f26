// The settings page. Selectors, plugin switches and account fields change only the working copy,
// which "Save" sends and every other way out drops; the client, beta, plugin, account and folder
// buttons act at once. The page's buttons carry data attributes and no handlers of their own, so
// the page can be written again at any time; one click and one input handler serve them all.
import { actions } from "./actions";
import { api } from "./api";
import type { PluginListEntry } from "./api";
import { askConfirm, escapeHtml, requireElement, speak, tooltipAttribute, tooltipWhenCut } from "./dom";
import { setDisabled, writeRegion } from "./focus";
import {
  type Choice,
  type WorkingCopy,
  accountHelp,
  type BoldText,
  betaCheckMessage,
  choiceStepName,
  clientDescription,
  controlNames,
  hubPluginName,
  hubTexts,
  installedPluginRow,
  permissionText,
  pluginNote,
  pluginSwitches,
  runSaveSteps,
  stepChoice,
} from "./format";
import { icons } from "./icons";
import { state } from "./state";
import type { StatusMessage } from "./state";

let workingCopy: WorkingCopy | null = null;
// The status message that stood when the page opened: only newer ones show in its action bar.
let messageAtOpen: StatusMessage | null = null;

const afterLaunchChoices: Choice[] = [
  { value: "keep", label: "Keep the launcher open" },
  { value: "minimize", label: "Minimize the launcher" },
];
const gpuChoices: Choice[] = [
  { value: "off", label: "As the browser decides" },
  { value: "on", label: "Use it even if blocklisted" },
];
const musicChoices: Choice[] = [
  { value: "on", label: "On" },
  { value: "off", label: "Off" },
];
const betaChoices: Choice[] = [
  { value: "off", label: "No - live worlds only" },
  { value: "on", label: "Yes - show the beta world" },
];
const pluginChoices: Choice[] = [
  { value: "off", label: "Off" },
  { value: "on", label: "On" },
];

// The configuration keys edited as text; read from their fields at "Save".
type TextKey = "worldsUrl" | "siteUrl" | "updateUrl" | "launcherUpdateUrl" | "pluginHubUrl" | "discordAppId" | "betaUpdateUrl";
const textKeys: ReadonlySet<string> = new Set<TextKey>([
  "worldsUrl",
  "siteUrl",
  "updateUrl",
  "launcherUpdateUrl",
  "pluginHubUrl",
  "discordAppId",
  "betaUpdateUrl",
]);

const GPU_HELP =
  "If the game says HD graphics are drawing on the processor (SwiftShader), your graphics card's driver is on Chromium's blocklist. Using it anyway is usually much faster, but an old driver can crash or draw wrongly - update the driver if you can.";
const BETA_HELP =
  "The beta world (World 3) runs the next update before it reaches everyone. Playing it downloads the beta client, kept apart from the live one with its own settings, and the website's beta page lists what to test. Switch this off any time to go back to the live worlds only.";
const PLUGINS_HELP =
  "Plugins run sandboxed next to the game and only see what their permissions allow. Install them from the Plugin Hub here or in the game (Configuration → Plugin Hub); switches apply the next time the game window loads.";
// Every login at the gate keeps its account (there is no choice to make, so none is offered): the
// help names the control that opens the gate.
const NO_ACCOUNTS_HELP = "No saved accounts - logging in keeps the account: choose <b>Add an account…</b> under Character.";
const BETA_CLEAR_QUESTION = "Remove the downloaded beta client? It comes back the next time you play the beta world.";

const onOff = (on: boolean) => (on ? "on" : "off");

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// ---------------------------------------------------------------------------------------------
// Markup

/** A choice control for `key`; its arrows name the `setting` they step, as its row's caption reads. */
export function selectorHtml(key: string, choices: readonly Choice[], value: string, setting: string): string {
  const shown = choices.find((choice) => choice.value === value) ?? choices[0];
  const arrow = (step: -1 | 1, icon: string) =>
    `<button type="button" class="selector-step" data-step="${step}"${tooltipAttribute(choiceStepName(step, setting), false)}>${icon}</button>`;
  return `<div class="selector" data-key="${escapeHtml(key)}" data-choices="${escapeHtml(JSON.stringify(choices))}" data-value="${escapeHtml(value)}">
  ${arrow(-1, icons.chevronLeft)}
  <span>${escapeHtml(shown.label)}</span>
  ${arrow(1, icons.chevronRight)}
</div>`;
}

function boldHtml(text: BoldText): string {
  const bold = text.bold ? `<b>${escapeHtml(text.bold)}</b>` : "";
  return `${escapeHtml(text.before)}${bold}${escapeHtml(text.after)}`;
}

// A row's caption; the caption of a text field is its label, named by the field's id.
function nameHtml(name: string, note = "", field = ""): string {
  const caption = `${name}${note ? ` <small>${note}</small>` : ""}`;
  return field ? `<label class="row-name" for="${field}">${caption}</label>` : `<span class="row-name">${caption}</span>`;
}

function row(name: string, note: string, control: string, field = ""): string {
  return `<div class="row">${nameHtml(name, note, field)}${control}</div>`;
}

/** A row whose caption names its choice control. */
function choiceRow(name: string, note: string, key: string, choices: readonly Choice[], value: string): string {
  return row(name, note, selectorHtml(key, choices, value, name));
}

function helpRow(html: string, bad = false): string {
  return `<div class="row"><p class="row-help${bad ? " bad" : ""}">${html}</p></div>`;
}

// `key` tells the row apart when the page is written again, so the focus stays in it (focus.ts).
function textRow(key: string, name: string, help: string, buttons: string, extra = ""): string {
  return `<div class="row" data-key="${key}">
  <div class="row-text">${nameHtml(name)}<p class="row-help">${help}</p>${extra}</div>
  <div class="row-buttons">${buttons}</div>
</div>`;
}

function button(label: string, attributes: string, look = "", disabled = false): string {
  return `<button type="button" class="btn small${look ? ` ${look}` : ""}" ${attributes}${disabled ? " disabled" : ""}>${label}</button>`;
}

/** A row whose caption is the label of its text field: a reader hears the field named as the
 *  caption reads, and a click on the caption puts the caret in the field. */
function textFieldRow(copy: WorkingCopy, name: string, note: string, key: TextKey, placeholder = ""): string {
  const hint = placeholder ? ` placeholder="${placeholder}"` : "";
  const id = `setting-${key}`;
  return row(name, note, `<input id="${id}" type="text" spellcheck="false" data-config="${key}" value="${escapeHtml(copy.config[key] ?? "")}"${hint}>`, id);
}

/** A row button's name for a reader, which says what it acts on (controlNames). */
const named = (name: string) => `aria-label="${escapeHtml(name)}"`;

function pluginRowHtml(copy: WorkingCopy, plugin: PluginListEntry): string {
  const id = escapeHtml(plugin.id);
  const perms = plugin.permissions.map((permission) => `<span>${escapeHtml(permissionText(permission))}</span>`).join("");
  const problem = plugin.problem ? `<p class="row-help bad">Can't run: ${escapeHtml(plugin.problem)}</p>` : "";
  let buttons: string;
  if (plugin.installed) {
    buttons = "";
    if (plugin.update) {
      buttons += button(`Update to ${escapeHtml(plugin.latest)}`, `data-install="${id}" ${named(controlNames.update(plugin.name, plugin.latest))}`, "blue");
    }
    if (plugin.removable) buttons += button("Remove", `data-remove="${id}" ${named(controlNames.remove(plugin.name))}`, "red");
    // A plugin the page has no switch state for (list_plugins failed) shows what the hub says.
    if (!plugin.problem) {
      const on = copy.plugins.get(plugin.id) ?? plugin.enabled;
      buttons += selectorHtml(`plugin:${plugin.id}`, pluginChoices, onOff(on), plugin.name);
    }
  } else {
    buttons = button("Install", `data-install="${id}" ${named(controlNames.install(plugin.name))}`, "blue");
  }
  return `<div class="row plugin-row" data-key="plugin-row:${id}">
  <div class="row-text">
    <span class="row-name">${escapeHtml(plugin.name)} <small>${escapeHtml(pluginNote(plugin))}</small></span>
    <p class="row-help">${escapeHtml(plugin.description)}</p>
    <div class="perms">${perms}</div>${problem}
  </div>
  <div class="row-buttons">${buttons}</div>
</div>`;
}

export function pluginRowsHtml(): string {
  const copy = workingCopy;
  if (!copy) return "";
  const hub = state.hub;
  const status = hub === null ? helpRow("Checking the Plugin Hub…") : hub.error ? helpRow(escapeHtml(hub.error), true) : "";
  const rows = hub === null ? state.plugins.map(installedPluginRow) : hub.plugins;
  const body = rows.length === 0 ? helpRow("No plugins found.") : rows.map((plugin) => pluginRowHtml(copy, plugin)).join("");
  return status + body;
}

function accountRowsHtml(copy: WorkingCopy): string {
  if (state.profiles.length === 0) return helpRow(NO_ACCOUNTS_HELP);
  return state.profiles
    .map((profile) => {
      const id = escapeHtml(profile.id);
      const label = escapeHtml(profile.label);
      const fields = copy.accounts.get(profile.id) ?? { script: "", args: "" };
      return `<div class="row account-row" data-key="account:${id}">
  <div class="row-text">${nameHtml(label)}<p class="row-help">${escapeHtml(accountHelp(profile))}</p></div>
  <input type="text" spellcheck="false" placeholder="bot script" aria-label="Bot script for ${label}" data-profile="${id}" data-field="script" value="${escapeHtml(fields.script)}">
  <input type="text" spellcheck="false" placeholder="script arguments" aria-label="Script arguments for ${label}" data-profile="${id}" data-field="args" value="${escapeHtml(fields.args)}">
  <div class="row-buttons">${button("Forget", `data-forget="${id}" ${named(controlNames.forget(profile.label))}`, "red")}</div>
</div>`;
    })
    .join("");
}

// The page's frame: the scrolling sections, written again whole, and the action bar below them.
const settingsFrame = `<div id="settings-scroll" class="settings-scroll"></div>
<div class="settings-actions">
  <p id="settings-status" class="settings-status" role="status" aria-atomic="false"></p>
  <button id="settings-cancel" class="btn red" type="button">Cancel</button>
  <button id="settings-save" class="btn blue" type="button">Save</button>
</div>`;

export function renderSettings(): void {
  const copy = workingCopy;
  if (!copy) return;
  const config = copy.config;
  const canRollBack = Boolean(state.client?.previous);
  const betaDownloaded = state.betaClient?.source === "cache";
  // The action bar stays as it is: its status line is a live region, which a reader would not
  // hear if it were made anew with the words it is to say.
  if (!document.getElementById("settings-scroll")) requireElement("#settings").innerHTML = settingsFrame;
  writeRegion(
    requireElement("#settings-scroll"),
    `<h2 class="section-title">Settings</h2>
${choiceRow("After the game starts", "", "afterLaunch", afterLaunchChoices, config.afterLaunch)}
${choiceRow("Graphics card", "(HD graphics; from the next launcher start)", "ignoreGpuBlocklist", gpuChoices, onOff(config.ignoreGpuBlocklist))}
${helpRow(GPU_HELP)}
${choiceRow("Launcher music", "", "music", musicChoices, onOff(copy.music))}
${textFieldRow(copy, "Worlds API", "(kvo-www)", "worldsUrl")}
${textFieldRow(copy, "Website", "(kvo-web)", "siteUrl")}
${textFieldRow(copy, "Update manifest", "(empty: no updates)", "updateUrl")}
${textFieldRow(copy, "Launcher updates", "(latest.json, empty: off)", "launcherUpdateUrl")}
${textFieldRow(copy, "Plugin Hub", "(index.json, empty: off)", "pluginHubUrl")}
${textFieldRow(copy, "Discord application ID", "(Rich Presence)", "discordAppId", "off")}
<h2 class="section-title">Client</h2>
${textRow(
  "client",
  "Game client",
  boldHtml(clientDescription(state.client, "live")),
  button("Check for updates", `data-action="update" ${named(controlNames.checkClient)}`, "blue") +
    button("Repair", `data-action="repair" ${named(controlNames.repairClient)}`) +
    button("Roll back", `data-action="rollback" ${named(controlNames.rollBackClient)}`, "", !canRollBack),
)}
<h2 class="section-title">Beta testing</h2>
${choiceRow("Join the beta", "", "betaEnabled", betaChoices, onOff(config.betaEnabled))}
${helpRow(BETA_HELP)}
${textRow(
  "beta-client",
  "Beta client",
  boldHtml(clientDescription(state.betaClient, "beta")),
  button("Check for beta updates", `data-action="beta-update"`, "blue") +
    button("Remove beta files", `data-action="beta-clear"`, "red", !betaDownloaded),
)}
${textFieldRow(copy, "Beta manifest", "(the beta host)", "betaUpdateUrl")}
<div class="section-head"><h2 class="section-title">Plugins</h2>${button("Plugins folder", `data-folder="plugins" ${named(controlNames.folder("plugins"))}`)}</div>
<p class="section-help">${PLUGINS_HELP}</p>
<div id="plugin-rows">${pluginRowsHtml()}</div>
<h2 class="section-title">Accounts</h2>
${accountRowsHtml(copy)}
<h2 class="section-title">Folders</h2>
${row(
  "Screenshots, game logs",
  "",
  `<div class="row-buttons">${button("Screenshots", `data-folder="screenshots" ${named(controlNames.folder("screenshots"))}`)}${button(
    "Game logs",
    `data-folder="logs" ${named(controlNames.folder("game logs"))}`,
  )}</div>`,
)}`,
  );
  renderSettingsStatus();
}

/**
 * The status line of the action bar: page messages go to the home view's progress region, which
 * is hidden while this page shows, so the newest one since the page opened is repeated here, where
 * a reader hears it as it comes (a polite status region).
 */
export function renderSettingsStatus(): void {
  const line = document.getElementById("settings-status");
  if (!line) return;
  const message = workingCopy && state.message !== messageAtOpen ? state.message : null;
  speak(line, { text: message?.text ?? "", report: message });
  line.classList.toggle("bad", message?.error ?? false);
}

export function refreshPluginRows(): void {
  const rows = document.getElementById("plugin-rows");
  if (rows && workingCopy) writeRegion(rows, pluginRowsHtml());
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

/**
 * Reads the installed plugins and both clients (nothing changes on screen until all three have
 * answered), makes the working copy and writes the page. Answers whether it did: not while the
 * configuration is missing.
 */
export async function openSettingsPage(): Promise<boolean> {
  if (state.config === null) return false;
  const [plugins, client, betaClient] = await Promise.all([
    api.listPlugins().catch(() => []),
    api.clientInfo("live").catch(() => state.client),
    api.clientInfo("beta").catch(() => null),
  ]);
  state.plugins = plugins;
  state.client = client;
  state.betaClient = betaClient;
  state.hub = null;
  const config = state.config;
  if (!config) return false;
  workingCopy = {
    config: { ...config, enabledPlugins: [...(config.enabledPlugins ?? [])] },
    music: !actions.musicMuted(),
    plugins: pluginSwitches(state.plugins),
    accounts: new Map(state.profiles.map((profile) => [profile.id, { script: profile.script ?? "", args: profile.args ?? "" }])),
  };
  messageAtOpen = state.message;
  // Made anew at each opening: at the top, its Save (held by the last save that succeeded) free.
  requireElement("#settings").innerHTML = settingsFrame;
  renderSettings();
  return true;
}

/** Leaving the page drops the working copy unsent; the hidden page keeps its last content. */
export function closeSettings(): void {
  workingCopy = null;
}

export async function loadHub(): Promise<void> {
  try {
    state.hub = await api.hubList();
  } catch (error) {
    state.hub = { plugins: [], error: errorText(error) };
  }
  refreshPluginRows();
}

// ---------------------------------------------------------------------------------------------
// Actions

function stepSelector(copy: WorkingCopy, step: HTMLElement): void {
  const selector = step.closest<HTMLElement>(".selector");
  if (!selector) return;
  const choices = JSON.parse(selector.dataset.choices ?? "[]") as Choice[];
  if (choices.length === 0) return;
  const next = stepChoice(choices, selector.dataset.value ?? "", Number(step.dataset.step));
  selector.dataset.value = next.value;
  const label = selector.querySelector("span");
  if (label) label.textContent = next.label;
  const key = selector.dataset.key ?? "";
  const on = next.value === "on";
  if (key === "afterLaunch") copy.config.afterLaunch = next.value;
  else if (key === "ignoreGpuBlocklist") copy.config.ignoreGpuBlocklist = on;
  else if (key === "betaEnabled") copy.config.betaEnabled = on;
  else if (key === "music") copy.music = on;
  else if (key.startsWith("plugin:")) copy.plugins.set(key.slice("plugin:".length), on);
}

async function runHubAction(target: HTMLButtonElement, id: string, install: boolean): Promise<void> {
  const name = hubPluginName(state.hub, id);
  if (!install && !(await askConfirm(hubTexts.removeQuestion(name), "Remove"))) return;
  setDisabled(target, true);
  target.textContent = hubTexts.busy(install);
  target.setAttribute("aria-label", controlNames.busy(name, install));
  try {
    await (install ? api.hubInstall(id) : api.hubRemove(id));
    // The native side switched the plugin on (or off) in launcher.json; a later "Save" agrees.
    workingCopy?.plugins.set(id, install);
    actions.showMessage(hubTexts.done(name, install));
  } catch (error) {
    actions.showMessage(hubTexts.failed(name, errorText(error)), true);
  }
  const [plugins, hub] = await Promise.all([
    api.listPlugins().catch(() => null),
    api.hubList().catch((error: unknown) => ({ plugins: [], error: errorText(error) })),
  ]);
  if (plugins) state.plugins = plugins;
  state.hub = hub;
  refreshPluginRows();
}

async function runBetaAction(action: string): Promise<void> {
  try {
    if (action === "beta-update") {
      actions.showMessage(betaCheckMessage(await api.updateClient(false, "beta")));
    } else if (await askConfirm(BETA_CLEAR_QUESTION, "Remove")) {
      await api.clearClient("beta");
      actions.showMessage("The beta client was removed.");
    }
  } catch (error) {
    actions.showMessage(`The beta client: ${errorText(error)}`, true);
  }
  try {
    state.betaClient = await api.clientInfo("beta");
  } catch {
    // The row keeps what it showed.
  }
  renderSettings();
}

async function rollBack(): Promise<void> {
  try {
    state.progress = await api.rollbackClient("live");
    state.client = await api.clientInfo("live");
    actions.renderRevision();
    actions.renderProgress();
  } catch (error) {
    actions.showMessage(errorText(error), true);
  }
}

async function forgetAccount(id: string): Promise<void> {
  const profile = state.profiles.find((candidate) => candidate.id === id);
  if (!profile) return;
  if (!(await askConfirm(`Forget ${profile.label}? Its saved password is removed from the keychain.`, "Forget"))) return;
  try {
    await api.deleteProfile(id);
    await actions.reloadProfiles();
  } catch {
    // The page and the profiles stay as they were.
    return;
  }
  workingCopy?.accounts.delete(id);
  renderSettings();
}

async function openFolder(kind: string): Promise<void> {
  try {
    await api.openFolder(kind);
  } catch (error) {
    actions.showMessage(`Unable to open that folder: ${errorText(error)}`, true);
  }
}

async function saveSettings(): Promise<void> {
  const copy = workingCopy;
  const current = state.config;
  if (!copy || !current) return;
  const save = requireElement<HTMLButtonElement>("#settings-save");
  // One save at a time: a second click while the first waits would send everything twice.
  if (save.disabled) return;
  const fields = copy.config as unknown as Record<string, unknown>;
  for (const input of document.querySelectorAll<HTMLInputElement>("#settings input[data-config]")) {
    const key = input.dataset.config ?? "";
    if (textKeys.has(key)) fields[key] = input.value.trim();
  }
  setDisabled(save, true);
  let updateUrlChanged: boolean;
  try {
    ({ updateUrlChanged } = await runSaveSteps(copy, current, state.profiles, {
      setConfig: (config) => api.setConfig(config),
      saveProfile: (profile, password) => api.saveProfile(profile, password),
      reloadProfiles: () => actions.reloadProfiles(),
      configSaved: (config) => {
        state.config = config;
      },
    }));
  } catch (error) {
    setDisabled(save, false);
    actions.showMessage(`Unable to save settings: ${errorText(error)}`, true);
    return;
  }
  if (copy.music === actions.musicMuted()) actions.toggleMusic();
  actions.showHome();
  actions.showMessage("Settings saved.");
  void actions.refreshWorlds();
  void actions.refreshNews();
  void actions.refreshStatus();
  if (updateUrlChanged) await actions.runClientUpdate();
}

function attribute(element: HTMLElement, name: string): string {
  return element.getAttribute(name) ?? "";
}

function handleSettingsClick(event: Event): void {
  if (!(event.target instanceof Element)) return;
  const target = event.target;
  const step = target.closest<HTMLElement>("[data-step]");
  if (step) {
    if (workingCopy) stepSelector(workingCopy, step);
    return;
  }
  const hub = target.closest<HTMLButtonElement>("[data-install], [data-remove]");
  if (hub) {
    const install = hub.hasAttribute("data-install");
    void runHubAction(hub, attribute(hub, install ? "data-install" : "data-remove"), install);
    return;
  }
  const folder = target.closest<HTMLElement>("[data-folder]");
  if (folder) {
    void openFolder(attribute(folder, "data-folder"));
    return;
  }
  const action = target.closest<HTMLElement>("[data-action]");
  if (action) {
    const name = attribute(action, "data-action");
    if (name === "beta-update" || name === "beta-clear") {
      void runBetaAction(name);
      return;
    }
    actions.showHome();
    if (name === "update") void actions.runClientUpdate();
    else if (name === "repair") void actions.runClientUpdate(true);
    else if (name === "rollback") void rollBack();
    return;
  }
  const forget = target.closest<HTMLElement>("[data-forget]");
  if (forget) {
    void forgetAccount(attribute(forget, "data-forget"));
    return;
  }
  if (target.closest("#settings-cancel")) actions.showHome();
  else if (target.closest("#settings-save")) void saveSettings();
}

function handleSettingsInput(event: Event): void {
  const field = event.target;
  if (!(field instanceof HTMLInputElement) || !workingCopy) return;
  const id = field.dataset.profile;
  if (id === undefined) return;
  const fields = workingCopy.accounts.get(id) ?? { script: "", args: "" };
  if (field.dataset.field === "script") fields.script = field.value.trim();
  else if (field.dataset.field === "args") fields.args = field.value.trim();
  workingCopy.accounts.set(id, fields);
}

export function bindSettings(): void {
  const page = requireElement("#settings");
  page.addEventListener("click", handleSettingsClick);
  page.addEventListener("input", handleSettingsInput);
  tooltipWhenCut(page, ".settings-status");
}

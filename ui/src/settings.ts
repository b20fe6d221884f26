// The settings page. This first form only lists the settings that the launcher reads; the full
// page with its controls replaces it.
import { escapeHtml, requireElement } from "./dom";
import { state } from "./state";

export function openSettingsPage(): void {
  const config = state.config;
  const rows = config
    ? Object.entries(config)
        .map(([key, value]) => `<div class="row"><span class="row-name">${escapeHtml(key)}</span><span>${escapeHtml(JSON.stringify(value))}</span></div>`)
        .join("")
    : "";
  requireElement("#settings").innerHTML = `<div class="settings-scroll"><h2 class="section-title">Settings</h2>${rows}</div>`;
}

export function closeSettings(): void {
  requireElement("#settings").innerHTML = "";
}

export async function loadHub(): Promise<void> {}

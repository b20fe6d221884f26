// A small first page: it proves the whole chain (page build, embedding, serving, the bridge) by
// showing the settings that get_config answers and the launcher links it receives, and plays the
// theme tune on a click. The launcher's real views replace it.
import "./style.css";
import { invoke, listen } from "./bridge";

const mutedKey = "launcher-music-muted";

function requireElement<T extends HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`missing element #${id}`);
  return element as T;
}

const app = requireElement<HTMLDivElement>("app");
app.innerHTML = `
  <main class="chain">
    <img class="logo" src="./scenes/login-logo.png" alt="Vessmark" width="240" height="100">
    <p class="status" id="status">starting…</p>
    <p>
      <button type="button" id="play-music">Play the theme</button>
      <button type="button" id="mute-music">Mute</button>
    </p>
    <audio id="theme" src="./music/theme.mp3" loop preload="none"></audio>
    <h2>Settings</h2>
    <pre id="config">loading…</pre>
    <h2>Launcher link</h2>
    <pre id="deep-link">none yet</pre>
  </main>`;

const show = (id: string, text: string) => {
  requireElement(id).textContent = text;
};

const theme = requireElement<HTMLAudioElement>("theme");
const muteButton = requireElement<HTMLButtonElement>("mute-music");
const applyMuted = (muted: boolean) => {
  theme.muted = muted;
  muteButton.textContent = muted ? "Unmute" : "Mute";
  muteButton.dataset.muted = String(muted);
};
applyMuted(localStorage.getItem(mutedKey) === "true");

requireElement<HTMLButtonElement>("play-music").addEventListener("click", () => {
  theme.play().catch((error: unknown) => show("status", `error: ${String(error)}`));
});
muteButton.addEventListener("click", () => {
  const muted = !theme.muted;
  localStorage.setItem(mutedKey, String(muted));
  applyMuted(muted);
});

listen("deep-link", (payload) => show("deep-link", JSON.stringify(payload)));
invoke("get_config")
  .then((config) => {
    show("config", JSON.stringify(config, null, 2));
    show("status", "ready");
  })
  .catch((error: unknown) => show("status", `error: ${String(error)}`));
invoke("take_deep_link").then((link) => {
  if (link) show("deep-link", JSON.stringify(link));
}, () => {});

// A stand-in for the game client: it does with the launcher what the real client does.
// 1. reads launcher.json from its own server; 2. exchanges its ticket at launcher/session for the
// launcher token and the one-time login (and once more, to show the login is not handed out
// twice); 3. posts a log batch; 4. posts the "loaded" and "presence" events; 5. runs the enabled
// plugins on the launcher's plugin host, their log lines going to game.log. Everything it learned
// is shown on the page, never the password or the ticket themselves.
"use strict";

const show = (id, text) => { document.getElementById(id).textContent = text; };
const status = (state, text) => {
  const node = document.getElementById("status");
  node.dataset.state = state;
  node.textContent = text;
};

// "members|free,{socket address or host},{port or empty},{website}"
function readWorld(hash) {
  const [access = "", where = "", port = "", website = ""] = decodeURIComponent(hash.replace(/^#/, "")).split(",");
  return { access, where, port, website };
}

async function bridge(path, token, body) {
  const answer = await fetch(path, {
    method: "POST",
    headers: { "content-type": "application/json", "x-kvo-launcher": token },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await answer.json().catch(() => ({}));
  if (!answer.ok) throw new Error(`${path}: ${answer.status} ${reply.error ?? ""}`.trim());
  return reply;
}

// One worker per enabled plugin on the launcher's plugin host, as the real client runs them. Only
// the plugins' log lines are carried out (to game.log, under the plugin's id); every other call
// is left alone.
async function startPlugins(token) {
  const { plugins = [] } = await (await fetch("launcher/plugins", { cache: "no-store" })).json();
  show("plugins", plugins.length ? plugins.map((plugin) => `${plugin.name} ${plugin.version}`).join(", ") : "none enabled");
  for (const plugin of plugins) {
    const log = (message) =>
      bridge("launcher/log", token, { lines: [{ level: "info", message: `plugin ${plugin.id}: ${message}` }] })
        .catch((error) => status("error", String(error.message ?? error)));
    const worker = new Worker("launcher/plugin-host.js");
    worker.addEventListener("message", (event) => {
      const { type, method, args = [] } = event.data ?? {};
      if (type !== "call") return;
      if (method === "ready") log("started");
      else if (method === "failed" || method === "log") log(`${method === "failed" ? "failed: " : ""}${args[0]}`);
    });
    worker.postMessage({ type: "init", plugin, storage: {}, config: plugin.config ?? {} });
  }
}

async function start() {
  const params = new URLSearchParams(location.search);
  const ticket = params.get("ticket") ?? "";
  const world = readWorld(location.hash);
  show("world", `${world.access} world`);
  show("address", world.port ? `${world.where}:${world.port}` : world.where);
  show("website", world.website || "—");

  const descriptor = await (await fetch("launcher.json", { cache: "no-store" })).json();
  show("server", `${location.origin} · launcher ${descriptor.launcherVersion ?? "?"} · channel ${descriptor.channel ?? "?"} · revision ${descriptor.revision ?? "shipped"}`);

  const exchange = async () => {
    const answer = await fetch(`launcher/session?ticket=${encodeURIComponent(ticket)}`, { cache: "no-store" });
    const reply = await answer.json();
    if (!answer.ok) throw new Error(`launcher/session: ${answer.status} ${reply.error ?? ""}`);
    return reply;
  };
  const { token, login } = await exchange();
  // The login is handed out once per ticket: a second exchange must come back without it.
  const again = await exchange();
  window.vessmarkDemo = { token, login: login ? { username: login.username } : null, world };
  show("login", login ? `${login.username || "(no user name)"} · password ${login.password ? "received" : "empty"}` +
                        (login.script ? ` · script ${login.script}` : "")
                      : "none (already handed out, or a launch without a profile)");

  // What the end-to-end test looks for in game.log; the ticket and the password are never logged.
  const lines = [
    `page ${location.origin}${location.pathname} ticket ${/^[0-9a-f]{32}$/.test(ticket) ? "well-formed" : "malformed"} ` +
      `world ${location.hash}`,
    login ? `login received for ${login.username}` : "no login received",
    again.login ? "second exchange: login handed out again" : "second exchange: login withheld",
  ];
  await bridge("launcher/log", token, { lines: lines.map((message) => ({ level: "info", message })) });
  await bridge("launcher/event", token, { type: "loaded" });
  await bridge("launcher/event", token, { type: "presence", world: world.where, screen: "game" });

  document.getElementById("switch").addEventListener("submit", async (event) => {
    event.preventDefault();
    const target = document.getElementById("switch-world").value.trim();
    try {
      await bridge(`launcher/switch-world?ticket=${encodeURIComponent(ticket)}&world=${encodeURIComponent(target)}`, token);
      status("ready", `switching to world ${target}…`);
    } catch (error) {
      status("error", String(error.message ?? error));
    }
  });
  await startPlugins(token).catch((error) => show("plugins", `not started: ${error.message ?? error}`));
  status("ready", "loaded: the launch is confirmed");
  document.body.dataset.loaded = "true";
}

// The button reads "switch"; a reader hears what it does: which world it switches to.
document.getElementById("switch-world").addEventListener("input", (event) => {
  const world = event.target.value.trim();
  document.getElementById("switch-go").setAttribute("aria-label", world ? `Switch to world ${world}` : "Switch to the world typed");
});

start().catch((error) => {
  status("error", String(error.message ?? error));
  document.body.dataset.loaded = "failed";
});

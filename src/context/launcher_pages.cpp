/*
 * Serves one built-in status page from a constant: the root and /index.html get it as HTML, and
 * every other path gets a 404 text answer; the result never carries an error.
 */
#include "context/launcher_pages.hpp"

namespace vessmark {
namespace {

// The page script uses the bridge object at window.__VESSMARK__. It shows get_config's answer and
// any launcher link, first the one from take_deep_link and then one from each deep-link event.
constexpr std::string_view index_html = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Vessmark</title>
<style>
  html, body { margin: 0; height: 100%; background: #0B1026; color: #E8ECF8; font: 14px/1.5 sans-serif; }
  main { padding: 28px 36px; }
  h1 { margin: 0 0 4px; font-size: 26px; letter-spacing: 0.04em; }
  .status { color: #8FA3D9; margin-bottom: 18px; }
  pre { background: #141B3A; border-radius: 8px; padding: 14px; white-space: pre-wrap; word-break: break-all; }
</style>
</head>
<body>
<main>
  <h1>Vessmark</h1>
  <div class="status" id="status">starting…</div>
  <h2>Settings</h2>
  <pre id="config">loading…</pre>
  <h2>Launcher link</h2>
  <pre id="deep-link">none yet</pre>
</main>
<script>
  const bridge = window.__VESSMARK__;
  const show = (id, text) => { document.getElementById(id).textContent = text; };
  bridge.listen('deep-link', (event) => show('deep-link', JSON.stringify(event.payload)));
  bridge.invoke('get_config')
    .then((config) => { show('config', JSON.stringify(config, null, 2)); show('status', 'ready'); })
    .catch((error) => show('status', 'error: ' + error));
  bridge.invoke('take_deep_link').then((link) => { if (link) show('deep-link', JSON.stringify(link)); });
</script>
</body>
</html>
)HTML";

}  // namespace

Result<Asset> launcher_page_asset(std::string_view path) {
  // The path is compared as given, so an encoded form such as /index%2Ehtml gets the 404.
  if (path == "/" || path == "/index.html") return Asset{200, "text/html", std::string(index_html)};
  return Asset{404, "text/plain", "not found"};
}

}  // namespace vessmark

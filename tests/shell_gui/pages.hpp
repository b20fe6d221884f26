#pragma once
// The pages that the smoke test serves from the application's asset scheme (and, for the
// foreign-origin probe, from a loopback server).

namespace vessmark::smoke {

// Calls a command, shows the answer, checks that an error text arrives unchanged, listens to an
// event and says when it is ready.
inline constexpr const char* main_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>shell smoke</title></head>
<body style="margin:0;background:#0B1026;color:#f0f0f0;font:40px sans-serif">
<p id="out">waiting</p>
<script>
const api = window.__VESSMARK__;
const out = document.getElementById("out");
api.listen("test-event", (e) => { api.invoke("event_seen", { n: e.payload.n }); });
api.invoke("echo", { text: "hello back" })
  .then((answer) => { out.textContent = answer.text; return api.invoke("fail_me"); })
  .then(() => api.invoke("report", { case: "error", text: "fail_me resolved" }),
        (error) => api.invoke("report", { case: "error", text: error }))
  .then(() => api.invoke("page_ready", { shown: out.textContent }))
  .catch((error) => api.invoke("report", { case: "page", text: String(error) }));
</script></body></html>)HTML";

// Calls a launcher command and reports what it got back; on the application origin it then tries
// to leave for a foreign address, which the window's navigation policy stops.
inline constexpr const char* probe_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head><body><p>probe</p>
<script>
const api = window.__VESSMARK__;
api.invoke("get_config", { any: "thing" })
  .then(() => api.invoke("report", { case: "probe", text: "allowed" }),
        (error) => api.invoke("report", { case: "probe", text: error }))
  .then(() => { if (location.protocol === "vessmark:") location.href = "https://example.invalid/away"; });
</script></body></html>)HTML";

}  // namespace vessmark::smoke

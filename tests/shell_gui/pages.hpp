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

// Calls a launcher command and reports what it got back. On the application origin it then embeds
// a frame from the loopback server (a frame is not the window's navigation, so it must load and
// say so), then moves the window to a data: page (which the policy allows), which tries to leave
// for a loopback page that the policy stops. PORT_TEXT is replaced with the loopback server's port.
inline constexpr const char* probe_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head><body><p>probe</p>
<script>
const api = window.__VESSMARK__;
const loopback = "http://127.0.0.1:PORT_TEXT";
api.invoke("get_config", { any: "thing" })
  .then(() => api.invoke("report", { case: "probe", text: "allowed" }),
        (error) => api.invoke("report", { case: "probe", text: error }))
  .then(() => {
    if (location.protocol !== "vessmark:") return;
    window.addEventListener("message", (event) => {
      if (event.data !== "frame loaded") return;
      const leave = `<script>location.href = "${loopback}/away.html";<\/script>`;
      api.invoke("report", { case: "frame", text: event.origin })
        .then(() => { location.href = "data:text/html," + encodeURIComponent(leave); });
    });
    const frame = document.createElement("iframe");
    frame.src = loopback + "/frame.html";
    document.body.appendChild(frame);
  });
</script></body></html>)HTML";

// Served by the loopback server inside the probe page's frame.
inline constexpr const char* frame_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>frame</title></head><body><p>frame</p>
<script>parent.postMessage("frame loaded", "*");</script></body></html>)HTML";

}  // namespace vessmark::smoke

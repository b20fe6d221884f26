// Snapshots of what a web view shows, drawn by WebKit itself (an X screenshot right after a load
// is often blank), written as PNG through a temporary file.
#include "shell/gtk/gtk_shell_impl.hpp"

#include <cairo.h>

#include <system_error>

namespace vessmark::gtk {

namespace {

// One snapshot in flight: the file to write and the callback that hears how it went. It is
// allocated by snapshot and freed by on_snapshot.
struct SnapshotJob {
  std::filesystem::path png;
  std::function<void(Status)> done;
};

// Writes to `png` with ".tmp" appended (shot.png becomes shot.png.tmp), then renames it over
// `png`, so `png` never holds a half-written picture. A failed write removes the temporary file.
Status write_png(cairo_surface_t* surface, const std::filesystem::path& png) {
  auto temporary = png;
  temporary += ".tmp";
  const cairo_status_t written = cairo_surface_write_to_png(surface, temporary.c_str());
  if (written != CAIRO_STATUS_SUCCESS) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail("cannot write " + png.string() + ": " + cairo_status_to_string(written));
  }
  std::error_code error;
  std::filesystem::rename(temporary, png, error);
  if (error) return fail("cannot write " + png.string() + ": " + error.message());
  return {};
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the job handed over as user data, so it is freed on every path out of
  // this callback.
  std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  Status status;
  if (!surface) {
    status = fail(std::string("snapshot failed: ") + (error ? error->message : "no picture"));
    g_clear_error(&error);
  } else {
    status = write_png(surface, job->png);
    cairo_surface_destroy(surface);
  }
  // `done` hears exactly one status, whether the snapshot or the write failed. An empty `done` is
  // allowed.
  if (job->done) job->done(std::move(status));
}

}  // namespace

void GtkShell::snapshot(std::string_view label, std::filesystem::path png, std::function<void(Status)> done) {
  Window* w = find(label);
  if (!w) {
    // An unknown label is reported at once, before this returns, rather than from the main loop.
    if (done) done(fail(no_window_text(label)));
    return;
  }
  webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, new SnapshotJob{std::move(png), std::move(done)});
}

}  // namespace vessmark::gtk

// vessmark-media-registry: the launcher's helper that brings GStreamer's plugin registry up to
// date and ends. A program of its own, linked with GStreamer alone, so that it starts in a few
// milliseconds where the launcher's executable, with the web engine's libraries, takes a good part
// of a second. GStreamer's own start does the work: it reads the registry where every GStreamer
// user of this environment reads it (GST_REGISTRY, else the user's cache folder), checks it against
// the installed plugins, rescans through GStreamer's plugin-scanner helper when it is missing or
// stale (no plugin is loaded into this process) and writes it anew: to a unique temporary file that
// it syncs and renames over the old one, so two launchers at once, or a launcher and a page, never
// leave a torn registry. GST_REGISTRY_UPDATE=no is honoured as GStreamer honours it.
#include <sys/prctl.h>
#include <unistd.h>

#include <gst/gst.h>

int main() {
  // Named for what it does: a search for the launcher by name finds the launcher alone.
  ::prctl(PR_SET_NAME, "media-registry");
  GError* error = nullptr;
  // A framework that cannot start has nothing to bring up to date; the pages meet the same failure.
  if (!gst_init_check(nullptr, nullptr, &error)) g_clear_error(&error);
  // Without exit handlers: nothing of GStreamer's needs tearing down in a process that ends now.
  ::_exit(0);
}

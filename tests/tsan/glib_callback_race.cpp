// A deliberate data race in code of our own that GLib calls, for the thread-sanitizer build: the
// suppressions that pass over GLib's own hand-overs must not hide it. Run with the project's
// suppression file, the program must end in a race report that names `count_visit`.
//   glib_callback_race idle     the callback of a main loop that runs on a thread of ours
//   glib_callback_race thread   a thread that GLib itself started
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Written by two threads with nothing between them: the race to be reported.
long visits = 0;

// Never inlined, so that the report names it whatever the optimisation.
[[gnu::noinline]] void count_visit() { visits = visits + 1; }

gboolean on_idle(gpointer loop) {
  count_visit();
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

gpointer on_glib_thread(gpointer) {
  count_visit();
  return nullptr;
}

int race_in_idle_callback() {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, on_idle, loop, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
  std::thread runner([context, loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  count_visit();  // after the thread started, before it is joined: unordered with the callback
  runner.join();
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  return 0;
}

int race_on_glib_thread() {
  GThread* thread = g_thread_new("race", on_glib_thread, nullptr);
  count_visit();
  g_thread_join(thread);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "idle") == 0) return race_in_idle_callback();
  if (argc == 2 && std::strcmp(argv[1], "thread") == 0) return race_on_glib_thread();
  std::fprintf(stderr, "usage: glib_callback_race idle|thread\n");
  return 2;
}

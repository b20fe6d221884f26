// A launch that meets a running launcher which ends while the launch hands over to it (the player
// starts the launcher again as it closes) takes the single instance itself, where it once ended
// with "Failed to register" and no window. Run under a private D-Bus session (and X server): a
// stand-in for the running launcher owns the application's name on the session bus and ends, without
// an answer, at the first call the launch makes to it.
#include "shell/gtk/gtk_shell.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

GDBusMessage* end_at_first_call(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) _exit(0);
  return message;
}

// The stand-in running launcher, in a child process: owns `app_id`, says so on `ready`, and ends at
// the first method call that reaches it.
[[noreturn]] void run_vanishing_instance(const std::string& app_id, int ready) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) _exit(2);
  g_dbus_connection_add_filter(bus, end_at_first_call, nullptr, nullptr);
  constexpr guint32 do_not_queue = 4, primary_owner = 1;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", app_id.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 60'000,
      nullptr, &error);
  guint32 code = 0;
  if (reply) g_variant_get(reply, "(u)", &code);
  if (code != primary_owner) _exit(3);
  if (write(ready, "!", 1) != 1) _exit(4);
  // The filter runs on the bus connection's own thread; this one only waits. A launch that never
  // calls leaves the stand-in to the session's end, which the test bounds.
  for (;;) pause();
}

int failed(const std::string& why) {
  std::fprintf(stderr, "vanishing_instance_gui: FAILED: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace vessmark;
  const std::string app_id = "net.vessmark.vanishing.p" + std::to_string(getpid());
  int ready[2];
  if (pipe(ready) != 0) return failed("no pipe");
  const pid_t stand_in = fork();
  if (stand_in < 0) return failed("no fork");
  if (stand_in == 0) {
    close(ready[0]);
    run_vanishing_instance(app_id, ready[1]);
  }
  close(ready[1]);
  pollfd wait_ready{ready[0], POLLIN, 0};
  char byte = 0;
  if (poll(&wait_ready, 1, 60'000) != 1 || read(ready[0], &byte, 1) != 1) {
    kill(stand_in, SIGKILL);
    waitpid(stand_in, nullptr, 0);
    return failed("the stand-in never owned the name");
  }

  ShellOptions options;
  options.app_id = app_id;
  auto shell = make_gtk_shell(options);
  bool set_up = false;
  RunOptions run;
  run.args = {"vanishing_instance_gui"};
  run.setup = [&]() -> Status {
    set_up = true;
    shell->quit(0);
    return {};
  };
  const int code = shell->run(run);

  // The stand-in has closed its bus connection by now; it may still be on its way out.
  int status = 0;
  bool ended = false;
  for (int look = 0; look < 6000 && !ended; ++look) {
    ended = waitpid(stand_in, &status, WNOHANG) == stand_in;
    if (!ended) usleep(10'000);
  }
  if (!ended) {
    kill(stand_in, SIGKILL);
    waitpid(stand_in, nullptr, 0);
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return failed("the stand-in did not end at the launch's call");
  }
  if (!set_up) return failed("the launch ended with " + std::to_string(code) + " and never took the instance");
  if (code != 0) return failed("the launch that took the instance ended with " + std::to_string(code));
  std::printf("vanishing_instance_gui: the launch took the instance after the running one ended\n");
  return 0;
}

// A launch that meets a running launcher which ends while the launch hands over to it (the player
// starts the launcher again as it closes) takes the single instance itself, where it once ended
// with "Failed to register" and no window; what it says on the way is its own, each retry says how
// long it waits first, and a launch that no running launcher takes in three attempts ends with a
// line of its own, which names the process that holds the single instance and says to close or end
// it, and its own exit code. A running launcher that never answers (stopped, as by SIGSTOP) holds
// each attempt only for its answer limit, not the bus's default of 25 s. Run
// under a private D-Bus session (and X server): a stand-in for the running launcher owns the
// application's name on the session bus and either ends, without an answer, at the first call the
// launch makes to it, answers every call with an error and stays, or is stopped.
#include "shell/gtk/gtk_shell.hpp"
#include "shell/launch_attempts.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

enum class StandIn {
  ends_at_first_call,  // a launcher on its way out
  refuses_every_call,  // owns the name but exports nothing: the bus connection answers each call with an error
  stopped,             // owns the name and is stopped (SIGSTOP) before the launch: no call is ever answered
};

GDBusMessage* end_at_first_call(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) _exit(0);
  return message;
}

// The stand-in running launcher, in a child process: owns `app_id` and says so on `ready`.
[[noreturn]] void run_stand_in(StandIn kind, const std::string& app_id, int ready) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) _exit(2);
  if (kind == StandIn::ends_at_first_call) g_dbus_connection_add_filter(bus, end_at_first_call, nullptr, nullptr);
  constexpr guint32 do_not_queue = 4, primary_owner = 1;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", app_id.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 60'000,
      nullptr, &error);
  guint32 code = 0;
  if (reply) g_variant_get(reply, "(u)", &code);
  if (code != primary_owner) _exit(3);
  if (write(ready, "!", 1) != 1) _exit(4);
  // The filter, and the answers to calls for objects nobody exported, run on the bus connection's
  // own thread; this one only waits. A stand-in that is never called is ended by the test, or by
  // the session's end, which the test bounds.
  for (;;) pause();
}

// Standard error (file descriptor 2) written to a file while it is held, for the test to read.
class HeldStandardError {
 public:
  HeldStandardError() : file_(std::tmpfile()), saved_(dup(2)) {
    std::fflush(stderr);
    if (file_) dup2(fileno(file_), 2);
  }
  std::string release() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string text;
    if (!file_) return text;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, got);
    std::fclose(file_);
    return text;
  }

 private:
  std::FILE* file_;
  int saved_;
};

int count(const std::string& text, const std::string& part) {
  int found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto start = trimmed.rfind('\n');
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

struct Case {
  const char* name;
  StandIn stand_in;
  bool takes_instance;    // the launch ends up running the loop itself
  int retries;            // lines that say the launch tries again
  int expected_code;
};

struct StartedStandIn {
  std::string app_id;
  pid_t pid = -1;
};

// Every stand-in is forked before this process uses the bus: a child forked later would find the
// parent's bus connection, whose thread it does not have.
StartedStandIn start_stand_in(StandIn kind, int number) {
  StartedStandIn started{"net.vessmark.vanishing.p" + std::to_string(getpid()) + "c" + std::to_string(number)};
  int ready[2];
  if (pipe(ready) != 0) return started;
  const pid_t pid = fork();
  if (pid < 0) return started;
  if (pid == 0) {
    close(ready[0]);
    run_stand_in(kind, started.app_id, ready[1]);
  }
  close(ready[1]);
  pollfd wait_ready{ready[0], POLLIN, 0};
  char byte = 0;
  const bool owned = poll(&wait_ready, 1, 60'000) == 1 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!owned) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return started;
  }
  started.pid = pid;
  return started;
}

bool run_case(const Case& c, const StartedStandIn& started) {
  using namespace vessmark;
  auto failed = [&](const std::string& why) {
    std::fprintf(stderr, "vanishing_instance_gui: %s: FAILED: %s\n", c.name, why.c_str());
    return false;
  };
  if (started.pid < 0) return failed("the stand-in never owned the name");
  const pid_t stand_in = started.pid;
  const std::string& app_id = started.app_id;
  if (c.stand_in == StandIn::stopped && kill(stand_in, SIGSTOP) != 0) return failed("the stand-in could not be stopped");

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
  HeldStandardError held;
  const auto began = std::chrono::steady_clock::now();
  const int code = shell->run(run);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  const std::string said = held.release();
  std::fprintf(stderr, "--- %s: the launch said, in %.2f s:\n%s---\n", c.name, took.count(), said.c_str());

  // A stand-in on its way out has closed its bus connection by now and may still be ending; one
  // that refuses stays until it is ended here.
  if (c.stand_in != StandIn::ends_at_first_call) kill(stand_in, SIGKILL);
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
  if (c.stand_in == StandIn::ends_at_first_call && (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    return failed("the stand-in did not end at the launch's call");
  }
  if (set_up != c.takes_instance) {
    return failed(set_up ? "the launch took the instance" : "the launch never took the instance");
  }
  if (code != c.expected_code) {
    return failed("the launch ended with " + std::to_string(code) + ", not " + std::to_string(c.expected_code));
  }
  // GLib's own last word on a failed registration is no line of the launch's.
  if (said.find("Failed to register") != std::string::npos) return failed("GLib's \"Failed to register\" was shown");
  const int retries = count(said, "vessmark shell: the running launcher did not take this launch (");
  if (retries != c.retries) return failed(std::to_string(retries) + " lines say the launch tries again");
  if (count(said, "trying again in 1 s, attempt 2 of 3") != (c.retries >= 1 ? 1 : 0)) return failed("no count of attempts");
  if (count(said, "trying again in 2 s, attempt 3 of 3") != (c.retries >= 2 ? 1 : 0)) return failed("no second wait");
  if (c.stand_in == StandIn::stopped) {
    // Each attempt waits for an answer at most its limit: ten times that is the bound here, where
    // the bus's default would hold each for 25 s (81 s in all, the advice's wait before).
    if (count(said, vessmark::launch_no_answer_text(vessmark::launch_answer_limit) + ")") != c.retries + 1) {
      return failed("the attempts do not say that the running launcher did not answer");
    }
    auto bound = 10 * vessmark::launch_answer_limit * vessmark::launch_attempts;
    for (int attempt = 1; attempt < vessmark::launch_attempts; ++attempt) bound += vessmark::launch_retry_wait(attempt);
    if (took > bound) return failed("the advice took " + std::to_string(took.count()) + " s");
  }
  const std::string last = last_line(said);
  const bool gave_up = last.starts_with("error while running the launcher: no running launcher took");
  if (gave_up == c.takes_instance) {
    return failed(gave_up ? "a launch that took the instance says it gave up" : "the last line is not the launch's own");
  }
  // The stand-in owns the name: the last line names it, and says to close or end it.
  const std::string holder = std::to_string(stand_in);
  if (gave_up && (last.find("process " + holder + " (vanishing_instance_gui)") == std::string::npos ||
                  last.find("close its window, or end it (kill " + holder + ")") == std::string::npos)) {
    return failed("the last line does not say which process holds the instance and what to do: " + last);
  }
  std::printf("vanishing_instance_gui: %s: ok (exit code %d, %d retries)\n", c.name, code, retries);
  return true;
}

}  // namespace

int main() {
  using vessmark::launch_not_taken_exit_code;
  // The refusing and stopped cases first: their launches never start the toolkit, which the last one
  // then starts. A stand-in that refuses or is stopped is ended by its case; one on its way out ends
  // at its case's first call.
  const std::vector<Case> cases = {
      {"a running launcher that refuses every call", StandIn::refuses_every_call, false, 2, launch_not_taken_exit_code},
      {"a running launcher that is stopped", StandIn::stopped, false, 2, launch_not_taken_exit_code},
      {"a running launcher on its way out", StandIn::ends_at_first_call, true, 1, 0},
  };
  std::vector<StartedStandIn> stand_ins;
  for (std::size_t i = 0; i < cases.size(); ++i) stand_ins.push_back(start_stand_in(cases[i].stand_in, static_cast<int>(i)));
  bool all = true;
  for (std::size_t i = 0; i < cases.size(); ++i) all = run_case(cases[i], stand_ins[i]) && all;
  return all ? 0 : 1;
}

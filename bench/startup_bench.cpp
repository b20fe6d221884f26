// Start-up time to the first answered command: a shell window (asset scheme, page bridge, command
// handler) against a bare WebKitGTK program (one window, one page, one message handler with
// reply), both started as fresh processes in the same run, alternately. Prints the medians and
// their ratio (goal: at most 1.3). The shell side builds the launcher's whole context first.
//
//   build/bench/startup_bench [rounds]
// It needs an X display and a D-Bus session; without DISPLAY it restarts itself under the tests'
// throwaway_home.sh --session: a private X server and session bus, with a throwaway HOME and XDG
// folders that the bus and what it starts (the accessibility bus) inherit too.
#include "context/asset_serving.hpp"
#include "context/builtin_config.hpp"
#include "figures.hpp"
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* shell_page = R"HTML(<!doctype html><html><body><p id="out">...</p><script>
window.__VESSMARK__.invoke("ping", {}).then((answer) => {
  document.getElementById("out").textContent = answer.pong;
  return window.__VESSMARK__.invoke("done", {});
});
</script></body></html>)HTML";

constexpr const char* baseline_page = R"HTML(<!doctype html><html><body><p id="out">...</p><script>
window.webkit.messageHandlers.ping.postMessage("{}").then((answer) => {
  document.getElementById("out").textContent = JSON.parse(answer).pong;
  window.webkit.messageHandlers.done.postMessage("");
});
</script></body></html>)HTML";

// Tells the parent that the page has its answer.
void signal_answered() {
  const char line[] = "answered\n";
  (void)!write(STDOUT_FILENO, line, sizeof line - 1);
}

int run_shell() {
  // As the launcher does: the whole context, with the embedded pages and the window icon, is built
  // before the shell starts, and the program carries the pages in its image.
  const vessmark::AppContext context = vessmark::build_app_context({});
  vessmark::ShellOptions options;
  options.app_id = "net.vessmark.startupbench.p" + std::to_string(getpid());
  options.default_window_icon = context.default_window_icon;
  auto shell = vessmark::make_gtk_shell(options);
  shell->set_asset_handler([&context](std::string_view path) -> vessmark::Result<vessmark::Asset> {
    if (path == "/" || path == "/index.html") return vessmark::Asset{200, "text/html", shell_page};
    return vessmark::serve_page_asset(context.assets, path);
  });
  shell->set_command_handler([&](vessmark::CommandCall call, vessmark::CommandReply reply) {
    if (call.name == "ping") {
      reply.resolve(R"({"pong":"pong"})");
    } else {
      reply.resolve("null");
      signal_answered();
      shell->quit(0);
    }
  });
  vessmark::WindowConfig main;
  main.width = 1120;
  main.height = 700;
  vessmark::RunOptions run;
  run.args = {"startup_bench"};
  run.windows = {main};
  return shell->run(run);
}

int run_baseline(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ping", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  g_signal_connect(content, "script-message-with-reply-received::ping",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), R"({"pong":"pong"})");
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(content, "script-message-received::done",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                     signal_answered();
                     gtk_main_quit();
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 700);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), baseline_page, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Starts this program in `mode` and returns the time until its page had the answer.
double measure(const std::string& self, const char* mode) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> args{self, mode};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto started = Clock::now();
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  double ms = -1;
  if (spawned == 0) {
    char c = 0;
    std::string line;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    if (line == "answered") ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(pipe_fds[0]);
  return ms;
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--shell") return run_shell();
  if (argc >= 2 && std::string(argv[1]) == "--baseline") return run_baseline(argc, argv);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  if (!std::getenv("DISPLAY")) {
    std::vector<std::string> args{"bash", VESSMARK_THROWAWAY_HOME, "--session", self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> exec_argv;
    for (auto& arg : args) exec_argv.push_back(arg.data());
    exec_argv.push_back(nullptr);
    execvp("bash", exec_argv.data());
    std::cerr << "startup_bench: needs bash, dbus-run-session and Xvfb\n";
    return 1;
  }

  const int rounds = argc >= 2 ? std::max(3, std::atoi(argv[1])) : 9;
  // Both programs keep WebKit's caches in a private folder, fresh for this run (also when the
  // bench was given a display of its own).
  std::string pattern = (fs::temp_directory_path() / "vessmark-startup-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
    fs::create_directories(fs::path(pattern) / name);
    setenv(name, (fs::path(pattern) / name).c_str(), 1);
  }

  // One unmeasured start of each warms the file cache.
  measure(self, "--baseline");
  measure(self, "--shell");
  std::vector<double> shell_ms;
  std::vector<double> baseline_ms;
  for (int i = 0; i < rounds; ++i) {
    const double b = measure(self, "--baseline");
    const double s = measure(self, "--shell");
    if (b < 0 || s < 0) {
      std::cerr << "startup_bench: a child did not answer\n";
      fs::remove_all(pattern);
      return 1;
    }
    baseline_ms.push_back(b);
    shell_ms.push_back(s);
  }
  fs::remove_all(pattern);
  // The context alone, in this process: the part of the shell's start that the baseline lacks.
  std::vector<double> context_ms;
  for (int i = 0; i < rounds; ++i) {
    const auto started = Clock::now();
    const vessmark::AppContext context = vessmark::build_app_context({});
    context_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  const double shell = median(shell_ms);
  const double baseline = median(baseline_ms);
  std::cout << "start-up to the first answered command, median of " << rounds << " starts\n"
            << "  bare WebKitGTK program: " << baseline << " ms\n"
            << "  vessmark shell:         " << shell << " ms\n"
            << "  ratio shell/baseline:   " << shell / baseline << " (goal <= 1.3)\n"
            << "  building the application context alone: " << median(context_ms) << " ms\n";
  return 0;
}

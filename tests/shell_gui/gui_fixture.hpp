#pragma once
// What the GUI test programs share: a time limit and a private folder around the whole run, and a
// GTK shell with a loopback server beside it for pages of another origin. The pages report back
// through commands; every step waits for a page's signal, never for a fixed time.
#include "shell/gtk/gtk_shell.hpp"

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vessmark::gui_test {

// Writes "[tag] line" to stderr, the tag being the one the program's GuiTestRun was given.
// Any thread.
void say(const std::string& line);

// Set up first thing in main: names the program's log lines, ends the process when the run takes
// longer than the time limit (a GUI test must stop by itself), and points WebKit's caches and
// storage (the XDG folders) at a temporary folder, kept when the run failed.
class GuiTestRun {
 public:
  GuiTestRun(std::string tag, std::string_view folder_prefix);
  ~GuiTestRun();
  GuiTestRun(const GuiTestRun&) = delete;
  GuiTestRun& operator=(const GuiTestRun&) = delete;

  // Empty when no folder could be made (already said).
  const std::filesystem::path& root() const { return root_; }

  // Removes the folder when `code` is 0, else says where it was kept; returns `code`.
  int done(int code);

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::jthread watchdog_;
};

// A test case's shell and its page server. The test adds its routes to `server_`, starts it, sets
// the shell's handlers and runs the shell until `finish` ends it from inside.
class ShellFixture {
 public:
  ~ShellFixture();

 protected:
  // Starts `server_` on an ephemeral 127.0.0.1 port; false (said, naming `what`) when it cannot bind.
  bool start_server(std::string_view what);

  // "http://127.0.0.1:<port><path>" on the page server.
  std::string server_url(std::string_view path) const;

  // Serves these pages by path from the application's own scheme ("/index.html" at "/" too);
  // any other path is not found. Main thread, once `shell_` exists.
  void serve_app_pages(std::map<std::string, std::string, std::less<>> pages);

  // Runs the shell until it quits, then stops the page server; returns the shell's exit code.
  int run_shell(const RunOptions& run);

  // Ends the run with `code`, saying why when it failed. Main thread.
  void finish(int code, const std::string& why);
  void check(bool ok, const std::string& what) {
    if (!ok) finish(1, what);
  }

  std::unique_ptr<Shell> shell_;
  httplib::Server server_;
  std::uint16_t port_ = 0;

 private:
  void stop_server();

  std::thread server_thread_;
};

}  // namespace vessmark::gui_test

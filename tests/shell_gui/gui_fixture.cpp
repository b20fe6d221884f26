#include "shell_gui/gui_fixture.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>

namespace vessmark::gui_test {
namespace {

namespace fs = std::filesystem;

// The whole run's limit: near ctest's (180 s) so that a slow but working run on a busy machine is not
// cut off early, yet far enough inside it that the run ends by itself and says so.
constexpr auto time_limit = std::chrono::seconds(150);

// Set once, before the watchdog thread starts; only read afterwards.
std::string log_tag = "gui";

}  // namespace

void say(const std::string& line) { std::cerr << "[" << log_tag << "] " << line << std::endl; }

GuiTestRun::GuiTestRun(std::string tag, std::string_view folder_prefix) {
  log_tag = std::move(tag);
  watchdog_ = std::jthread([this] {
    std::unique_lock lock(mutex_);
    if (!done_cv_.wait_for(lock, time_limit, [this] { return done_; })) {
      say("FAILED: no result within the time limit");
      std::_Exit(1);
    }
  });
  std::string pattern = (fs::temp_directory_path() / (std::string(folder_prefix) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    say("FAILED: no temporary folder: " + os_error_text(errno));
    return;
  }
  root_ = pattern;
  // WebKit keeps its caches and storage under the XDG folders: keep them out of the real ones.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    fs::create_directories(root_ / name);
    setenv(name, (root_ / name).c_str(), 1);
  }
}

GuiTestRun::~GuiTestRun() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
}

int GuiTestRun::done(int code) {
  if (root_.empty()) return code;
  std::error_code ignored;
  if (code == 0) fs::remove_all(root_, ignored);
  else say("files kept in " + root_.string());
  return code;
}

ShellFixture::~ShellFixture() { stop_server(); }

bool ShellFixture::start_server(std::string_view what) {
  // -1 when it cannot bind: checked before it becomes a port number.
  const int port = server_.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    say("FAILED: cannot bind the " + std::string(what));
    return false;
  }
  port_ = static_cast<std::uint16_t>(port);
  server_thread_ = std::thread([this] { server_.listen_after_bind(); });
  return true;
}

std::string ShellFixture::server_url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ShellFixture::serve_app_pages(std::map<std::string, std::string, std::less<>> pages) {
  shell_->set_asset_handler([pages = std::move(pages)](std::string_view path) -> Result<Asset> {
    const auto page = pages.find(path == "/" ? std::string_view("/index.html") : path);
    if (page == pages.end()) return Asset{404, "text/plain", "not found"};
    return Asset{200, "text/html", page->second};
  });
}

int ShellFixture::run_shell(const RunOptions& run) {
  const int code = shell_->run(run);
  stop_server();
  return code;
}

void ShellFixture::finish(int code, const std::string& why) {
  if (code != 0) say("FAILED: " + why);
  shell_->quit(code);
}

void ShellFixture::stop_server() {
  server_.stop();
  if (server_thread_.joinable()) server_thread_.join();
}

}  // namespace vessmark::gui_test

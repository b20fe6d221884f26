#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "bridge/bridge_reply.hpp"
#include "bridge/bridge_routes.hpp"
#include "core/durable_files.hpp"
#include "core/utf8.hpp"

namespace vessmark {
namespace fs = std::filesystem;

namespace {

struct Line {
  std::string level;
  std::string message;
  static const json::RecordSpec<Line>& json_spec() {
    static const json::RecordSpec<Line> spec{
        "Line", {json::field("level", &Line::level), json::field("message", &Line::message)}};
    return spec;
  }
};

struct Batch {
  std::vector<Line> lines;
  static const json::RecordSpec<Batch>& json_spec() {
    static const json::RecordSpec<Batch> spec{"Batch", {json::field("lines", &Batch::lines)}};
    return spec;
  }
};

std::uint64_t unix_seconds() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t file_size(int fd) {
  struct stat facts {};
  return ::fstat(fd, &facts) == 0 && facts.st_size > 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
}

// The caller holds game_log_mutex. Moves the previous run's log aside once, then opens game.log
// for appending; the slot stays empty on failure so that the next batch tries again.
std::expected<int, RouteError> open_game_log(BridgeState& bridge) {
  if (bridge.game_log) return bridge.game_log.get();
  if (!bridge.folders.logs_dir) return std::unexpected(RouteError{500, "unknown path"});
  auto folder = bridge.folders.logs_dir();
  if (!folder) return std::unexpected(RouteError{500, folder.error()});
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return std::unexpected(io_error_reply(error));
  fs::path log = *folder / "game.log";
  if (fs::exists(log, error)) {
    std::error_code ignored;  // a failed move leaves the old log in place to be appended to
    fs::rename(log, *folder / "game.previous.log", ignored);
  }
  auto opened = open_for_appending(log, fs::perms(0644));
  if (!opened) return std::unexpected(RouteError{500, std::move(opened.error())});
  bridge.game_log = std::move(*opened);
  bridge.game_log_size = file_size(bridge.game_log.get());
  return bridge.game_log.get();
}

// The caller holds game_log_mutex and the file is open. A game page that logs in a loop must not
// fill the disk: game.log moves to game.log.1 (replacing the one before) and a new game.log
// starts. False when that could not be done; the open file is then kept as it is.
bool start_next_game_log(BridgeState& bridge) {
  if (!bridge.folders.logs_dir) return false;
  auto folder = bridge.folders.logs_dir();
  if (!folder) return false;
  std::error_code error;
  // A game.log that someone deleted meanwhile has nothing to move; the new one starts all the same.
  fs::rename(*folder / "game.log", *folder / "game.log.1", error);
  if (error && error != std::errc::no_such_file_or_directory) return false;
  auto opened = open_for_appending(*folder / "game.log", fs::perms(0644));
  if (!opened) return false;
  bridge.game_log = std::move(*opened);
  bridge.game_log_size = file_size(bridge.game_log.get());
  return true;
}

// The bytes the file holds after the record: a failed line is cut short or dropped, and the batch
// still succeeds.
std::uint64_t write_record(int fd, std::uint64_t size, const std::string& record) {
  if (write_whole(fd, record)) return size + record.size();
  return file_size(fd);
}

}  // namespace

std::string format_game_log_record(std::uint64_t seconds, std::string_view level, std::string_view message) {
  std::string record = std::to_string(seconds) + " [" + cut_to_chars(level, 16) + "] ";
  std::string cut = cut_to_chars(message, 4000);
  record.reserve(record.size() + cut.size() + 16);
  for (char c : cut) {
    record.push_back(c);
    if (c == '\n') record.append("    ");
  }
  record.push_back('\n');
  return record;
}

RouteResult bridge_post_log(BridgeState& bridge, const ServerRequest& request) {
  auto body = read_request_body_capped(request, small_body_cap);
  if (!body) return std::unexpected(body.error());
  auto batch = json::read_record_text(*body, Batch::json_spec());
  if (!batch) return std::unexpected(RouteError{400, batch.error().text()});
  // One batch is one critical section, so batches from both servers never interleave.
  std::lock_guard lock(bridge.game_log_mutex);
  auto fd = open_game_log(bridge);
  if (!fd) return std::unexpected(fd.error());
  std::uint64_t seconds = unix_seconds();
  std::vector<std::string> records;
  std::uint64_t batch_bytes = 0;
  for (const Line& line : batch->lines) {
    records.push_back(format_game_log_record(seconds, line.level, line.message));
    batch_bytes += records.back().size();
  }
  // A batch stays whole in one file, so a file holds at most its cap and one batch.
  if (bridge.game_log_size > 0 && bridge.game_log_size + batch_bytes > bridge.game_log_cap &&
      !start_next_game_log(bridge)) {
    return bridge_ok_reply();  // the lines are dropped rather than the file grown without end
  }
  for (const std::string& record : records) {
    bridge.game_log_size = write_record(bridge.game_log.get(), bridge.game_log_size, record);
  }
  return bridge_ok_reply();
}

}  // namespace vessmark

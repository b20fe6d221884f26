#pragma once
// Window-state persistence: size, position, maximized and visible of every window but the
// denied ones, kept in `.window-state.json`. Restored when a window with that label is created,
// saved when the loop ends.
#include "core/result.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vessmark {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = true;

  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

inline constexpr std::string_view window_state_file_name = ".window-state.json";

// A missing file is an empty set; an unreadable or malformed one is an error. Any thread.
Result<WindowStates> read_window_states(const std::filesystem::path& file);
// Pretty JSON through a temporary file renamed over the old one, so a crash never leaves a
// half-written file. Any thread.
Status write_window_states(const std::filesystem::path& file, const WindowStates& states);

// The states of one run. Main thread (the shell's).
class WindowStateStore {
 public:
  // An empty folder disables the store: nothing is read, restored or written.
  WindowStateStore(std::filesystem::path folder, std::vector<std::string> deny);

  bool enabled() const { return !folder_.empty(); }
  std::filesystem::path file() const { return folder_ / window_state_file_name; }
  bool tracks(std::string_view label) const;

  // Reads the file. A bad file leaves the store empty (it is replaced at the next save) and
  // returns the error for the caller to ignore or report.
  Status load();
  std::optional<WindowState> restored(std::string_view label) const;
  void remember(std::string_view label, const WindowState& state);
  // Entries of windows that this run never opened are written back unchanged.
  Status save() const;

 private:
  std::filesystem::path folder_;
  std::vector<std::string> deny_;
  WindowStates states_;
};

}  // namespace vessmark

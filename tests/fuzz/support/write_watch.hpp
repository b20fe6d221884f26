#pragma once
// Watches every call of this process that makes, changes or removes something in the file system
// (creating opens, folders, links, renames, removals, mode and owner changes, writes through an
// open file) while a WriteWatch is alive: each must land strictly inside one folder, after the
// system's own resolution of every link on the way, or the run stops as a fuzz failure before the
// call is made. A reader that wrote to "../../x", to an absolute path or through a link of its own
// making is caught where it writes, wherever that is, not only when the result shows up in the
// folder. The calls are wrapped by name in the program that links this file, so only a fuzz target
// links it. One watch at a time; the watched calls must come from one thread.
#include <cstdint>
#include <filesystem>

namespace vessmark::fuzz {

class WriteWatch {
 public:
  explicit WriteWatch(const std::filesystem::path& folder);
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  // How many calls the watch has checked: none where the wrapping is not in force.
  std::uint64_t checked() const;
};

}  // namespace vessmark::fuzz

// The order in which a record reaches the disk: its bytes are flushed before the rename that makes
// them the record, and the folder's entries after it, so that a power cut leaves the old record or
// the new one, never an empty file or a name that points nowhere. This program stands in for the
// system's fsync and rename to see each step, so it is a program of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/durable_files.hpp"
#include "core/file_io.hpp"
#include "fixtures/temp_dir.hpp"

namespace {

bool recording = false;
std::vector<std::string> steps;

std::string name_of(int fd) {
  char target[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  if (length <= 0) return "?";
  return std::filesystem::path(std::string(target, static_cast<std::size_t>(length))).filename().string();
}

}  // namespace

extern "C" int fsync(int fd) {
  using Flush = int (*)(int);
  static const auto system = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "fsync"));
  if (recording) {
    struct stat facts {};
    const bool folder = ::fstat(fd, &facts) == 0 && S_ISDIR(facts.st_mode);
    steps.push_back(folder ? "flush folder " + name_of(fd) : "flush file");
  }
  return system(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto system = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  if (recording) {
    // The temporary file's name, with its unforeseeable part shown as "*".
    const std::string name = std::regex_replace(std::filesystem::path(from).filename().string(),
                                                std::regex("\\.[0-9a-f]{16}\\.tmp$"), ".*.tmp");
    steps.push_back("rename " + name + " to " + std::filesystem::path(to).filename().string());
  }
  return system(from, to);
}

namespace vessmark {
namespace {

namespace fs = std::filesystem;

TEST(RecordSteps, TheBytesAreFlushedBeforeTheRenameAndTheFolderAfterIt) {
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "fsync"), reinterpret_cast<void*>(&fsync));
  testing::TempDir dir;
  const fs::path folder = dir.path() / "records";
  fs::create_directory(folder);
  std::ofstream(folder / "old.json") << "{\"old\":true}";
  const struct {
    const char* name;
    std::function<Status()> write;
    std::vector<std::string> steps;
  } cases[] = {
      {"a record replaced",
       [&] { return replace_file_durably(folder / "old.json", "{}"); },
       {"flush file", "rename .old.json.*.tmp to old.json", "flush folder records"}},
      {"a new record",
       [&] { return replace_file_durably(folder / "new.json", "{}"); },
       {"flush file", "rename .new.json.*.tmp to new.json", "flush folder records"}},
      {"a new file that no rename makes",
       [&] { return write_new_file_durably(folder / "note", "1", fs::perms(0644)); },
       {"flush file", "flush folder records"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steps.clear();
    recording = true;
    const Status written = c.write();
    recording = false;
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
}  // namespace vessmark

#include "core/close_on_exec_scope.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.hpp"

// A stream opened with ",ccs=" takes its conversion steps from glibc's own cache, which glibc
// keeps for the life of the process and the leak checker of a sanitizer build counts as lost.
extern "C" const char* __lsan_default_suppressions() { return "leak:__gconv_lookup_cache\n"; }

namespace vessmark {
namespace {

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Makes a descriptor the way a library would, tells whether it is close-on-exec and closes it.
using Maker = std::function<bool()>;

std::vector<std::pair<std::string, Maker>> makers(const std::string& file) {
  return {
      {"socket",
       [] {
         const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
         EXPECT_GE(s, 0);
         const bool marked = close_on_exec(s);
         ::close(s);
         return marked;
       }},
      {"socketpair",
       [] {
         int ends[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
         const bool marked = close_on_exec(ends[0]) && close_on_exec(ends[1]);
         ::close(ends[0]);
         ::close(ends[1]);
         return marked;
       }},
      {"fopen",
       [file] {
         FILE* stream = std::fopen(file.c_str(), "r");
         EXPECT_NE(stream, nullptr);
         const bool marked = close_on_exec(::fileno(stream));
         std::fclose(stream);
         return marked;
       }},
      {"fopen64",
       [file] {
         FILE* stream = ::fopen64(file.c_str(), "rb");
         EXPECT_NE(stream, nullptr);
         const bool marked = close_on_exec(::fileno(stream));
         std::fclose(stream);
         return marked;
       }},
  };
}

TEST(CloseOnExecScope, MarksWhatItsOwnThreadMakesWhileItLives) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "certificates.pem").string();
  FILE* stream = std::fopen(file.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);

  for (const auto& [name, make] : makers(file)) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(make()) << "without a scope";
    {
      CloseOnExecScope scope;
      EXPECT_TRUE(make()) << "in a scope";
      bool other_thread = true;
      std::thread([&] { other_thread = make(); }).join();
      EXPECT_FALSE(other_thread) << "on another thread while the scope lives";
      { CloseOnExecScope inner; }
      EXPECT_TRUE(make()) << "after an inner scope ended";
    }
    EXPECT_FALSE(make()) << "after the scope";
  }
}

// The mark goes in front of the flags glibc reads (only a mode's second to seventh letters, up to a
// ",ccs=" part), whatever the mode's length; what the mode asks for stays as it was, a flag in its
// seventh letter too, and an 'e' that glibc does not read counts for nothing.
TEST(CloseOnExecScope, FopenKeepsTheModeAndAddsTheMark) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "alt-svc.txt").string();
  const struct {
    const char* mode;
    int access;  // O_ACCMODE of the stream's descriptor
    bool append;
  } cases[] = {
      {"w", O_WRONLY, false}, {"r", O_RDONLY, false},   {"rb", O_RDONLY, false}, {"r+", O_RDWR, false},
      {"a", O_WRONLY, true},  {"w+bxm", O_RDWR, false}, {"re", O_RDONLY, false},
      // Seven letters and more.
      {"rbbbbbb", O_RDONLY, false}, {"rbbbbb+", O_RDWR, false}, {"wbbbbbbe", O_WRONLY, false},
      {"abbbbbbbbbbbbbbbbbbbbbbbb", O_WRONLY, true}, {"w+bxmcbbbbbbbbbbbbbbb", O_RDWR, false},
      // A character set after the flags.
      {"r,ccs=UTF-8", O_RDONLY, false}, {"a+bbbbbbbbbbbbbbbbbbbbbb,ccs=UTF-8", O_RDWR, true},
  };
  CloseOnExecScope scope;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    if (std::string(c.mode).find('x') != std::string::npos) std::remove(file.c_str());
    FILE* stream = std::fopen(file.c_str(), c.mode);
    ASSERT_NE(stream, nullptr);
    const int flags = ::fcntl(::fileno(stream), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, c.access);
    EXPECT_EQ((flags & O_APPEND) != 0, c.append);
    EXPECT_TRUE(close_on_exec(::fileno(stream)));
    std::fclose(stream);
  }
}

}  // namespace
}  // namespace vessmark

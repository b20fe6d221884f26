/*
 * Checks, through a starter that records argument vectors, that opening a URL or folder starts
 * xdg-open with the target as its single argument, that a target starting with a dash, or empty,
 * or relative is refused before anything starts, and that a starter's error text comes back
 * unchanged.
 */
#include "platform/linux/xdg_opener.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

using Argv = std::vector<std::string>;

TEST(XdgOpener, StartsXdgOpenWithTheTargetAsItsOneArgument) {
  auto starter = std::make_shared<RecordingProcessStarter>();
  XdgOpener opener(starter);
  // The space escape and $(id) reach xdg-open as literal text inside one argument; no shell reads
  // them.
  ASSERT_TRUE(opener.open_url("https://vessmark.net/news/a%20b?x=1&y=$(id)"));
  ASSERT_TRUE(opener.open_folder("/home/ann/My Pictures/Vessmark"));
  EXPECT_EQ(starter->started(), (std::vector<Argv>{{"xdg-open", "https://vessmark.net/news/a%20b?x=1&y=$(id)"},
                                                   {"xdg-open", "/home/ann/My Pictures/Vessmark"}}));
}

TEST(XdgOpener, RefusesWhatXdgOpenWouldReadAsAnOptionOrRelativeAndStartsNothing) {
  auto starter = std::make_shared<RecordingProcessStarter>();
  XdgOpener opener(starter);
  EXPECT_EQ(opener.open_url("--help").error(), "refusing to open --help");
  EXPECT_EQ(opener.open_url("").error(), "refusing to open ");
  EXPECT_EQ(opener.open_folder("-rf").error(), "refusing to open -rf");
  EXPECT_EQ(opener.open_folder("logs").error(), "refusing to open logs");
  EXPECT_TRUE(starter->started().empty());
}

TEST(XdgOpener, PassesTheStartersFailureOn) {
  auto starter = std::make_shared<RecordingProcessStarter>();
  starter->fail_with("No such file or directory (os error 2)");
  XdgOpener opener(starter);
  EXPECT_EQ(opener.open_url("https://vessmark.net/").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vessmark

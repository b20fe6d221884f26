#include "shell/command_reply.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vessmark {
namespace {

// Collects every answer a reply delivers.
struct Answers {
  std::vector<Result<std::string>> got;
  CommandReply reply() {
    return CommandReply([this](Result<std::string> answer) { got.push_back(std::move(answer)); });
  }
};

TEST(CommandReply, AnswersExactlyOnce) {
  Answers answers;
  {
    auto reply = answers.reply();
    reply.resolve("{\"ok\":true}");
    reply.reject("late");
    reply.resolve("2");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], Result<std::string>("{\"ok\":true}"));
}

TEST(CommandReply, DroppedOrOverwrittenRepliesStillAnswer) {
  Answers answers;
  { auto dropped = answers.reply(); }
  {
    auto first = answers.reply();
    first = answers.reply();  // the first one's page still gets its answer
    auto copy = first;
    copy.reject("gone wrong");
    first.resolve("1");  // copies share one answer
    EXPECT_TRUE(first.answered());
  }
  ASSERT_EQ(answers.got.size(), 3u);
  EXPECT_EQ(answers.got[0], Result<std::string>(fail(reply_dropped_text)));
  EXPECT_EQ(answers.got[1], Result<std::string>(fail(reply_dropped_text)));
  EXPECT_EQ(answers.got[2], Result<std::string>(fail("gone wrong")));
}

TEST(CommandReply, ErrorsPassUnchangedAndBadJsonBecomesAnError) {
  EXPECT_EQ(checked_answer(fail("Command x not found")), Result<std::string>(fail("Command x not found")));
  EXPECT_EQ(checked_answer(std::string("null")), Result<std::string>("null"));
  EXPECT_EQ(checked_answer(std::string("{\"a\":")),
            Result<std::string>(fail("the command answered with invalid JSON")));
}

}  // namespace
}  // namespace vessmark

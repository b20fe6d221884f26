#include "shell/command_reply.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// Marks the thread that let it go.
struct Held {
  std::thread::id* released_on;
  explicit Held(std::thread::id* where) : released_on(where) {}
  ~Held() { *released_on = std::this_thread::get_id(); }
};

// A web engine's reply objects may only be let go on the main thread. The worst order for that:
// the answering thread posts, the main thread runs the posted task and drops it, and only then
// does the answering thread get back from posting. Answered, and dropped unanswered, on a task.
TEST(MainThreadSink, WhatTheSettlingHoldsIsLetGoOnTheMainThread) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "dropped unanswered");
    const auto main_thread = std::this_thread::get_id();
    std::thread::id released_on;
    std::thread::id settled_on;
    std::optional<Result<std::string>> settled;

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> posted;
    bool ran = false;
    // Holds the answering thread until the main thread has run the task and dropped it.
    auto post = [&](std::function<void()> task) {
      std::unique_lock lock(mutex);
      posted = std::move(task);
      changed.notify_all();
      changed.wait(lock, [&] { return ran; });
    };
    auto held = std::make_shared<Held>(&released_on);
    auto sink = main_thread_sink(main_thread, post, [held, &settled, &settled_on](const Result<std::string>& answer) {
      settled = answer;
      settled_on = std::this_thread::get_id();
    });
    held.reset();
    std::thread task([reply = CommandReply(std::move(sink)), answered] {
      if (answered) reply.resolve("[1]");
    });

    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return posted != nullptr; }));
    auto run = std::exchange(posted, nullptr);
    lock.unlock();
    run();
    run = nullptr;
    lock.lock();
    ran = true;
    changed.notify_all();
    lock.unlock();
    task.join();

    EXPECT_EQ(settled_on, main_thread);
    EXPECT_EQ(released_on, main_thread);
    EXPECT_EQ(settled, answered ? Result<std::string>("[1]") : Result<std::string>(fail(reply_dropped_text)));
  }
}

TEST(MainThreadSink, AnAnswerOnTheMainThreadIsSettledAtOnceAndChecked) {
  std::vector<Result<std::string>> settled;
  auto never_post = [](std::function<void()>) { ADD_FAILURE() << "posted from the main thread"; };
  CommandReply reply(main_thread_sink(std::this_thread::get_id(), never_post,
                                      [&settled](const Result<std::string>& answer) { settled.push_back(answer); }));
  reply.resolve("{not json");
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_FALSE(settled[0]);
}

}  // namespace
}  // namespace vessmark

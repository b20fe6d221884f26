// The GTK page bridge answers a page's call through script-engine objects (the call's reply and
// its script context) that belong to the main thread, their release included, while commands
// answer on the task runtime's workers. Here real engine objects stand for the reply, the answers
// come from a task runtime as the commands' do, and reach a GLib main loop through the shell's
// own post, as in the bridge. The thread-sanitizer build runs this too: a release on a worker
// then also reads as a race on the main thread's ledger.
#include "core/task_runtime.hpp"
#include "shell/command_reply.hpp"
#include "shell/gtk/main_loop.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace vessmark {
namespace {

// What the main thread keeps of the run; written by the main thread only, so that a write from
// anywhere else is a race the thread sanitizer reports.
struct Ledger {
  std::thread::id main_thread;
  int settled = 0;
  int settled_elsewhere = 0;
  int answered = 0;
  int released = 0;
  int released_elsewhere = 0;
};

// Notes where an engine object was let go: the engine tells as it finalizes it.
void note_release(gpointer data, GObject*) {
  auto& ledger = *static_cast<Ledger*>(data);
  ++ledger.released;
  if (std::this_thread::get_id() != ledger.main_thread) ++ledger.released_elsewhere;
}

// The native end of one call, as the bridge holds it: the script context, and a value of it in
// the place of the reply (which only the web engine can make). The value is this call's alone.
struct EngineReply {
  JSCContext* context;
  JSCValue* message;
  EngineReply(JSCContext* c, Ledger& ledger)
      : context(JSC_CONTEXT(g_object_ref(c))), message(jsc_context_evaluate(c, "({kind: 'invoke', name: 'x'})", -1)) {
    g_object_weak_ref(G_OBJECT(message), note_release, &ledger);
  }
  ~EngineReply() {
    g_object_unref(message);
    g_object_unref(context);
  }
  EngineReply(const EngineReply&) = delete;
  EngineReply& operator=(const EngineReply&) = delete;
};

// Settles as the bridge does: the answer becomes a string of the call's context.
void settle(EngineReply& reply, Ledger& ledger, const Result<std::string>& answer) {
  ++ledger.settled;
  if (std::this_thread::get_id() != ledger.main_thread) ++ledger.settled_elsewhere;
  if (answer) ++ledger.answered;
  const std::string text = answer ? *answer : answer.error();
  JSCValue* value = jsc_value_new_string(reply.context, text.c_str());
  g_object_unref(value);
}

using Post = std::function<void(std::function<void()>)>;

// The worst order for the release: the posting thread stops right after posting and goes on only
// once the main loop has run the task and let go of it.
void post_and_be_overtaken(std::function<void()> task) {
  struct Gone {
    std::promise<void> gone;
    ~Gone() { gone.set_value(); }
  };
  auto gone = std::make_shared<Gone>();
  auto future = gone->gone.get_future();
  gtk::post_to_main_loop([task = std::move(task), gone = std::move(gone)] { task(); });
  future.wait();
}

TEST(PageBridgeReply, EngineObjectsOfAnAnswerFromATaskAreLetGoOnTheMainThread) {
  const struct {
    const char* name;
    Post post;
  } cases[] = {
      {"as the bridge posts", gtk::post_to_main_loop},
      {"the posting thread overtaken", post_and_be_overtaken},
  };
  // Every other call is answered; the rest are dropped unanswered by their task.
  constexpr int calls = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger ledger;
    ledger.main_thread = std::this_thread::get_id();
    JSCContext* context = jsc_context_new();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool gave_up = false;
    {
      // Workers enough for calls that wait on one another's posting.
      TaskRuntime runtime(4, "reply-test", 8);
      for (int call = 0; call < calls; ++call) {
        auto reply = std::make_shared<EngineReply>(context, ledger);
        CommandReply command_reply(main_thread_sink(ledger.main_thread, c.post,
                                                    [reply, &ledger, loop](const Result<std::string>& answer) {
                                                      settle(*reply, ledger, answer);
                                                      if (ledger.settled == calls) g_main_loop_quit(loop);
                                                    }));
        reply.reset();
        runtime.spawn([command_reply = std::move(command_reply), call] {
          if (call % 2 == 0) command_reply.resolve("[" + std::to_string(call) + "]");
        });
      }
      // Only stops a hang.
      std::pair<GMainLoop*, bool*> hang{loop, &gave_up};
      const guint limit = g_timeout_add_seconds(
          120,
          [](gpointer data) -> gboolean {
            auto& [hung_loop, hung] = *static_cast<std::pair<GMainLoop*, bool*>*>(data);
            *hung = true;
            g_main_loop_quit(hung_loop);
            return G_SOURCE_REMOVE;
          },
          &hang);
      g_main_loop_run(loop);
      if (!gave_up) g_source_remove(limit);
      // Its destruction runs what is left and joins the workers: whatever they still held is gone.
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ASSERT_FALSE(gave_up);
    EXPECT_EQ(ledger.settled, calls);
    EXPECT_EQ(ledger.settled_elsewhere, 0);
    EXPECT_EQ(ledger.answered, calls / 2);
    EXPECT_EQ(ledger.released, calls);
    EXPECT_EQ(ledger.released_elsewhere, 0);
    g_main_loop_unref(loop);
    g_object_unref(context);
  }
}

}  // namespace
}  // namespace vessmark

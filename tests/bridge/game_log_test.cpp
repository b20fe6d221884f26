// game.log: record formatting, the one rotation per process, failures and whole batches.
#include <thread>

#include "bridge/bridge_routes.hpp"
#include "static_server/server_fixture.hpp"

namespace vessmark::test {
namespace {

ServerRequest body_request(std::string body) {
  ServerRequest request;
  request.method = "POST";
  request.declared_length = body.size();
  request.body = std::move(body);
  return request;
}

std::string batch(const std::vector<std::pair<std::string, std::string>>& lines) {
  json::Free list = json::Free::array();
  for (const auto& [level, message] : lines) list.push_back({{"level", level}, {"message", message}});
  return json::write_compact(json::Free{{"lines", list}});
}

TEST(GameLogRecord, CutsInCharactersAndIndentsContinuationLines) {
  const std::string e_acute = "\xC3\xA9";
  std::string long_message;
  for (int i = 0; i < 5000; ++i) long_message += e_acute;
  std::string cut_message;
  for (int i = 0; i < 4000; ++i) cut_message += e_acute;
  const struct {
    std::string level, message, expected;
  } cases[] = {
      {"info", "hello", "7 [info] hello\n"},
      {"", "m", "7 [] m\n"},
      {"abcdefghijklmnopqrst", "m", "7 [abcdefghijklmnop] m\n"},
      {std::string(10, 'x') + e_acute + e_acute + e_acute + e_acute + e_acute + e_acute + e_acute, "m",
       "7 [" + std::string(10, 'x') + e_acute + e_acute + e_acute + e_acute + e_acute + e_acute + "] m\n"},
      {"i", "a\nb", "7 [i] a\n    b\n"},
      {"i", "end\n", "7 [i] end\n    \n"},
      {"i", "cr\r\nx", "7 [i] cr\r\n    x\n"},
      {"i", long_message, "7 [i] " + cut_message + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_game_log_record(7, c.level, c.message), c.expected) << c.level;
}

class GameLogTest : public ServerFixture {
 protected:
  fs::path logs() const { return root / "logs"; }
  RouteResult send(const std::string& body) { return bridge_post_log(*bridge, body_request(body)); }
};

TEST_F(GameLogTest, MovesThePreviousLogAsideOncePerProcess) {
  write_text(logs() / "game.log", "last run\n");
  write_text(logs() / "game.previous.log", "older run\n");
  // An empty batch still opens the file, and so rotates it.
  ASSERT_TRUE(send(batch({})));
  EXPECT_EQ(read_text(logs() / "game.previous.log"), "last run\n");
  EXPECT_EQ(read_text(logs() / "game.log"), "");
  auto first = send(batch({{"info", "one"}, {"warn", "two"}}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "{\"ok\":true}");
  ASSERT_TRUE(send(batch({{"info", "three"}})));
  EXPECT_EQ(read_text(logs() / "game.previous.log"), "last run\n");
  std::string log = read_text(logs() / "game.log");
  // One time stamp per batch, the same on each of its lines.
  std::string stamp = log.substr(0, log.find(' '));
  EXPECT_EQ(log.substr(0, log.find('\n', log.find('\n') + 1) + 1),
            stamp + " [info] one\n" + stamp + " [warn] two\n");
  EXPECT_NE(log.find("[info] three\n"), std::string::npos);
}

TEST_F(GameLogTest, RefusesBadBatchesWithTheReadersText) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"lines\":[{\"level\":\"i\"}]}", "missing field `message` at line 1 column 23"},
      {"{}", "missing field `lines` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Batch with 1 element at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct Batch at line 1 column 1"},
      {"{\"lines\":[],\"lines\":[]}", "duplicate field `lines` at line 1 column 19"},
  };
  for (const auto& [body, text] : cases) {
    auto result = send(body);
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error(), (RouteError{400, text})) << body;
  }
  EXPECT_FALSE(fs::exists(logs()));  // nothing is opened for a refused batch
  EXPECT_TRUE(send("{\"lines\":[{\"level\":\"i\",\"message\":\"m\",\"extra\":1}],\"more\":2}"));
}

TEST_F(GameLogTest, TriesAgainAfterTheFolderCouldNotBeMade) {
  write_text(logs(), "a file where the folder should be");
  auto failed = send(batch({{"i", "lost"}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 500);
  fs::remove(logs());
  ASSERT_TRUE(send(batch({{"i", "kept"}})));
  EXPECT_NE(read_text(logs() / "game.log").find("[i] kept\n"), std::string::npos);
}

// A page that logs in a loop must not fill the disk: past its cap game.log moves to game.log.1
// (the one before is dropped) and a new file starts; a batch is never split between the two.
TEST_F(GameLogTest, MovesAFullLogToGameLog1AndStartsANewOne) {
  write_text(logs() / "game.log", "last run\n");
  bridge->game_log_cap = 100;
  const std::string ten(10, 'x');  // each record is "{stamp} [i] xxxxxxxxxx\n"
  ASSERT_TRUE(send(batch({{"i", ten}})));
  const std::size_t record = read_text(logs() / "game.log").size();
  ASSERT_LT(record * 2, 100u);
  const auto batch_of = [&](std::size_t lines, const std::string& tag) {
    return batch(std::vector<std::pair<std::string, std::string>>(lines, {tag, ten}));
  };
  // Fills the file to the cap without passing it: nothing moves.
  const std::size_t fill = 100 / record - 1;
  ASSERT_TRUE(send(batch_of(fill, "i")));
  EXPECT_EQ(read_text(logs() / "game.log").size(), record * (fill + 1));
  EXPECT_FALSE(fs::exists(logs() / "game.log.1"));
  // The next batch would pass it: the full file moves, and the batch starts the new one.
  const std::string full = read_text(logs() / "game.log");
  ASSERT_TRUE(send(batch_of(2, "a")));
  EXPECT_EQ(read_text(logs() / "game.log.1"), full);
  EXPECT_EQ(read_text(logs() / "game.log").size(), record * 2);
  EXPECT_NE(read_text(logs() / "game.log").find("[a] "), std::string::npos);
  // A batch larger than the cap still lands whole, in a file of its own; one older file is kept.
  ASSERT_TRUE(send(batch_of(100 / record + 3, "b")));
  EXPECT_EQ(read_text(logs() / "game.log.1").find("[b] "), std::string::npos);
  EXPECT_EQ(read_text(logs() / "game.log").size(), record * (100 / record + 3));
  ASSERT_TRUE(send(batch_of(1, "c")));
  EXPECT_EQ(read_text(logs() / "game.log.1").size(), record * (100 / record + 3));
  EXPECT_EQ(read_text(logs() / "game.log").size(), record);
  // The run's first batch moved the last run's log aside once; later moves never touch it.
  EXPECT_EQ(read_text(logs() / "game.previous.log"), "last run\n");
  // A game.log deleted under the open file: the next move starts a new one all the same.
  fs::remove(logs() / "game.log");
  ASSERT_TRUE(send(batch_of(100 / record, "d")));
  EXPECT_EQ(read_text(logs() / "game.log").size(), record * (100 / record));
}

TEST_F(GameLogTest, KeepsEachBatchTogetherUnderConcurrentPosts) {
  std::uint16_t live_port = start_live();
  std::uint16_t beta_port = start_beta();
  constexpr int threads_count = 8;
  constexpr int batches = 10;
  constexpr int lines = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_count; ++t) {
    threads.emplace_back([&, t] {
      for (int b = 0; b < batches; ++b) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int l = 0; l < lines; ++l) entries.emplace_back("b" + std::to_string(t * 100 + b), std::to_string(l));
        EXPECT_EQ(post(t % 2 ? beta_port : live_port, "/launcher/log", batch(entries)).status, 200);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string log = read_text(logs() / "game.log");
  std::vector<std::string> levels;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    levels.push_back(line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1));
    at = end + 1;
  }
  ASSERT_EQ(levels.size(), static_cast<std::size_t>(threads_count * batches * lines));
  for (std::size_t i = 0; i < levels.size(); i += lines) {
    for (std::size_t l = 1; l < lines; ++l) EXPECT_EQ(levels[i + l], levels[i]) << "batch cut at line " << i + l;
  }
}

}  // namespace
}  // namespace vessmark::test

// Discord presence against a fake Discord listening on a temporary Unix socket: the frames are
// compared byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/json_writer.hpp"
#include "fixtures/thread_names.hpp"
#include "platform/linux/unix_discord_pipe.hpp"
#include "presence/presence_state.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Frame {
  std::uint32_t opcode = 0;
  std::string payload;
  std::string header;  // the 8 bytes as received
};

// Accepts connections one after another on `discord-ipc-N`, records every frame per connection,
// and answers a handshake as configured.
class FakeDiscord {
 public:
  enum class Reply { ready, silent, huge };

  FakeDiscord(const fs::path& folder, int number, Reply reply) : reply_(reply) {
    path_ = folder / ("discord-ipc-" + std::to_string(number));
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 4) != 0) {
      throw std::runtime_error("cannot listen on the fake Discord socket");
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeDiscord() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
    }
    thread_.join();
    ::unlink(path_.c_str());
  }

  // Waits until `count` frames have arrived on connection `index` (bounded, so a fault fails).
  std::vector<Frame> frames(std::size_t index, std::size_t count) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, 30s, [&] { return connections_.size() > index && connections_[index].size() >= count; });
    return connections_.size() > index ? connections_[index] : std::vector<Frame>{};
  }
  std::size_t connection_count() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  // Closes the current connection from Discord's side and waits until it is closed.
  void drop_connection() {
    std::unique_lock lock(mutex_);
    if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
    wake_.wait_for(lock, 30s, [&] { return current_ < 0; });
  }

 private:
  static bool read_exact(int fd, char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::recv(fd, out + done, count - done, 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          ::close(fd);
          return;
        }
        current_ = fd;
        connections_.emplace_back();
      }
      wake_.notify_all();
      for (;;) {
        char header[8];
        if (!read_exact(fd, header, 8)) break;
        std::uint32_t opcode, length;
        std::memcpy(&opcode, header, 4);
        std::memcpy(&length, header + 4, 4);
        std::string payload(length, '\0');
        if (!read_exact(fd, payload.data(), length)) break;
        {
          std::lock_guard lock(mutex_);
          connections_.back().push_back(Frame{opcode, payload, std::string(header, 8)});
        }
        wake_.notify_all();
        if (opcode == 0) answer_handshake(fd);
      }
      {
        std::lock_guard lock(mutex_);
        ::close(fd);
        current_ = -1;
      }
      wake_.notify_all();
    }
  }

  void answer_handshake(int fd) {
    if (reply_ == Reply::silent) return;
    std::string payload = reply_ == Reply::ready ? "{\"cmd\":\"DISPATCH\",\"evt\":\"READY\"}" : "";
    std::uint32_t length = reply_ == Reply::huge ? 70'000 : static_cast<std::uint32_t>(payload.size());
    std::string frame = discord_frame_header(1, length) + payload;
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  fs::path path_;
  int listener_ = -1;
  Reply reply_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::vector<Frame>> connections_;
  int current_ = -1;
  bool stopping_ = false;
};

std::string activity_json(const std::string& details, const std::string& state, std::uint64_t start,
                          const std::string& button_url = "") {
  std::string buttons = button_url.empty() ? "" : "\"buttons\":[{\"label\":\"Play\",\"url\":\"" + button_url + "\"}],";
  return "{\"assets\":{\"large_image\":\"logo\",\"large_text\":\"Vessmark\"}," + buttons + "\"details\":\"" + details +
         "\",\"state\":\"" + state + "\",\"timestamps\":{\"start\":" + std::to_string(start) + "}}";
}

// The whole frame as Discord receives it; the nonce is taken from the frame after checking its form.
void expect_set_activity(const Frame& frame, const std::string& activity) {
  EXPECT_EQ(frame.opcode, 1u);
  std::size_t at = frame.payload.find("\"nonce\":\"");
  ASSERT_NE(at, std::string::npos) << frame.payload;
  std::string nonce = frame.payload.substr(at + 9, 36);
  EXPECT_EQ(nonce[14], '4');
  EXPECT_EQ(nonce[8], '-');
  std::string expected =
      "{\"args\":{\"activity\":" + activity + ",\"pid\":4242},\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"" + nonce + "\"}";
  EXPECT_EQ(frame.payload, expected);
  EXPECT_EQ(frame.header, discord_frame_header(1, static_cast<std::uint32_t>(expected.size())));
}

class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vessmark-discord-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    state = create_presence_state(std::make_shared<UnixDiscordPipeConnector>(folder));
    // A peer that answers does so at once: the limit only stops a hang, so a slow machine never
    // meets it. Exchanges with a silent peer shorten it (see `SilentPeerLimit`).
    state->io_limit = 60s;
    state->pid = [] { return std::uint64_t{4242}; };
    state->now = [this] { return clock; };
  }
  void TearDown() override { fs::remove_all(folder); }
  bool connected() {
    std::lock_guard lock(state->discord_mutex);
    return state->client.has_value();
  }
  // Each call, then the worker's exchange with Discord, so frames come in a known order.
  void configure(const std::string& app_id, const std::string& site_url) {
    configure_presence(*state, app_id, site_url);
    wait_for_presence(*state);
  }
  void report(const std::string& world, const std::string& screen) {
    report_presence(*state, world, screen);
    wait_for_presence(*state);
  }
  void window(WindowEvent event) {
    on_game_window_event(*state, event);
    wait_for_presence(*state);
  }
  // While it lives, the worker gives up on Discord after 300 ms, so a silent peer costs little;
  // set and restored only between exchanges (after `wait_for_presence`), never during one.
  struct SilentPeerLimit {
    explicit SilentPeerLimit(PresenceState& state) : state(state), before(state.io_limit) { state.io_limit = 300ms; }
    ~SilentPeerLimit() { state.io_limit = before; }
    PresenceState& state;
    std::chrono::milliseconds before;
  };
  fs::path folder;
  std::shared_ptr<PresenceState> state;
  std::uint64_t clock = 1000;
};

TEST_F(PresenceTest, HandshakeThenActivityWithTheButton) {
  FakeDiscord discord(folder, 3, FakeDiscord::Reply::ready);  // the first socket that opens is used
  configure(" 123 ", "https://vessmark.net");
  EXPECT_EQ(discord.connection_count(), 0u);  // nothing connects before there is an activity
  report("World 1", "game");
  auto frames = discord.frames(0, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header + frames[0].payload,
            discord_frame_header(0, 25) + "{\"client_id\":\"123\",\"v\":1}");
  expect_set_activity(frames[1], activity_json("World 1", "In game", 1000, "https://vessmark.net"));
}

TEST_F(PresenceTest, NoButtonWithoutHttpsAndDefaultTexts) {
  FakeDiscord discord(folder, 0, FakeDiscord::Reply::ready);
  configure("123", "http://vessmark.net");
  report("", "Game");
  auto frames = discord.frames(0, 2);
  ASSERT_EQ(frames.size(), 2u);
  expect_set_activity(frames[1], activity_json("Vessmark", "At the login screen", 1000));
}

TEST_F(PresenceTest, ClearsOnWindowCloseAndReconfigures) {
  FakeDiscord discord(folder, 0, FakeDiscord::Reply::ready);
  configure("123", "https://a.example");
  report("W", "game");
  clock = 2000;
  report("W", "login");  // same world: the start stays
  window(WindowEvent::focused);  // ignored
  window(WindowEvent::destroyed);
  auto frames = discord.frames(0, 4);
  ASSERT_EQ(frames.size(), 4u);
  expect_set_activity(frames[2], activity_json("W", "At the login screen", 1000, "https://a.example"));
  expect_set_activity(frames[3], "null");

  // A new activity, then a changed id: clear and close on the old connection, the activity again
  // with the same start on a new one.
  report("V", "game");
  configure("456", "https://a.example");
  frames = discord.frames(0, 7);
  ASSERT_EQ(frames.size(), 7u);
  expect_set_activity(frames[5], "null");
  EXPECT_EQ(frames[6].header + frames[6].payload, discord_frame_header(2, 2) + "{}");
  auto second = discord.frames(1, 2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].payload, "{\"client_id\":\"456\",\"v\":1}");
  expect_set_activity(second[1], activity_json("V", "In game", 2000, "https://a.example"));

  // Emptying the id: clear and close, then nothing more.
  configure("", "https://a.example");
  report("V", "game");
  second = discord.frames(1, 4);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[3].opcode, 2u);
  EXPECT_EQ(discord.connection_count(), 2u);
  EXPECT_FALSE(connected());
}

TEST_F(PresenceTest, ReconnectsAfterDiscordClosed) {
  FakeDiscord discord(folder, 0, FakeDiscord::Reply::ready);
  configure("123", "");
  report("A", "game");
  ASSERT_EQ(discord.frames(0, 2).size(), 2u);
  discord.drop_connection();
  report("B", "game");  // fails on the closed connection and is dropped
  EXPECT_FALSE(connected());
  report("C", "game");
  auto frames = discord.frames(1, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 0u);
  expect_set_activity(frames[1], activity_json("C", "In game", 1000));
}

TEST_F(PresenceTest, StaysSilentWithoutAUsableDiscord) {
  configure("123", "");
  report("A", "game");  // no socket at all
  EXPECT_FALSE(connected());
  {
    FakeDiscord silent(folder, 0, FakeDiscord::Reply::silent);
    SilentPeerLimit short_limit(*state);
    // The peer stays open and never answers: only the read's own limit can end the exchange (a
    // read without one hangs here).
    report("A", "game");
    ASSERT_EQ(silent.frames(0, 1).size(), 1u);
    EXPECT_FALSE(connected());
  }
  {
    FakeDiscord hostile(folder, 0, FakeDiscord::Reply::huge);
    report("A", "game");
    EXPECT_FALSE(connected());
  }
  // With presence off nothing ever connects, but the activity is kept.
  FakeDiscord discord(folder, 0, FakeDiscord::Reply::ready);
  configure("", "");
  report("A", "game");
  EXPECT_EQ(discord.connection_count(), 0u);
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->activity, (PresenceActivity{"A", "game"}));
}

TEST_F(PresenceTest, PassesOverASilentPeerUntilANewOneListens) {
  configure("123", "");
  {
    FakeDiscord silent(folder, 0, FakeDiscord::Reply::silent);
    SilentPeerLimit short_limit(*state);
    report("A", "game");  // the handshake's answer never comes: one time-out
    ASSERT_EQ(silent.frames(0, 1).size(), 1u);
    report("B", "game");
    report("C", "game");
    EXPECT_EQ(silent.connection_count(), 1u);  // no second try on the same silent peer
    EXPECT_FALSE(connected());
  }
  // Discord started again: a new socket at the same path is tried at once.
  FakeDiscord discord(folder, 0, FakeDiscord::Reply::ready);
  report("D", "game");
  auto frames = discord.frames(0, 2);
  ASSERT_EQ(frames.size(), 2u);
  expect_set_activity(frames[1], activity_json("D", "In game", 1000));
}

TEST(PresenceWorker, IsNamed) {
  const auto before = test::threads_now();
  const auto folder = fs::temp_directory_path();
  const auto state = create_presence_state(std::make_shared<UnixDiscordPipeConnector>(folder));
  EXPECT_EQ(test::threads_started_since(before, {"presence"}), std::vector<std::string>{"presence"});
}

}  // namespace
}  // namespace vessmark

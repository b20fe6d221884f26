// The demo services program answers what the launcher asks of the game's web services.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/app_state.hpp"
#include "commands/web_requests.hpp"
#include "commands/world_list.hpp"

extern char** environ;

namespace vessmark {
namespace {

// Starts the program on a port the system picks and reads its "listening on ..." line.
class DemoServices {
 public:
  DemoServices() {
    const std::string program = VESSMARK_DEMO_SERVICES;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args{program, "--port", "0"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) == 0) base_ = line.substr(prefix.size());
  }
  ~DemoServices() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = -1;
  std::string base_;
};

TEST(DemoServices, PlayTheGamesWebServices) {
  DemoServices demo;
  ASSERT_FALSE(demo.base().empty()) << "the demo services did not start";

  auto worlds = fetch_world_list(demo.base());
  ASSERT_TRUE(worlds) << worlds.error();
  ASSERT_EQ(worlds->size(), 4u);
  const WorldEntry& first = worlds->front();
  EXPECT_EQ(first.host, "127.0.0.1");
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(first.port), demo.base());
  EXPECT_EQ(first.website_url, demo.base() + "/worlds/1");
  EXPECT_EQ(worlds->back().channel, "beta");

  AppState state;
  state.config.with([&](LauncherConfig& config) {
    config.worlds_url = demo.base() + "/";
    config.site_url = demo.base();
  });
  auto news = fetch_news(state);
  ASSERT_TRUE(news) << news.error();
  EXPECT_NE(news->find("\"items\""), std::string::npos);
  auto status = fetch_status(state);
  ASSERT_TRUE(status) << status.error();

  auto manifest = get_json(demo.base() + "/client/manifest.json", "manifest");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ((*manifest)["revision"].get<std::string>().substr(0, 5), "demo-");
  std::vector<std::string> paths;
  for (const auto& artifact : (*manifest)["artifacts"]) paths.push_back(artifact["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"demo.js", "index.html"}));
  HttpClient client(api_http_options());
  EXPECT_EQ(client.get(demo.base() + "/client/manifest.json.sig")->status, 404);
  EXPECT_EQ(client.get(demo.base() + "/client/index.html")->status, 200);
}

}  // namespace
}  // namespace vessmark

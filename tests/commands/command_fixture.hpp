#pragma once
// A launcher page in the main window calling commands through the fake shell, with every group of
// commands registered over fake platform services: passwords in memory, a recording opener and
// known folders inside a fresh temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "commands/command_bodies.hpp"
#include "platform/memory_credential_store.hpp"
#include "shell/fake_shell.hpp"

namespace vessmark::test {

class CommandFixture : public ::testing::Test {
 protected:
  explicit CommandFixture(std::string name_servers = {}) : dispatcher_(state_, shell_, *runtime_) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vessmark-commands-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = pattern;
    platform_.credential_store = store_;
    platform_.opener = opener_;
    set_known_folders({{KnownFolder::roaming_app_data, dir_ / "roaming"},
                       {KnownFolder::local_app_data, dir_ / "local"},
                       {KnownFolder::pictures, dir_ / "Pictures"}});
    CommandServices services{platform_, std::move(name_servers)};
    add_settings_commands(dispatcher_);
    add_profile_commands(dispatcher_, services);
    add_account_commands(dispatcher_, services);
    add_desktop_commands(dispatcher_, services);
    shell_.set_command_handler(dispatcher_.handler());
    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    EXPECT_TRUE(shell_.create_window(main));
  }
  ~CommandFixture() override {
    // A task may still be on its way out after its command was answered (ping_world's, once its
    // probe is handed to the prober): every task ends before the command bodies, and what they
    // hold, go with the dispatcher.
    runtime_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The answer's JSON text, or "error: " and the error text.
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto answer = shell_.invoke("main", name, args);
    return answer ? *answer : "error: " + answer.error();
  }

  void set_known_folders(std::map<KnownFolder, std::filesystem::path> folders) {
    platform_.known_folders = std::make_shared<FixedKnownFolders>(std::move(folders));
  }

  // Fills a slot whose object this test never looks into: only whether the slot is filled matters
  // to the commands under test.
  template <class T>
  static std::shared_ptr<T> placeholder() {
    static int marker = 0;
    return std::shared_ptr<T>(std::make_shared<int>(0), reinterpret_cast<T*>(&marker));
  }

  std::filesystem::path dir_;
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  Platform platform_;
  AppState state_;
  FakeShell shell_;
  std::optional<TaskRuntime> runtime_{std::in_place, 2};
  Dispatcher dispatcher_;
};

}  // namespace vessmark::test

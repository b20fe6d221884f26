/*
 * Tests load_profiles, save_profile and delete_profile against a profiles JSON file in a temporary
 * folder and the fixture's credential store store_. The file holds only id, label, username,
 * script and args. Passwords are kept in the store under one service name and the profile id, and
 * load_profiles reports only hasPassword. The tests cover replace and append order, the file's
 * exact layout, password keep and replace rules, store failures and length limits, files that
 * cannot be read and must be left as they are, and errors before setup or on bad arguments.
 */
#include "commands/profiles.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "core/file_io.hpp"

namespace vessmark {
namespace {

// The service name the commands store passwords under. stored() and the direct set_password calls
// use it so they reach the same entries as the commands.
constexpr const char* service = "net.vessmark.launcher";

class ProfilesTest : public test::CommandFixture {
 protected:
  // The roaming folder must exist, or writes fail the way AFailedWriteLeavesTheStoreAlone shows.
  ProfilesTest() {
    std::filesystem::create_directories(dir_ / "roaming");
    state_.paths.set(AppPaths{dir_ / "roaming" / "launcher.json", profiles_file()});
  }
  std::filesystem::path profiles_file() const { return dir_ / "roaming" / "profiles.json"; }
  // A read failure is turned into text, so a missing file shows up in a comparison instead of
  // aborting the test.
  std::string file_text() const {
    auto text = read_file(profiles_file(), record_file_cap);
    return text ? *text : "missing: " + text.error();
  }
  // Reads the store directly, without read_stored_password. A missing entry or a failed lookup
  // gives nullopt.
  std::optional<std::string> stored(const std::string& id) {
    auto entry = store_->entry(service, id);
    if (!entry) return std::nullopt;
    auto password = store_->get_password(*entry);
    return password ? std::optional(*password) : std::nullopt;
  }
};

TEST_F(ProfilesTest, SaveReplacesInPlaceOrAppendsAndDeleteRemovesEveryMatch) {
  struct Step {
    std::string command, args, answer, profiles;  // profiles: load_profiles afterwards
  };
  // After each command the list is reloaded. A new id is appended at the end. An existing id is
  // replaced in place by the new profile alone, with unknown keys like "extra" ignored. Deleting
  // an unknown id still answers null.
  const Step steps[] = {
      {"load_profiles", "{}", "[]", "[]"},
      {"save_profile", R"({"profile":{"id":"a","label":"Main","username":"ann","script":"s.js","args":"-x"}})",
       "null",
       R"([{"id":"a","label":"Main","username":"ann","script":"s.js","args":"-x","hasPassword":false}])"},
      {"save_profile", R"({"profile":{"id":"b","label":"Alt","username":"bob"}})", "null",
       R"([{"id":"a","label":"Main","username":"ann","script":"s.js","args":"-x","hasPassword":false},)"
       R"({"id":"b","label":"Alt","username":"bob","script":null,"args":null,"hasPassword":false}])"},
      // Replaced in its place with all five fields: the absent script and args are gone.
      {"save_profile", R"({"profile":{"id":"a","label":"Renamed","username":"ann2","extra":1}})", "null",
       R"([{"id":"a","label":"Renamed","username":"ann2","script":null,"args":null,"hasPassword":false},)"
       R"({"id":"b","label":"Alt","username":"bob","script":null,"args":null,"hasPassword":false}])"},
      // Ids are compared byte for byte.
      {"save_profile", R"({"profile":{"id":"A","label":"Upper","username":"u","script":null}})", "null",
       R"([{"id":"a","label":"Renamed","username":"ann2","script":null,"args":null,"hasPassword":false},)"
       R"({"id":"b","label":"Alt","username":"bob","script":null,"args":null,"hasPassword":false},)"
       R"({"id":"A","label":"Upper","username":"u","script":null,"args":null,"hasPassword":false}])"},
      {"delete_profile", R"({"id":"b"})", "null",
       R"([{"id":"a","label":"Renamed","username":"ann2","script":null,"args":null,"hasPassword":false},)"
       R"({"id":"A","label":"Upper","username":"u","script":null,"args":null,"hasPassword":false}])"},
      {"delete_profile", R"({"id":"nobody"})", "null",
       R"([{"id":"a","label":"Renamed","username":"ann2","script":null,"args":null,"hasPassword":false},)"
       R"({"id":"A","label":"Upper","username":"u","script":null,"args":null,"hasPassword":false}])"},
      {"delete_profile", R"({"id":"a"})", "null",
       R"([{"id":"A","label":"Upper","username":"u","script":null,"args":null,"hasPassword":false}])"},
      {"delete_profile", R"({"id":"A"})", "null", "[]"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(call(step.command, step.args), step.answer) << step.command << " " << step.args;
    EXPECT_EQ(call("load_profiles"), step.profiles) << step.command << " " << step.args;
  }
  // Deleting the last profile leaves the file holding an empty list rather than removing it.
  EXPECT_EQ(file_text(), "[]");
}

TEST_F(ProfilesTest, DeleteRemovesEveryProfileWithTheIdAndSaveReplacesOnlyTheFirst) {
  ASSERT_TRUE(replace_file_durably(profiles_file(), R"([
    {"id":"x","label":"1","username":"u"},
    {"id":"y","label":"2","username":"u"},
    {"id":"x","label":"3","username":"u"}])"));
  // Of the two x entries, only the first is replaced (label 1 becomes new); the later one keeps
  // label 3.
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"x","label":"new","username":"u"}})"), "null");
  std::vector<std::string> labels;
  for (const auto& profile : read_profiles(profiles_file())) labels.push_back(profile.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"new", "2", "3"}));

  // Deleting x removes both x entries, leaving only y.
  EXPECT_EQ(call("delete_profile", R"({"id":"x"})"), "null");
  ASSERT_EQ(read_profiles(profiles_file()).size(), 1u);
  EXPECT_EQ(read_profiles(profiles_file())[0].id, "y");
}

TEST_F(ProfilesTest, FileIsWrittenPrettyWithEveryKeyInOrder) {
  EXPECT_EQ(call("save_profile",
                 R"({"profile":{"args":"--fast","script":"bot.js","username":"ann","label":"Main \"one\"","id":"a"}})"),
            "null");
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"b\\c","label":"tab\there \u00e9","username":"bob"}})"),
            "null");
  EXPECT_EQ(file_text(),
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"label\": \"Main \\\"one\\\"\",\n"
            "    \"username\": \"ann\",\n"
            "    \"script\": \"bot.js\",\n"
            "    \"args\": \"--fast\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\\\\c\",\n"
            "    \"label\": \"tab\\there \xC3\xA9\",\n"
            "    \"username\": \"bob\",\n"
            "    \"script\": null,\n"
            "    \"args\": null\n"
            "  }\n"
            "]");
  // No password ever reaches the file, and the write left no temporary file behind.
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"a","label":"L","username":"ann"},"password":"s3cret"})"), "null");
  EXPECT_EQ(file_text().find("s3cret"), std::string::npos);
  // Checks that no .tmp file is left beside the profiles file after the write.
  EXPECT_FALSE(std::filesystem::exists(profiles_file().string() + ".tmp"));
}

TEST_F(ProfilesTest, PasswordsLiveInTheStoreAndAnEmptyOneKeepsTheStoredPassword) {
  const std::string profile = R"("profile":{"id":"a","label":"Main","username":"ann"})";
  const std::string summary = R"([{"id":"a","label":"Main","username":"ann","script":null,"args":null,"hasPassword":)";

  EXPECT_EQ(call("save_profile", "{" + profile + R"(,"password":"first"})"), "null");
  EXPECT_EQ(stored("a"), "first");
  EXPECT_EQ(call("load_profiles"), summary + "true}]");
  // A null, empty or absent password all keep the stored "first".
  for (const char* keep : {R"(,"password":null)", R"(,"password":"")", ""}) {
    EXPECT_EQ(call("save_profile", "{" + profile + keep + "}"), "null") << keep;
    EXPECT_EQ(stored("a"), "first") << keep;
    EXPECT_EQ(call("load_profiles"), summary + "true}]") << keep;
  }
  // Only a non-empty password replaces the stored one.
  EXPECT_EQ(call("save_profile", "{" + profile + R"(,"password":"second"})"), "null");
  EXPECT_EQ(read_stored_password(*store_, "a"), "second");

  // A profile saved under a new id does not take the old id's password along.
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"b","label":"B","username":"ann"}})"), "null");
  EXPECT_EQ(read_stored_password(*store_, "b"), std::nullopt);

  EXPECT_EQ(call("delete_profile", R"({"id":"a"})"), "null");
  EXPECT_EQ(stored("a"), std::nullopt);
  // Deleting a removed its password; b never had one, so the store is empty.
  EXPECT_EQ(store_->size(), 0u);

  // A password stored under an id that no profile has goes with a delete of that id.
  ASSERT_TRUE(store_->set_password(*store_->entry(service, "orphan"), "pw"));
  // The delete answers null and clears the entry, even though no profile in the file has this id.
  EXPECT_EQ(call("delete_profile", R"({"id":"orphan"})"), "null");
  EXPECT_EQ(store_->size(), 0u);

  // An empty stored password counts as none.
  ASSERT_TRUE(store_->set_password(*store_->entry(service, "b"), ""));
  EXPECT_EQ(read_stored_password(*store_, "b"), std::nullopt);
  EXPECT_EQ(call("load_profiles"),
            R"([{"id":"b","label":"B","username":"ann","script":null,"args":null,"hasPassword":false}])");
}

TEST_F(ProfilesTest, StoreFailures) {
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"a","label":"L","username":"u"},"password":"pw"})"), "null");
  store_->fail_with("Platform secure storage failure: the keyring is locked");

  // Reading counts a failure as no password; deleting ignores it.
  EXPECT_EQ(call("load_profiles"),
            R"([{"id":"a","label":"L","username":"u","script":null,"args":null,"hasPassword":false}])");
  EXPECT_EQ(read_stored_password(*store_, "a"), std::nullopt);
  // Saving reports it unchanged, after the profile is in the file.
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"b","label":"L","username":"u"},"password":"pw"})"),
            "error: Platform secure storage failure: the keyring is locked");
  EXPECT_EQ(read_profiles(profiles_file()).size(), 2u);
  // Delete still removes a from the file; the store error is ignored.
  EXPECT_EQ(call("delete_profile", R"({"id":"a"})"), "null");
  EXPECT_EQ(read_profiles(profiles_file()).size(), 1u);

  store_->fail_with(std::nullopt);
  EXPECT_EQ(read_stored_password(*store_, "a"), "pw");  // the failed delete left it
}

TEST_F(ProfilesTest, TooLongIdIsSavedButItsPasswordIsRefused) {
  const std::string id(600, 'i');
  const std::string profile = R"({"id":")" + id + R"(","label":"L","username":"u"})";
  // A 600-character id is refused by the store, but the profile is already written and nothing is
  // stored. Saving it without a password succeeds.
  EXPECT_EQ(call("save_profile", R"({"profile":)" + profile + R"(,"password":"pw"})"),
            "error: Attribute 'user' is longer than platform limit of 513 chars");
  ASSERT_EQ(read_profiles(profiles_file()).size(), 1u);
  EXPECT_EQ(read_profiles(profiles_file())[0].id, id);
  EXPECT_EQ(store_->size(), 0u);
  EXPECT_EQ(call("save_profile", R"({"profile":)" + profile + "}"), "null");
  EXPECT_EQ(call("delete_profile", R"({"id":")" + id + R"("})"), "null");

  // The password's own limit, in UTF-16 units.
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"a","label":"L","username":"u"},"password":")" +
                                     std::string(1281, 'p') + R"("})"),
            "error: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(store_->size(), 0u);
}

TEST_F(ProfilesTest, AFileThatIsNoProfileListReadsEmptyAndIsNeverOverwritten) {
  // Each content fails to read as a profile list. load_profiles answers [] for each of them.
  const std::string contents[] = {
      "{}",
      R"([{"id":"a","username":"u"}])",                        // one element lacks `label`
      R"([{"id":"a","label":"L","username":"u","id":"b"}])",   // a repeated key
      R"([{"id":"a","label":"L","username":"u"}] trailing)",
      "\xEF\xBB\xBF[]",  // a byte-order mark
      "[\"caf\xC3\"]",   // not UTF-8
      "not json",
      "",
  };
  for (const auto& content : contents) {
    ASSERT_TRUE(replace_file_durably(profiles_file(), content));
    EXPECT_EQ(call("load_profiles"), "[]") << content;
    for (const char* change : {R"({"profile":{"id":"a","label":"L","username":"u"},"password":"pw"})"}) {
      // Each save is refused with this prefix, and the password sent with it is not stored either.
      const std::string answer = call("save_profile", change);
      EXPECT_TRUE(answer.starts_with("error: the profiles file " + profiles_file().string() +
                                     " cannot be read as a list of profiles, so it was left as it is: "))
          << answer;
    }
    EXPECT_TRUE(call("delete_profile", R"({"id":"a"})").starts_with("error: the profiles file ")) << content;
    // Neither save nor delete changed a byte of the file.
    EXPECT_EQ(file_text(), content);
    EXPECT_EQ(store_->size(), 0u) << content;
  }

  // A folder in the file's place cannot be read either.
  std::filesystem::remove(profiles_file());
  // A directory at the file's path also reads as an empty list, and a save refuses with the
  // operating system's error.
  std::filesystem::create_directories(profiles_file());
  EXPECT_EQ(call("load_profiles"), "[]");
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"a","label":"L","username":"u"}})"),
            "error: the profiles file " + profiles_file().string() +
                " cannot be read as a list of profiles, so it was left as it is: Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(profiles_file()));
}

TEST_F(ProfilesTest, ExtraKeysAreSkippedOnReadingAndGoneAfterTheNextSave) {
  ASSERT_TRUE(replace_file_durably(profiles_file(),
                                    R"([{"id":"a","label":"L","username":"u","colour":"red","script":null}])"));
  // The unknown colour key is skipped on reading.
  EXPECT_EQ(call("load_profiles"),
            R"([{"id":"a","label":"L","username":"u","script":null,"args":null,"hasPassword":false}])");
  // Even a delete that matches nothing rewrites the file, dropping keys it does not know.
  EXPECT_EQ(call("delete_profile", R"({"id":"zzz"})"), "null");
  EXPECT_EQ(file_text().find("colour"), std::string::npos);
  EXPECT_EQ(read_profiles(profiles_file()).size(), 1u);
}

TEST_F(ProfilesTest, AFailedWriteLeavesTheStoreAlone) {
  // The gone folder does not exist, so every write of the profiles file fails.
  state_.paths.set(AppPaths{dir_ / "gone" / "launcher.json", dir_ / "gone" / "profiles.json"});
  const std::string failed =
      "error: " + (dir_ / "gone" / "profiles.json").string() + ": No such file or directory (os error 2)";
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"a","label":"L","username":"u"},"password":"pw"})"), failed);
  // The save failed before the store was touched, so the password was not kept.
  EXPECT_EQ(store_->size(), 0u);
  ASSERT_TRUE(store_->set_password(*store_->entry(service, "a"), "pw"));
  EXPECT_EQ(call("delete_profile", R"({"id":"a"})"), failed);
  // The delete failed on the file, so the password stored for a survives.
  EXPECT_EQ(store_->size(), 1u);
}

TEST_F(ProfilesTest, BeforeSetupAndBadArguments) {
  // Without paths, load_profiles answers an empty list, while save and delete fail without
  // touching the store.
  state_.paths.set(std::nullopt);
  EXPECT_EQ(call("load_profiles"), "[]");
  EXPECT_EQ(call("save_profile", R"({"profile":{"id":"a","label":"L","username":"u"},"password":"pw"})"),
            "error: app paths not ready");
  EXPECT_EQ(call("delete_profile", R"({"id":"a"})"), "error: app paths not ready");
  EXPECT_EQ(store_->size(), 0u);

  const std::string save = "error: invalid args `profile` for command `save_profile`: ";
  struct Case {
    std::string command, args, answer;
  };
  // Each message names the argument that failed. Problems inside the profile, such as a missing
  // label or a wrong field type, are reported under profile.
  const Case cases[] = {
      {"save_profile", R"({"password":"pw"})", save + "command save_profile missing required key profile"},
      {"save_profile", R"({"profile":{"id":"a","username":"u"}})", save + "missing field `label`"},
      {"save_profile", R"({"profile":"a"})", save + "invalid type: string \"a\", expected struct Profile"},
      {"save_profile", R"({"profile":{"id":1,"label":"L","username":"u"}})",
       save + "invalid type: integer `1`, expected a string"},
      {"save_profile", R"({"profile":{"id":"a","label":"L","username":"u"},"password":5})",
       "error: invalid args `password` for command `save_profile`: invalid type: integer `5`, expected a string"},
      {"delete_profile", R"({"id":null})",
       "error: invalid args `id` for command `delete_profile`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.args;
}

}  // namespace
}  // namespace vessmark

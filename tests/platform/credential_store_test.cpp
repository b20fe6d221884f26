/*
 * Tests a credential store kept in memory that gives the same error texts as the platform store.
 * `entry` checks the service and account and returns a handle. `set_password` checks the password,
 * and a password it refuses stores nothing. `get_password` and `delete_credential` look up the
 * service and account pair. `fail_with` makes every operation return its text until it is given
 * nothing again.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include "platform/memory_credential_store.hpp"

namespace vessmark {
namespace {

// Builds inputs of an exact byte length: repeat("\xE2\x82\xAC", 171) gives 3 × 171 = 513 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The cases below show the password check refuses at 1,281 UTF-16 units and accepts 1,280,
// whatever the text of this message says.
constexpr const char* account_too_long = "Attribute 'user' is longer than platform limit of 513 chars";
constexpr const char* password_too_long =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

// The limit is on bytes, not characters: 172 euro signs are 516 bytes and are refused. A NUL, a
// truncated sequence or a lone surrogate is refused whatever the length, and an empty account is
// accepted.
TEST(CredentialEntry, AccountLimitCountsUtf8BytesAndRefusesWhatWouldReachAnotherEntry) {
  struct Case {
    std::string account;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {repeat("a", 513), ""},
      {repeat("a", 514), account_too_long},
      {repeat("\xE2\x82\xAC", 171), ""},                       // 513 bytes of the euro sign
      {repeat("\xE2\x82\xAC", 172), account_too_long},         // 516 bytes, only 172 characters
      {std::string("alice\0bob", 9), "Attribute user is invalid: it contains a NUL character"},
      {"caf\xC3", "Attribute user is invalid: it is not UTF-8 text"},
      {"\xED\xA0\x80", "Attribute user is invalid: it is not UTF-8 text"},  // a lone surrogate
      {"", ""},
  };
  // One store serves every case, because making an entry stores nothing (the next test sees size 0
  // after `entry`).
  MemoryCredentialStore store;
  for (const auto& c : cases) {
    auto entry = store.entry("net.vessmark.launcher", c.account);
    if (c.error.empty()) {
      // The byte count is printed so that a failing case can be told apart.
      EXPECT_TRUE(entry) << c.account.size();
    } else {
      ASSERT_FALSE(entry) << c.account.size();
      EXPECT_EQ(entry.error(), c.error);
    }
  }
  // The explicit length 5 keeps the embedded NUL; built from a plain C string, the text would end
  // at it.
  EXPECT_EQ(store.entry(std::string("svc\0x", 5), "a").error(),
            "Attribute service is invalid: it contains a NUL character");
}

TEST(CredentialEntry, PasswordLimitCountsUtf16UnitsAndFailedSetStoresNothing) {
  struct Case {
    std::string password;
    std::string error;
  };
  // 640 emoji at two units each make exactly 1,280 units, so one more "p" goes over the limit.
  const Case cases[] = {
      {repeat("p", 1280), ""},
      {repeat("p", 1281), password_too_long},
      {repeat("\xE2\x82\xAC", 1280), ""},                 // 3,840 UTF-8 bytes but 1,280 units
      {repeat("\xF0\x9F\x98\x80", 640), ""},              // 640 emoji, two units each
      {repeat("\xF0\x9F\x98\x80", 640) + "p", password_too_long},
      {"\xC0\xAF", "Data is not UTF-8 encoded"},          // an overlong "/"
      {"\xF4\x90\x80\x80", "Data is not UTF-8 encoded"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    // A fresh store for each case lets `size()` show that a refused set left nothing behind.
    MemoryCredentialStore store;
    auto entry = store.entry("net.vessmark.launcher", "profile-1");
    ASSERT_TRUE(entry);
    auto stored = store.set_password(*entry, c.password);
    if (c.error.empty()) {
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(store.get_password(*entry).value(), c.password);
    } else {
      ASSERT_FALSE(stored) << c.password.size();
      EXPECT_EQ(stored.error(), c.error);
      EXPECT_EQ(store.size(), 0u);
    }
  }
}

// Checks that a set replaces the earlier password, that the same account under another service is
// kept apart, and that a second delete reports the entry as missing.
TEST(MemoryCredentialStore, SetsReplacesReadsAndDeletesPerServiceAndAccount) {
  MemoryCredentialStore store;
  const auto entry = store.entry("net.vessmark.launcher", "main").value();
  const auto other_service = store.entry("other.service", "main").value();

  EXPECT_EQ(store.get_password(entry).error(), "No matching entry found in secure storage");
  ASSERT_TRUE(store.set_password(entry, "first"));
  ASSERT_TRUE(store.set_password(entry, "second"));
  ASSERT_TRUE(store.set_password(other_service, "elsewhere"));
  // An entry made later for the same pair reaches the same password.
  EXPECT_EQ(store.get_password(store.entry("net.vessmark.launcher", "main").value()).value(), "second");
  EXPECT_EQ(store.get_password(other_service).value(), "elsewhere");

  ASSERT_TRUE(store.delete_credential(entry));
  EXPECT_EQ(store.get_password(entry).error(), "No matching entry found in secure storage");
  EXPECT_EQ(store.delete_credential(entry).error(), "No matching entry found in secure storage");
  EXPECT_EQ(store.get_password(other_service).value(), "elsewhere");
}

TEST(MemoryCredentialStore, AnUnreachableStoreFailsEveryOperationWithItsText) {
  MemoryCredentialStore store;
  const auto entry = store.entry("net.vessmark.launcher", "main").value();
  ASSERT_TRUE(store.set_password(entry, "kept"));
  // While the store fails, the password stored before stays intact and is readable again once
  // `fail_with(std::nullopt)` clears the failure.
  store.fail_with(credential_no_access_text("no session bus"));
  EXPECT_EQ(store.set_password(entry, "x").error(), "Couldn't access platform secure storage: no session bus");
  EXPECT_EQ(store.get_password(entry).error(), "Couldn't access platform secure storage: no session bus");
  EXPECT_EQ(store.delete_credential(entry).error(), "Couldn't access platform secure storage: no session bus");
  store.fail_with(std::nullopt);
  EXPECT_EQ(store.get_password(entry).value(), "kept");
  EXPECT_EQ(credential_failure_text("boom"), "Platform secure storage failure: boom");
}

}  // namespace
}  // namespace vessmark

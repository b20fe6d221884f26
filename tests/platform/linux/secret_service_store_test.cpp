// Runs only inside tests/fixtures/secret_service_session.sh, which provides a private session bus with
// an unlocked keyring in a temporary HOME; elsewhere these cases skip, so a developer's own keyring
// is never touched and no unlock prompt can appear.
#include "platform/linux/secret_service_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vessmark {
namespace {

// Gives each case a default store and one service name, so the cases differ only in the account
// they pass to entry.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("VESSMARK_SECRET_SERVICE_TEST");
    // Only the exact value 1 runs these cases; the other values the script sets, unreachable and
    // silent, select the tests further down.
    if (flag == nullptr || std::string_view(flag) != "1") GTEST_SKIP() << "needs the Secret Service script";
  }
  SecretServiceStore store;
  const std::string service = "net.vessmark.launcher";
};

TEST_F(SecretServiceStoreTest, SetsReplacesReadsAndDeletes) {
  // Building an entry only names a service and account pair and writes nothing, as the not-found
  // check after a refused write shows.
  const auto entry = store.entry(service, "profile-1").value();
  const auto neighbour = store.entry(service, "profile-2").value();
  // The neighbour is stored first so that deleting profile-1 below can be shown to leave another
  // account under the same service untouched.
  ASSERT_TRUE(store.set_password(neighbour, "neighbour"));

  auto stored = store.set_password(entry, "first");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(store.get_password(entry).value(), "first");
  // Writing to an existing entry must replace its password, not add a second one; the escaped high
  // bytes check that non-ASCII text comes back unchanged.
  ASSERT_TRUE(store.set_password(entry, "second \xE2\x82\xAC"));
  // A new store object and a new entry for the same pair reach the same password.
  SecretServiceStore again;
  // The password is therefore kept in the keyring and not in the first store object's memory.
  EXPECT_EQ(again.get_password(again.entry(service, "profile-1").value()).value(), "second \xE2\x82\xAC");

  auto deleted = store.delete_credential(entry);
  ASSERT_TRUE(deleted) << deleted.error();
  // After a delete, both reading and deleting again fail with the same not-found text instead of
  // succeeding quietly.
  EXPECT_EQ(store.get_password(entry).error(), "No matching entry found in secure storage");
  EXPECT_EQ(store.delete_credential(entry).error(), "No matching entry found in secure storage");
  EXPECT_EQ(store.get_password(neighbour).value(), "neighbour");
  // Removes the neighbour too, so this case leaves nothing in the keyring.
  ASSERT_TRUE(store.delete_credential(neighbour));
}

TEST_F(SecretServiceStoreTest, KeepsEveryByteOfThePassword) {
  const auto entry = store.entry(service, "binary").value();
  const std::string password("before\0after", 12);  // a C-string store would cut it at the NUL
  ASSERT_TRUE(store.set_password(entry, password));
  EXPECT_EQ(store.get_password(entry).value(), password);
  // 1280 one-byte characters encode to 2560 UTF-16 units, exactly the limit; the refusal case
  // below adds one character.
  const std::string longest(1280, 'p');
  ASSERT_TRUE(store.set_password(entry, longest));
  EXPECT_EQ(store.get_password(entry).value(), longest);
  ASSERT_TRUE(store.delete_credential(entry));
}

TEST_F(SecretServiceStoreTest, TooLongValuesAreRefusedAndNothingIsStored) {
  EXPECT_EQ(store.entry(service, std::string(514, 'a')).error(),
            "Attribute 'user' is longer than platform limit of 513 chars");
  const auto entry = store.entry(service, "long-password").value();
  // 1281 characters make 2562 UTF-16 units, two over the 2560 limit.
  EXPECT_EQ(store.set_password(entry, std::string(1281, 'p')).error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // The refused write left nothing behind, not even a shortened value.
  EXPECT_EQ(store.get_password(entry).error(), "No matching entry found in secure storage");
}

}  // namespace
}  // namespace vessmark

namespace vessmark {
namespace {

// Run by the same script with a session bus address that leads nowhere.
TEST(SecretServiceUnreachable, EveryOperationSaysTheStoreCannotBeReached) {
  const char* flag = std::getenv("VESSMARK_SECRET_SERVICE_TEST");
  if (flag == nullptr || std::string_view(flag) != "unreachable") GTEST_SKIP() << "needs the Secret Service script";
  SecretServiceStore store;
  const auto entry = store.entry("net.vessmark.launcher", "profile-1").value();
  // Only this prefix is fixed; the rest of each message is not checked, just printed when a check
  // fails.
  const std::string prefix = "Couldn't access platform secure storage: ";
  auto stored = store.set_password(entry, "pw");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with(prefix)) << stored.error();
  auto read = store.get_password(entry);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with(prefix)) << read.error();
  auto deleted = store.delete_credential(entry);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with(prefix)) << deleted.error();
}

}  // namespace
}  // namespace vessmark

namespace vessmark {
namespace {

using namespace std::chrono_literals;

// Owns the Secret Service's name on the session bus from a connection of its own and drops every
// call it receives unanswered, like a service that has hung.
class SilentSecretService {
 public:
  // Makes a connection of its own from the session bus address, so that calls sent to the Secret
  // Service name arrive here as incoming messages and pass through the filter.
  SilentSecretService() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) throw std::runtime_error(error->message);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) throw std::runtime_error(error->message);
    // Installed before the name is requested, so there is no moment when the name is owned and a
    // call could get an error reply instead of silence.
    g_dbus_connection_add_filter(connection_, drop_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) throw std::runtime_error(error->message);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // A reply of 1 means this connection became the primary owner; any other reply means another
    // service keeps the name and calls would not reach the filter.
    if (result != 1) throw std::runtime_error("the Secret Service name is taken");
  }
  // Closing the connection gives the name back on the bus; the unref then drops the connection
  // object itself.
  ~SilentSecretService() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

 private:
  // Returning nullptr drops the message, and the filter must then release the reference it was
  // handed, hence the unref; outgoing messages and incoming replies, such as the answer to
  // RequestName, pass through, or the constructor's own call would never return.
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* connection_ = nullptr;
};

TEST(SecretServiceSilent, EveryCallEndsAtTheTimeLimit) {
  const char* flag = std::getenv("VESSMARK_SECRET_SERVICE_TEST");
  if (flag == nullptr || std::string_view(flag) != "silent") GTEST_SKIP() << "needs the Secret Service script";
  // Built first, so the name is owned before the store sends anything.
  SilentSecretService silent;
  // The 300 ms limit is the one the expected message quotes; each of the three calls must end with
  // that text instead of waiting on the silent service.
  SecretServiceStore store(300ms);
  const auto entry = store.entry("net.vessmark.launcher", "profile-1").value();
  const std::string expected =
      "Couldn't access platform secure storage: the Secret Service did not answer within 300 ms";
  EXPECT_EQ(store.set_password(entry, "pw").error(), expected);
  EXPECT_EQ(store.get_password(entry).error(), expected);
  EXPECT_EQ(store.delete_credential(entry).error(), expected);
}

}  // namespace
}  // namespace vessmark

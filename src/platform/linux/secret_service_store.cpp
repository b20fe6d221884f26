#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vessmark {
namespace {

const SecretSchema& credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "net.vessmark.launcher.Credential";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return schema;
}

struct HashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct CancellableFree {
  void operator()(GCancellable* cancellable) const { g_object_unref(cancellable); }
};
struct ValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The attribute table borrows the entry's strings; it must not outlive the entry.
std::unique_ptr<GHashTable, HashTableFree> attributes_of(const CredentialEntry& entry) {
  std::unique_ptr<GHashTable, HashTableFree> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(entry.service().c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(entry.account().c_str()));
  return table;
}

// One call's time limit: cancels the call when the limit passes first. The call's own sync loop
// sees the cancellation and returns (dismissing a pending prompt).
class CallLimit {
 public:
  explicit CallLimit(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()),
        watchdog_([cancellable = cancellable_.get(), limit](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          if (!wake.wait_for(lock, stop, limit, [&] { return stop.stop_requested(); })) {
            g_cancellable_cancel(cancellable);
          }
        }),
        limit_(limit) {}

  GCancellable* cancellable() const { return cancellable_.get(); }

  // Failures to reach any Secret Service (no session bus, no service on it, no answer in time, a
  // locked collection the user did not unlock) get the access text; every other failure of the store
  // the generic one.
  std::string error_text(GError* raw) const {
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (g_cancellable_is_cancelled(cancellable_.get())) {
      return credential_no_access_text("the Secret Service did not answer within " +
                                       std::to_string(limit_.count()) + " ms");
    }
    const std::string message = error->message != nullptr ? error->message : "unknown error";
    const bool no_access =
        error->domain == G_IO_ERROR ||
        (error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_DISCONNECTED ||
          error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
          error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || error->code == G_DBUS_ERROR_SPAWN_FAILED)) ||
        (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    return no_access ? credential_no_access_text(message) : credential_failure_text(message);
  }

 private:
  std::unique_ptr<GCancellable, CancellableFree> cancellable_;
  std::jthread watchdog_;  // declared after the cancellable: joined before it is freed
  std::chrono::milliseconds limit_;
};

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

Status SecretServiceStore::store_password(const CredentialEntry& entry, std::string_view password) {
  const auto attributes = attributes_of(entry);
  const std::string label = entry.account() + "." + entry.service();
  // The binary form keeps the length, so no byte of the password is lost to a C-string cut.
  std::unique_ptr<SecretValue, ValueFree> value(
      secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
  const CallLimit limit(time_limit_);
  GError* error = nullptr;
  if (!secret_password_storev_binary_sync(&credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                          label.c_str(), value.get(), limit.cancellable(), &error)) {
    if (error == nullptr) return fail(credential_failure_text("the password was not stored"));
    return fail(limit.error_text(error));
  }
  return {};
}

Result<std::string> SecretServiceStore::load_password(const CredentialEntry& entry) {
  const auto attributes = attributes_of(entry);
  const CallLimit limit(time_limit_);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueFree> value(
      secret_password_lookupv_binary_sync(&credential_schema(), attributes.get(), limit.cancellable(), &error));
  if (error != nullptr) return fail(limit.error_text(error));
  if (!value) return fail(std::string(credential_no_entry_text));
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::string(data, length);
}

Status SecretServiceStore::remove_password(const CredentialEntry& entry) {
  const auto attributes = attributes_of(entry);
  const CallLimit limit(time_limit_);
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clearv_sync(&credential_schema(), attributes.get(), limit.cancellable(), &error);
  if (error != nullptr) return fail(limit.error_text(error));
  if (!removed) return fail(std::string(credential_no_entry_text));
  return {};
}

}  // namespace vessmark

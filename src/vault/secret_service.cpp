/*
 * Keeps one password item in the user's keyring through libsecret, with a time limit on the wait
 * for each operation. usable, lookup and store hand their blocking calls to run_with_limit, which
 * runs them on another thread and waits. Results travel through shared pointers that the thread
 * holds too, so a call that outlasts its limit still writes to live memory. A result may be read
 * only after run_with_limit answered true. lookup and store do not consult usable themselves; that
 * is left to their caller.
 */
#include "vault/secret_service.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/runtime.hpp"

namespace fw::vault {

namespace {

constexpr const char* kService = "com.marlowen.Fennowick";
constexpr const char* kAccount = "app-encryption-key";
constexpr const char* kLabel = "Fennowick application key";

// With SECRET_SCHEMA_NONE libsecret matches the schema's name as well as both attributes, so a
// change to the name, kService or kAccount leaves an item stored earlier unfound.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.marlowen.Fennowick.AppKey",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Only a bus that already exists: GLib would otherwise try to launch one.
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A runtime folder that is not an absolute path is ignored, as the check would otherwise depend
  // on the working directory.
  if (!runtime || *runtime != '/') return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. Null is
// allowed and gives the fallback.
std::string take_message(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// Runs `work` on a thread of its own with a cancellable that is cancelled
// when the limit passes; answers false when the work did not finish in
// time (it is then left to end on its own, which cancellation hastens).
bool run_with_limit(std::chrono::milliseconds limit, std::function<void(GCancellable*)> work) {
  // Owned by the waiting caller and the thread together, so the mutex and the cancellable last
  // until the later of the two lets go.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  const Status started = runtime::start_detached([shared, work = std::move(work)] {
    work(shared->cancellable);
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->cv.notify_all();
  });
  // A thread that could not start counts as unfinished, so callers report it like a passed limit.
  if (!started) return false;
  std::unique_lock lock(shared->mutex);
  // The predicate also covers work that ended before this wait began, and wakes without cause.
  if (shared->cv.wait_for(lock, limit, [&] { return shared->done; })) return true;
  g_cancellable_cancel(shared->cancellable);
  return false;
}

constexpr auto kProbeLimit = std::chrono::seconds(2);
// A lookup or store on a keyring that answered the probe; generous, because
// the keyring may have to write to disk, but never unbounded.
constexpr auto kCallLimit = std::chrono::seconds(10);

class SecretServiceStore : public SecretStore {
 public:
  bool usable() override {
    // Concurrent first callers wait for the same probe. Its answer stays for the life of the
    // store: a keyring unlocked later is not noticed.
    std::call_once(probed_, [this] { usable_ = probe(); });
    return usable_;
  }

  Result<std::optional<std::string>> lookup() override {
    // Starts as success without a value, which is what remains when libsecret returns null and no
    // error: there is no such item.
    auto outcome = std::make_shared<Result<std::optional<std::string>>>(std::optional<std::string>());
    bool finished = run_with_limit(kCallLimit, [outcome](GCancellable* cancellable) {
      GError* error = nullptr;
      gchar* secret = secret_password_lookup_sync(key_schema(), cancellable, &error, "service", kService, "account",
                                                  kAccount, nullptr);
      if (error) {
        *outcome = fail(take_message(error, "The keyring could not be read."));
      } else if (secret) {
        *outcome = std::optional<std::string>(std::string(secret));
        // This clears libsecret's buffer before freeing it, which g_free would not do.
        secret_password_free(secret);
      }
    });
    if (!finished) return fail("The keyring did not answer in time.");
    return *outcome;
  }

  Status store(const std::string& secret) override {
    auto outcome = std::make_shared<Status>();
    // The thread needs its own copy, since the caller's string may be gone once the limit has
    // passed.
    auto text = std::make_shared<std::string>(secret);
    bool finished = run_with_limit(kCallLimit, [outcome, text](GCancellable* cancellable) {
      GError* error = nullptr;
      gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, kLabel, text->c_str(),
                                               cancellable, &error, "service", kService, "account", kAccount, nullptr);
      if (!ok) *outcome = fail(take_message(error, "The keyring refused the item."));
    });
    if (!finished) return fail("The keyring did not answer in time.");
    return *outcome;
  }

 private:
  static bool probe() {
    if (!session_bus_named()) return false;
    auto unlocked = std::make_shared<bool>(false);
    bool finished = run_with_limit(kProbeLimit, [unlocked](GCancellable* cancellable) {
      GError* error = nullptr;
      SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
      if (!service) {
        if (error) g_error_free(error);
        return;
      }
      // Without a default collection this returns null and the flag stays false, so the keyring
      // counts as unusable.
      SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_NONE, cancellable, &error);
      if (collection) {
        *unlocked = !secret_collection_get_locked(collection);
        g_object_unref(collection);
      }
      if (error) g_error_free(error);
      g_object_unref(service);
    });
    // The order matters: after a passed limit the thread may still be writing the flag, so it is
    // read only when finished is true.
    return finished && *unlocked;
  }

  std::once_flag probed_;
  bool usable_ = false;
};

}  // namespace

std::shared_ptr<SecretStore> secret_service_store() {
  // One instance for the process, because the probe's answer lives in it.
  static auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace fw::vault

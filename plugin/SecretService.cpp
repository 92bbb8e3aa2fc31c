/*
 * Reads, stores and removes the account secret through libsecret's blocking password calls, all
 * keyed by one schema and the attribute account = "default". Each call is wrapped in bounded: it
 * runs on the calling thread while a watchdog thread cancels its GCancellable once the timeout
 * passes. Errors are freed by succeeded.
 */
#include "SecretService.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillorn::plugin {
namespace {

const SecretSchema* accountSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};  // the attribute after the last has no name: the end of the list
        s.name = "org.quillorn.Account";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

constexpr const char* kAccount = "default";

// Runs `call` with a cancellable that a watchdog cancels once `timeoutMs` have
// passed; libsecret then ends the call with a "cancelled" error.
template <typename Call>
auto bounded(int timeoutMs, Call call) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    // The predicate makes the watchdog return without cancelling when done was set before the wait
    // began or before the timeout, and it ignores spurious wakeups.
    std::thread watchdog([&] {
        std::unique_lock held(lock);
        if (!finished.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return done; }))
            g_cancellable_cancel(cancellable);
    });
    auto result = call(cancellable);
    {
        // done is set under the lock so the watchdog's predicate sees it.
        const std::lock_guard held(lock);
        done = true;
    }
    finished.notify_one();
    // The watchdog must finish before the cancellable is released, since it may still be
    // cancelling it.
    watchdog.join();
    g_object_unref(cancellable);
    return result;
}

// True when there was no error; frees the error.
bool succeeded(GError* error) {
    if (error == nullptr)
        return true;
    g_error_free(error);
    return false;
}

} // namespace

std::optional<std::string> SecretServiceStore::load() {
    GError* error = nullptr;
    gchar* secret = bounded(timeoutMs_, [&](GCancellable* cancellable) {
        return secret_password_lookup_sync(accountSchema(), cancellable, &error, "account", kAccount, nullptr);
    });
    std::optional<std::string> value;
    // No item gives null without an error, so the result is empty; a secret that comes with an
    // error is dropped but still freed.
    if (secret != nullptr) {
        if (error == nullptr)
            value = std::string(secret);
        secret_password_free(secret);
    }
    succeeded(error);
    return value;
}

bool SecretServiceStore::save(const std::string& secret) {
    GError* error = nullptr;
    const gboolean stored = bounded(timeoutMs_, [&](GCancellable* cancellable) {
        return secret_password_store_sync(accountSchema(), SECRET_COLLECTION_DEFAULT, "Quillorn account",
                                          secret.c_str(), cancellable, &error, "account", kAccount, nullptr);
    });
    return succeeded(error) && stored;
}

bool SecretServiceStore::erase() {
    GError* error = nullptr;
    // Only an error counts as a failure; the call's returned flag is ignored.
    bounded(timeoutMs_, [&](GCancellable* cancellable) {
        return secret_password_clear_sync(accountSchema(), cancellable, &error, "account", kAccount, nullptr);
    });
    return succeeded(error);
}

} // namespace quillorn::plugin

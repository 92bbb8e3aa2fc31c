// The user's account for the program's online service, kept on this machine so
// every new editor, in either deliverable, can hand it back to the page: the
// access key and the handle (display name). Sign-in itself happens in the page;
// nothing in the native program depends on the account.
//
// Key and handle are one secret of the desktop's Secret Service (GNOME Keyring,
// KWallet), shared by both deliverables; there is no plain-text fallback. An
// "account.json" left in the program's settings folder by an earlier installation
// is moved into the store once.
//
// All calls come from the message thread (never the audio thread): a store call
// can block, up to about two seconds, when the keyring is locked or its provider
// hangs.
#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillorn::plugin::account {

// The service's fixed key prefix: three lower-case letters and an underscore.
inline constexpr std::string_view kKeyPrefix = "qlk_";
inline constexpr size_t kMinKeyBytes = 24;
inline constexpr size_t kMaxKeyBytes = 68;
inline constexpr size_t kMaxHandleBytes = 40;

// A key is valid when it has 24 to 68 bytes, begins with kKeyPrefix and holds
// only ASCII letters, digits, "_" and "-".
bool validKey(std::string_view key);

// The handle cut to its first kMaxHandleBytes bytes, shortened further to the
// start of a character that the cut would split, so it stays valid UTF-8.
std::string cutHandle(const std::string& handle);

// The stored account as {"key", "handle"}, or {} when there is none, its key is
// no longer valid, or the store cannot be read. Moves a legacy account file into
// the store first (see legacyFile).
nlohmann::json read();

// Stores a valid key and its handle (cut), replacing the stored account. False
// for an invalid key (nothing changes) or when the store failed (the previous
// account stays).
bool write(const std::string& key, const std::string& handle);

// Forgets the stored account, and a legacy account file still present. False
// when the store could not delete it (the account may still be stored).
bool clear();

// The name the page shows for this machine: "Quillorn on " and the platform,
// followed in a plug-in host by " (" + the host's description + ")" unless that is
// empty or "Unknown".
juce::String deviceName(bool standalone);
juce::String deviceName(bool standalone, const juce::String& hostDescription);

// The legacy account file: account.json (compact {"key", "handle"}) in the
// program's folder of the user's settings folder (~/.config/Quillorn). While it
// exists, read moves it into the store: it is deleted, with a leftover
// "account.json.tmp", once its account is stored or when its content is unusable;
// when storing fails it stays, to be tried again by the next read.
juce::File legacyFile();

// Where the secret lives. The program uses the Secret Service; tests put an
// in-memory store in its place.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored secret; nothing when there is none or it cannot be read.
    virtual std::optional<std::string> load() = 0;
    // Replaces the stored secret; false when that failed.
    virtual bool save(const std::string& secret) = 0;
    // Deletes the secret (a missing one is no error); false when that failed.
    virtual bool erase() = 0;
};

// Makes `store` the one account uses (nullptr: the Secret Service again) and
// returns the previous one (nullptr for the Secret Service).
SecretStore* useStore(SecretStore* store);

} // namespace quillorn::plugin::account

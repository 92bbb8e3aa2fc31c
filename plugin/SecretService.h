// The account's secret in the desktop's Secret Service (GNOME Keyring, KWallet),
// through libsecret over D-Bus: one item with the schema "org.quillorn.Account"
// and the attribute account = "default", in the default collection.
//
// Every call is bounded: it is cancelled after `timeoutMs` (a locked keyring
// waiting for a prompt, a provider that does not answer), and then counts as a
// failure. Without a session bus or a provider, calls fail at once.
#pragma once

#include "AccountStore.h"

namespace quillorn::plugin {

class SecretServiceStore final : public account::SecretStore {
public:
    static constexpr int kDefaultTimeoutMs = 2000;

    explicit SecretServiceStore(int timeoutMs = kDefaultTimeoutMs) : timeoutMs_(timeoutMs) {}

    std::optional<std::string> load() override;
    bool save(const std::string& secret) override;
    bool erase() override;

private:
    int timeoutMs_;
};

} // namespace quillorn::plugin

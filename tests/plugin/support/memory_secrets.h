// The account's secret kept in memory instead of the Secret Service, with
// failures on demand.
#pragma once

#include "AccountStore.h"

#include <optional>
#include <string>

namespace quillorn::test {

struct MemorySecrets final : plugin::account::SecretStore {
    std::optional<std::string> secret;
    bool failLoad = false, failSave = false, failErase = false;
    int saves = 0;

    std::optional<std::string> load() override { return failLoad ? std::nullopt : secret; }
    bool save(const std::string& s) override {
        ++saves;
        if (failSave) return false;
        secret = s;
        return true;
    }
    bool erase() override {
        if (failErase) return false;
        secret.reset();
        return true;
    }
};

} // namespace quillorn::test

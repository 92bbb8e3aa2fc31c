#include "AccountStore.h"

#include "SecretService.h"
#include "regular_file.h"

#include "quillorn/patch.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillorn::plugin::account {
namespace {

using json = nlohmann::json;

// An account file is a few dozen bytes; anything much larger is not one.
constexpr int64_t kMaxLegacyBytes = 64 * 1024;

SecretStore* replacement = nullptr;

SecretStore& store() {
    static SecretServiceStore secretService;
    return replacement != nullptr ? *replacement : static_cast<SecretStore&>(secretService);
}

// Key and handle travel as one secret: compact JSON {"handle", "key"}.
std::string packed(const std::string& key, const std::string& handle) {
    return json{{"key", key}, {"handle", handle}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct Account {
    std::string key;
    std::string handle;
};

// Outside text through the one reader of outside JSON; null when it refuses it.
json parsed(std::string_view text) {
    json value;
    std::string error;
    return quillorn::patch::parseJson(text, value, error) ? value : json();
}

// An account object as stored or as the legacy file holds it: "key" a valid key,
// "handle" text or missing. Anything else is unusable.
std::optional<Account> usableAccount(const json& value) {
    if (!value.is_object())
        return std::nullopt;
    const auto key = value.find("key");
    if (key == value.end() || !key->is_string() || !validKey(key->get_ref<const std::string&>()))
        return std::nullopt;
    std::string handle;
    if (const auto h = value.find("handle"); h != value.end()) {
        if (!h->is_string())
            return std::nullopt;
        handle = cutHandle(h->get_ref<const std::string&>());
    }
    return Account{key->get<std::string>(), handle};
}

void deleteLegacyFiles() {
    const auto legacy = legacyFile();
    legacy.deleteFile();
    legacy.getSiblingFile(legacy.getFileName() + ".tmp").deleteFile();
}

// A FIFO or a device under that name would hang the reader: only a regular file
// is read.
std::optional<Account> legacyAccount(const juce::File& legacy) {
    const auto text = files::readRegularFile(legacy.getFullPathName().toStdString(), kMaxLegacyBytes);
    if (!text)
        return std::nullopt;
    return usableAccount(parsed(*text));
}

// Moves a legacy account file into the store. The file goes once its account is
// stored, or when it holds no usable account; when storing fails it stays, so
// the account is not lost, and the next read tries again.
void migrateLegacyFile() {
    const auto legacy = legacyFile();
    if (!legacy.existsAsFile())
        return;
    const auto account = legacyAccount(legacy);
    if (account && !store().save(packed(account->key, account->handle)))
        return;
    deleteLegacyFiles();
}

const char* platformName() {
#if JUCE_LINUX
    return "Linux";
#elif JUCE_MAC
    return "Mac";
#elif JUCE_WINDOWS
    return "Windows";
#else
    return "this computer";
#endif
}

} // namespace

bool validKey(std::string_view key) {
    if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes || !key.starts_with(kKeyPrefix))
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string cutHandle(const std::string& handle) {
    if (handle.size() <= kMaxHandleBytes)
        return handle;
    // handle[n] is the first byte dropped; while it continues a character, that
    // character began before the cut and goes too.
    size_t n = kMaxHandleBytes;
    while (n > 0 && (static_cast<unsigned char>(handle[n]) & 0xC0) == 0x80)
        --n;
    return handle.substr(0, n);
}

json read() {
    migrateLegacyFile();
    const auto secret = store().load();
    if (!secret)
        return json::object();
    const auto account = usableAccount(parsed(*secret));
    if (!account)
        return json::object();
    return {{"key", account->key}, {"handle", account->handle}};
}

bool write(const std::string& key, const std::string& handle) {
    if (!validKey(key) || !store().save(packed(key, cutHandle(handle))))
        return false;
    // This sign-in is newer than anything a legacy file still waiting to be moved
    // could hold.
    deleteLegacyFiles();
    return true;
}

bool clear() {
    const bool erased = store().erase();
    deleteLegacyFiles();
    return erased;
}

juce::String deviceName(bool standalone) {
    return deviceName(standalone, standalone ? juce::String() : juce::PluginHostType().getHostDescription());
}

juce::String deviceName(bool standalone, const juce::String& hostDescription) {
    juce::String name = juce::String("Quillorn on ") + platformName();
    if (!standalone && hostDescription.isNotEmpty() && hostDescription != "Unknown")
        name << " (" << hostDescription << ")";
    return name;
}

juce::File legacyFile() {
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Quillorn")
        .getChildFile("account.json");
}

SecretStore* useStore(SecretStore* replacementStore) {
    return std::exchange(replacement, replacementStore);
}

} // namespace quillorn::plugin::account

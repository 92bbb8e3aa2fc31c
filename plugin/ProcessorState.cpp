// Saved state and the stage blocks' inner patches ("macros").
//
// The saved state is the patch document as compact JSON text (keys in ascending
// byte order, UTF-8 unescaped) with one more member that no patch file has:
//   "plugin": {"flisk": [the eight Flisk values, 0..1], "powerMode": 2 when world
//              power follows the host transport, else 1, "unsaved": true while the
//              patch holds changes not saved to the library (absent otherwise)}
// A host may ask for it on any thread; the document is copied under patchDocLock.
// Restoring runs on the message thread and rebuilds the world.
#include "PluginProcessor.h"

#include "MessageThreadScope.h"
#include "OutsideJson.h"
#include "PatchFiles.h"

#include "quillorn/patch.h"

#include <algorithm>
#include <string_view>

namespace quillorn::plugin {
namespace {

using json = nlohmann::json;

// The sample parameters of an inner block that the program chose itself and that
// the page's copy of "macros" does not override.
constexpr const char* kOwned[] = {"track", "trackName", "user", "permalink"};

// The first inner block of `stored` (the document's "macros") with that stage key
// and inner id, going through the stage's entries in order.
const json* storedTwin(const json& stored, std::string_view stageKey, std::string_view innerId) {
    if (!stored.is_array()) return nullptr;
    for (const json& entry : stored) {
        if (!entry.is_object() || !outside::textIs(entry, "block", stageKey)) continue;
        const json* blocks = outside::member(entry, "blocks");
        if (blocks == nullptr || !blocks->is_array()) continue;
        for (const json& block : *blocks)
            if (block.is_object() && outside::textIs(block, "id", innerId)) return &block;
    }
    return nullptr;
}

} // namespace

void QuillornProcessor::getStateInformation(juce::MemoryBlock& destination) {
    if (juce::MessageManager::existsAndIsCurrentThread()) flushFlisk();
    json state;
    {
        const std::lock_guard lock(patchDocLock);
        state = patchDoc;
    }
    if (!state.is_object()) state = json::object();
    json flisk = json::array();
    for (const FliskParameter* parameter : fliskParams) flisk.push_back(static_cast<double>(parameter->get()));
    state["plugin"] = json{{"flisk", std::move(flisk)}, {"powerMode", powerMode.load() == 2 ? 2 : 1}};
    if (unsavedChanges.load()) state["plugin"]["unsaved"] = true;
    const std::string text = state.dump(-1, ' ', false, json::error_handler_t::replace);
    destination.replaceAll(text.data(), text.size());
}

void QuillornProcessor::setStateInformation(const void* data, int size) {
    if (data == nullptr || size <= 0) return;
    json parsed;
    std::string error;
    if (!patch::parseJson(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)), parsed,
                          error))
        return; // not JSON: nothing changes
    std::vector<std::string> dropped;
    json clean = patchfiles::wellFormed(std::move(parsed), &dropped);
    if (!clean.is_object()) return;
    logDropped(dropped);

    const MessageThreadScope messageThread;
    json plugin;
    if (const auto it = clean.find("plugin"); it != clean.end()) {
        plugin = std::move(*it);
        clean.erase(it);
    }
    // The host's own state: nothing for it to save again.
    editPatch([&](json& doc) { doc = std::move(clean); }, Change::Kept);

    if (plugin.is_object()) {
        if (const json* flisk = outside::member(plugin, "flisk"); flisk != nullptr && flisk->is_array()) {
            for (std::size_t i = 0; i < fliskParams.size() && i < flisk->size(); ++i)
                if (const auto value = outside::numberAs<double>((*flisk)[i]))
                    fliskParams[i]->setValueNotifyingHost(static_cast<float>(std::clamp(*value, 0.0, 1.0)));
        }
        const int mode = outside::numberOr<int>(plugin, "powerMode", 1);
        powerMode.exchange(mode == 2 ? 2 : 1);
        if (mode == 2) powerResync.exchange(true);
    }
    // The restored patch is unsaved only when the state says so.
    const json* unsaved = plugin.is_object() ? outside::member(plugin, "unsaved") : nullptr;
    unsavedChanges.exchange(unsaved != nullptr && unsaved->is_boolean() && unsaved->get<bool>());

    // The forgotten samples stay alive until the rebuilt world has replaced the one
    // whose blocks still read them.
    decltype(loadedSamples) forgotten;
    forgotten.swap(loadedSamples);
    // The page starts its history anew with a restored state: nothing is undone
    // into the samples replaced before.
    decltype(replacedSamples) replaced;
    replaced.swap(replacedSamples);
    missingKeys.clear();
    loadErrors.clear();
    overBudget.clear();
    rebuildEngine();
    forgotten.clear();
    restoreSamples();
    reloadEditorPatch();
}

void QuillornProcessor::setMacros(const json& given) {
    // The page's copy passes the same rule as a stored document's "macros", and
    // loses the inner blocks the loader would refuse (an unknown type, an id
    // repeated within its stage): one of those would make the whole patch fail to
    // load from then on.
    std::vector<std::string> dropped;
    json checked = patchfiles::wellFormedMember("macros", given, &dropped);
    logDropped(dropped);
    const json* storedMacros = outside::member(patchDoc, "macros");
    json merged = mergeMacros(storedMacros != nullptr ? *storedMacros : json::array(), checked);
    editPatch([&](json& doc) {
        if (merged.is_null() || ((merged.is_array() || merged.is_object()) && merged.empty()))
            doc.erase("macros");
        else
            doc["macros"] = std::move(merged);
    });

    const auto searches = SampleLoader::newSearches();
    for (const auto& [key, block] : innerSamplers())
        // (A key whose load failed keeps its message until something new is asked.)
        if (loadedSamples.count(key) == 0 && missingKeys.count(key) == 0 && loadingKeys.count(key) == 0 &&
            loadErrors.count(key) == 0)
            restoreSample(key, *block, searches);
    attachSamples();
}

void QuillornProcessor::setUnsaved(bool unsaved) {
    if (unsavedChanges.exchange(unsaved) != unsaved) changed(Change::Edit);
}

void QuillornProcessor::changed(Change change) {
    sessionEdits.fetch_add(1, std::memory_order_relaxed);
    if (change == Change::Edit) ++hostEdits;
}

void QuillornProcessor::tellHostOfEdits(double nowMs) {
    if (hostEdits == hostEditsTold || nowMs - hostToldMs < kHostEditGapMs) return;
    hostEditsTold = hostEdits;
    hostToldMs = nowMs;
    // A VST3 host hears it as the component's dirty report (setDirty) and marks its
    // session modified; the standalone wrapper ignores it.
    updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
}

void QuillornProcessor::patchSaved(const juce::String& title) {
    editPatch([&](json& doc) {
        if (!doc.is_object()) doc = json::object();
        json& meta = doc["meta"];
        if (!meta.is_object()) meta = json::object();
        meta["title"] = title.toStdString();
    });
    unsavedChanges.exchange(false);
}

json mergeMacros(const json& stored, const json& given) {
    json result = given.is_array() ? given : json::array();
    for (json& entry : result) {
        if (!entry.is_object()) continue;
        const auto blocks = entry.find("blocks");
        if (blocks == entry.end() || !blocks->is_array()) continue;
        const json* block = outside::member(entry, "block");
        if (block != nullptr && !block->is_string()) continue; // only text names a stage
        const std::string stageKey = outside::textOr(entry, "block");

        for (json& element : *blocks) {
            if (!element.is_object()) continue;
            const json* id = outside::member(element, "id");
            if (id != nullptr && !id->is_string()) continue;
            const json* twin = storedTwin(stored, stageKey, outside::textOr(element, "id"));
            const json* twinParams = twin == nullptr ? nullptr : outside::member(*twin, "params");
            if (twinParams == nullptr || !twinParams->is_object()) continue;
            json& params = element["params"];
            if (!params.is_object()) params = json::object();
            for (const char* key : kOwned)
                if (const json* owned = outside::member(*twinParams, key)) params[key] = *owned;
        }
    }
    return result;
}

} // namespace quillorn::plugin

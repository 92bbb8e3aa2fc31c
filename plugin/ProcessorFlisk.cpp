// The eight Flisk host parameters: their slots from the patch's "automation",
// their names, how host values and learned MIDI controllers reach the engine and
// the document, and the MIDI learn.
//
// The "automation" list: [{"slot": 1..8, "block": main-world block key, "param":
// catalogue key, "cc": controller number (optional)}]. Entries that name no
// main-world block, a parameter the type lacks or one without a slider occupy no
// slot.
#include "PluginProcessor.h"

#include "OutsideJson.h"

namespace quillorn::plugin {
namespace {

using json = nlohmann::json;

const gen::BlockInfo& rowOf(gen::BlockType type) {
    return gen::kBlocks[static_cast<std::size_t>(type)];
}

// "roomSize" -> "Room Size": the first letter raised, a space before every later
// capital.
juce::String spacedKey(std::string_view key) {
    juce::String spaced;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (i == 0) {
            spaced += juce::String::charToString(juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(c)));
            continue;
        }
        if (c >= 'A' && c <= 'Z') spaced += " ";
        spaced += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(c)));
    }
    return spaced;
}

// "Reverb · Room Size": the type's version-1 class name (else its id after the
// first dot) and the parameter.
juce::String assignedName(gen::BlockType type, uint8_t param) {
    const gen::BlockInfo& row = rowOf(type);
    std::string_view typeName = row.v1Type;
    if (typeName.empty()) {
        const auto dot = row.id.find('.');
        typeName = dot == std::string_view::npos ? row.id : row.id.substr(dot + 1);
    }
    return juce::String(std::string(typeName)) + nameSeparator() + spacedKey(row.params[param].key);
}

// The block's "params" object, made one when it is missing or of another type.
json& paramsOf(json& block) {
    json& params = block["params"];
    if (!params.is_object()) params = json::object();
    return params;
}

} // namespace

void QuillornProcessor::rebuildFlisk() {
    std::map<std::string, uint32_t> idOfKey;
    for (const auto& [id, key] : blockKeys) idOfKey.emplace(key, id);

    std::array<FliskSlot, kFliskCount> slots{};
    const json* automation = outside::member(patchDoc, "automation");
    const json* blocks = outside::member(patchDoc, "blocks");
    if (automation != nullptr && automation->is_array()) {
        for (const json& entry : *automation) {
            const int slot = outside::numberOr<int>(entry, "slot", 0);
            const std::string key = outside::textOr(entry, "block");
            const auto id = idOfKey.find(key);
            if (slot < 1 || slot > kFliskCount || id == idOfKey.end()) continue;

            gen::BlockType type{};
            if (blocks != nullptr && blocks->is_array()) {
                for (const json& block : *blocks) {
                    if (!outside::textIs(block, "id", key)) continue;
                    if (const auto found = gen::findType(outside::textOr(block, "type"))) type = *found;
                    break;
                }
            }
            const std::string param = outside::textOr(entry, "param");
            const gen::BlockInfo& row = rowOf(type);
            for (uint8_t i = 0; i < row.paramCount; ++i) {
                if (row.params[i].key != param || row.params[i].transform == gen::Transform::None) continue;
                const int cc = outside::numberOr<int>(entry, "cc", -1);
                slots[static_cast<std::size_t>(slot - 1)] =
                    FliskSlot{true, id->second, type, i, -1.0f, cc >= 0 && cc <= 127 ? cc : -1};
                break;
            }
        }
    }

    // Every slot's last value goes back to none: the next audio block applies the
    // current host values at once.
    suspendProcessing(true);
    fliskSlots = slots;
    suspendProcessing(false);

    for (std::size_t i = 0; i < slots.size(); ++i)
        fliskParams[i]->setAssignedName(slots[i].active ? assignedName(slots[i].blockType, slots[i].param)
                                                        : juce::String());
    updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
}

void QuillornProcessor::setAutomation(int slot, uint32_t blockId, const std::string& param) {
    const auto key = blockKeys.find(blockId);
    if (key == blockKeys.end() || !patchDoc.is_object()) return;

    json kept = json::array();
    if (const json* automation = outside::member(patchDoc, "automation"); automation != nullptr && automation->is_array()) {
        for (const json& entry : *automation) {
            const bool sameSlot = outside::numberOr<int>(entry, "slot", 0) == slot;
            const bool sameTarget = outside::textIs(entry, "block", key->second) && outside::textIs(entry, "param", param);
            if (!sameSlot && !sameTarget) kept.push_back(entry);
        }
    }
    if (slot >= 1 && slot <= kFliskCount) kept.push_back(json{{"slot", slot}, {"block", key->second}, {"param", param}});
    editPatch([&](json& doc) { doc["automation"] = std::move(kept); });
    rebuildFlisk();
}

void QuillornProcessor::applyAutomation() {
    for (std::size_t i = 0; i < fliskSlots.size(); ++i)
        if (fliskSlots[i].active) applyFlisk(static_cast<int>(i), fliskParams[i]->get());
}

void QuillornProcessor::applyFlisk(int index, float value) {
    if (index < 0 || index >= kFliskCount || engine == nullptr) return;
    const auto i = static_cast<std::size_t>(index);
    FliskSlot& slot = fliskSlots[i];
    if (!slot.active || value == slot.last) return; // a NaN on either side counts as a change
    slot.last = value;
    double mapped = 0.0;
    if (!Engine::mapAutomation(slot.blockType, slot.param, value, mapped)) return;
    Command command;
    command.type = Command::Type::SetParam;
    command.id = slot.blockId;
    command.blockType = gen::BlockType{};
    command.param = slot.param;
    command.value = mapped;
    command.atSample = -1;
    applyNow(command);
    // The message thread may be reading the previous value: both sides use atomics,
    // and a value stored after the dirty flag was taken is flushed the next time.
    fliskMapped[i].store(mapped, std::memory_order_relaxed);
    fliskDirty[i].store(true, std::memory_order_release);
}

void QuillornProcessor::controllerChange(int cc, float value) {
    if (const int armed = learnArmSlot.exchange(0); armed > 0) {
        // The controller first: the message thread looks at the slot, then takes it.
        learnedCc.exchange(cc);
        learnedSlot.exchange(armed);
    }
    for (std::size_t i = 0; i < fliskSlots.size(); ++i) {
        if (!fliskSlots[i].active || fliskSlots[i].cc != cc) continue;
        applyFlisk(static_cast<int>(i), value);
        // The host parameter follows the controller, so the next applyAutomation sees
        // no change; the host hears of it from the message thread.
        fliskParams[i]->setValueQuietly(value);
        hostNotice[i].store(true, std::memory_order_release);
    }
}

void QuillornProcessor::flushFlisk() {
    for (std::size_t i = 0; i < fliskSlots.size(); ++i) {
        if (!fliskDirty[i].exchange(false, std::memory_order_acq_rel)) continue;
        // Only the fields the audio thread never writes are read here.
        const FliskSlot& slot = fliskSlots[i];
        if (!slot.active) continue;
        const double value = fliskMapped[i].load(std::memory_order_relaxed);
        const std::string name(rowOf(slot.blockType).params[slot.param].key);
        if (const auto key = blockKeys.find(slot.blockId); key != blockKeys.end())
            if (json* block = blockJson(key->second))
                editPatch([&](json&) { paramsOf(*block)[name] = value; }, Change::Kept); // the host's own value

        const auto update = std::find_if(paramUpdates.begin(), paramUpdates.end(), [&](const ParamUpdate& u) {
            return u.blockId == slot.blockId && u.param == name;
        });
        if (update != paramUpdates.end())
            update->value = value;
        else
            paramUpdates.push_back({slot.blockId, name, value});
    }
}

void QuillornProcessor::syncToggles(const Snapshot& snapshot) {
    if (snapshot.stage != 0) return;
    std::map<uint32_t, bool> now;
    const int count = std::clamp(snapshot.toggleCount, 0, Snapshot::kMaxToggles);
    for (int t = 0; t < count; ++t)
        now[snapshot.toggleIds[static_cast<std::size_t>(t)]] = snapshot.toggleOn[static_cast<std::size_t>(t)] != 0;

    for (const auto& toggle : now) {
        const uint32_t id = toggle.first;
        const bool on = toggle.second;
        const auto before = toggleStates.find(id);
        if (before == toggleStates.end() || before->second == on) continue;
        const auto key = blockKeys.find(id);
        if (key == blockKeys.end()) continue;
        json* block = blockJson(key->second);
        if (block == nullptr) continue;
        followWorld([&](json&) { paramsOf(*block)["logic"] = on; });
        const double value = on ? 1.0 : 0.0;
        const auto update = std::find_if(paramUpdates.begin(), paramUpdates.end(),
                                         [&](const ParamUpdate& u) { return u.blockId == id && u.param == "logic"; });
        if (update != paramUpdates.end())
            update->value = value;
        else
            paramUpdates.push_back({id, "logic", value});
    }
    toggleStates = std::move(now);
}

void QuillornProcessor::takeLearnedController() {
    const int slot = learnedSlot.exchange(0);
    const int cc = learnedCc.exchange(-1);
    if (slot < 1 || cc < 0) return;
    json* automation = patchDoc.is_object() && patchDoc.contains("automation") ? &patchDoc["automation"] : nullptr;
    if (automation == nullptr || !automation->is_array()) return;
    editPatch([&](json&) {
        for (json& entry : *automation)
            if (entry.is_object() && outside::numberOr<int>(entry, "slot", 0) == slot) entry["cc"] = cc;
    });
    rebuildFlisk();
    if (onLearn) onLearn(slot, cc);
}

void QuillornProcessor::timerCallback() {
    for (std::size_t i = 0; i < hostNotice.size(); ++i) {
        if (!hostNotice[i].exchange(false, std::memory_order_acq_rel)) continue;
        // Under the callback lock, so the audio thread cannot store a newer value
        // between reading the value and telling the host of it.
        const juce::ScopedLock lock(getCallbackLock());
        juce::AudioProcessorParameter& parameter = *fliskParams[i];
        parameter.setValueNotifyingHost(parameter.getValue());
    }
    if (learnedSlot.load() != 0) takeLearnedController();
    retryOverBudget();
    tellHostOfEdits(nowMs());
}

} // namespace quillorn::plugin

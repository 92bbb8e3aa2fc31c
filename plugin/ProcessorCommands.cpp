// The page's road into the running patch: its command objects, the few setters of
// its bridge events, opening and placing patches, and the block keys that name a
// block across the patch document and the engines.
//
// Block keys: a main-world block is named by its "id" in the document's "blocks";
// a block inside a stage world by the stage block's key, "/" and the inner block's
// "id" in the stage's "macros" entry. The stage part ends at the first "/".
//
// Message thread. Main-world AddBlock, RemoveBlock, MoveBlock and SetParam change
// the engine (through its queue) and the document together; every other command
// changes only the engine.
#include "PluginProcessor.h"

#include "OutsideJson.h"
#include "PatchFiles.h"

#include "quillorn/patch.h"

#include <algorithm>
#include <string_view>

namespace quillorn::plugin {
namespace {

using json = nlohmann::json;
using Type = Command::Type;

constexpr auto kComputerKeyboard = gen::BlockType::InputComputerKeyboard;

const gen::BlockInfo* rowOfTypeText(const json& block) {
    const auto type = gen::findType(outside::textOr(block, "type"));
    return type ? &gen::kBlocks[static_cast<std::size_t>(*type)] : nullptr;
}

// The first block object of `blocks` (an array) whose "id" is `key`.
template <typename Json>
Json* findById(Json& blocks, std::string_view key) {
    if (!blocks.is_array()) return nullptr;
    for (auto& block : blocks)
        if (outside::textIs(block, "id", key)) return &block;
    return nullptr;
}

// The block object a key names in a patch document: in "blocks", or for
// "<stage>/<inner>" in the "blocks" of the first "macros" entry of that stage that
// has it.
template <typename Json>
Json* findBlockIn(Json& document, const std::string& key) {
    if (!document.is_object()) return nullptr;
    const auto slash = key.find('/');
    if (slash == std::string::npos) {
        const auto blocks = document.find("blocks");
        return blocks == document.end() ? nullptr : findById(*blocks, key);
    }
    const std::string_view stageKey = std::string_view(key).substr(0, slash);
    const std::string_view innerKey = std::string_view(key).substr(slash + 1);
    const auto macros = document.find("macros");
    if (macros == document.end() || !macros->is_array()) return nullptr;
    for (auto& entry : *macros) {
        if (!entry.is_object() || outside::textOr(entry, "block") != stageKey) continue;
        const auto blocks = entry.find("blocks");
        if (blocks == entry.end()) continue;
        if (auto* found = findById(*blocks, innerKey)) return found;
    }
    return nullptr;
}

// One of the page's command objects, read without trusting it.
struct UiCommand {
    Command command;
    uint32_t stage = 0;
    std::string key; // AddBlock: the new block's key
};

// Every key is optional; a key that is present with a value of the wrong type, or a
// number that does not fit its field, makes the element unusable.
std::optional<UiCommand> readUiCommand(const json& element) {
    if (!element.is_object()) return std::nullopt;
    int type = 0;
    uint32_t id = 0;
    int blockType = 0;
    double x = 0.0;
    double y = 0.0;
    int param = 0;
    double value = 0.0;
    uint32_t stage = 0;
    std::string key;
    const bool usable = outside::readNumber(element, "type", type) && outside::readNumber(element, "id", id) &&
                        outside::readNumber(element, "blockType", blockType) && outside::readNumber(element, "x", x) &&
                        outside::readNumber(element, "y", y) && outside::readNumber(element, "param", param) &&
                        outside::readNumber(element, "value", value) && outside::readNumber(element, "stage", stage) &&
                        outside::readText(element, "key", key);
    if (!usable) return std::nullopt;

    UiCommand ui;
    // The kinds, types and parameter indices are the low bits of what was sent.
    ui.command.type = static_cast<Type>(static_cast<uint8_t>(type & 0xFF));
    ui.command.id = id;
    ui.command.blockType = static_cast<gen::BlockType>(static_cast<uint16_t>(blockType & 0xFFFF));
    ui.command.x = x;
    ui.command.y = y;
    ui.command.param = static_cast<uint8_t>(param & 0xFF);
    ui.command.value = value;
    ui.command.atSample = -1;
    ui.command.exceptBlockType = false;
    ui.stage = stage;
    ui.key = outside::member(element, "key") != nullptr ? key : "b" + std::to_string(id);
    return ui;
}

bool isPageKey(const Command& command) {
    return (command.type == Type::NoteOn || command.type == Type::NoteOff) && command.blockType == kComputerKeyboard &&
           command.param < 128;
}

} // namespace

void QuillornProcessor::applyUiCommands(const json& commands) {
    if (!commands.is_array()) return;
    for (const json& element : commands) {
        const auto ui = readUiCommand(element);
        if (!ui) continue;
        const Command& command = ui->command;
        // A block no engine takes (a type the catalogue does not have, or id 0) is never
        // queued, nor written into the document.
        if (command.type == Type::AddBlock &&
            (static_cast<std::size_t>(command.blockType) >= gen::kBlockTypeCount || command.id == 0))
            continue;

        auto trackPageKey = [&] {
            if (!isPageKey(command)) return;
            const uint64_t bit = uint64_t{1} << (command.param % 64);
            auto& word = heldPageKeys[command.param / 64];
            word = command.type == Type::NoteOn ? word | bit : word & ~bit;
        };

        if (ui->stage != 0) {
            if (engine == nullptr) continue;
            Engine* world = stageWorlds.world(*engine, ui->stage, childConfig(),
                                              [this](bool state) { suspendProcessing(state); });
            if (world == nullptr) continue;
            (void)world->push(command); // a full queue drops it
            auto& inner = stageWorlds.innerKeys[ui->stage];
            if (command.type == Type::AddBlock) inner[command.id] = ui->key;
            if (command.type == Type::RemoveBlock) inner.erase(command.id);
            trackPageKey();
            continue;
        }

        // World power follows the host transport in mode 2.
        if (command.type == Type::WorldPower && powerMode.load() == 2) continue;

        if (command.type == Type::AddBlock) {
            // A key or id already in use would make the document fail to load ("duplicate
            // block id") or mix two blocks up: such a block is refused whole. So is a
            // block beyond what a document keeps (the engine's slots): a restored state
            // would lose it.
            const json* blocks = outside::member(patchDoc, "blocks");
            const bool keyTaken = blocks != nullptr && findById(*blocks, ui->key) != nullptr;
            const bool full = blocks != nullptr && blocks->is_array() && blocks->size() >= patch::kMaxDocumentBlocks;
            if (keyTaken || full || blockKeys.count(command.id) != 0) continue;
        }

        if (engine != nullptr) (void)engine->push(command); // a full queue drops it

        switch (command.type) {
        case Type::AddBlock: {
            const std::string_view typeId = gen::kBlocks[static_cast<std::size_t>(command.blockType)].id;
            blockKeys[command.id] = ui->key;
            editPatch([&](json& doc) {
                json& blocks = doc["blocks"];
                if (!blocks.is_array()) blocks = json::array();
                blocks.push_back(json{{"id", ui->key}, {"type", typeId}, {"x", command.x}, {"y", command.y}});
            });
            startDefaultSound(ui->key, typeId);
            break;
        }
        case Type::RemoveBlock: {
            if (stageWorlds.find(command.id) != nullptr) {
                retireStage(command.id);
                uint32_t viewed = command.id;
                viewedStage.compare_exchange_strong(viewed, 0);
            }
            const auto key = blockKeys.find(command.id);
            if (key == blockKeys.end()) break;
            editPatch([&](json& doc) {
                json& blocks = doc["blocks"];
                if (!blocks.is_array()) return;
                for (auto it = blocks.begin(); it != blocks.end(); ++it) {
                    if (outside::textIs(*it, "id", key->second)) {
                        blocks.erase(it);
                        break;
                    }
                }
            });
            blockKeys.erase(key);
            // A slot must not keep driving the removed block's id, which a new block may
            // take; the "automation" entry stays in the document.
            rebuildFlisk();
            break;
        }
        case Type::MoveBlock:
            if (json* block = mainBlockJson(command.id))
                editPatch([&](json&) {
                    (*block)["x"] = command.x;
                    (*block)["y"] = command.y;
                });
            break;
        case Type::SetParam:
            if (json* block = mainBlockJson(command.id)) setParamInDocument(*block, command.param, command.value);
            break;
        case Type::NoteOn:
        case Type::NoteOff:
            trackPageKey();
            break;
        default:
            break;
        }
    }
}

json* QuillornProcessor::mainBlockJson(uint32_t id) {
    const auto key = blockKeys.find(id);
    if (key == blockKeys.end()) return nullptr;
    json* blocks = patchDoc.is_object() && patchDoc.contains("blocks") ? &patchDoc["blocks"] : nullptr;
    return blocks == nullptr ? nullptr : findById(*blocks, key->second);
}

void QuillornProcessor::setParamInDocument(json& block, uint8_t param, double value) {
    const gen::BlockInfo* row = rowOfTypeText(block);
    if (row == nullptr || param >= row->paramCount) return;
    const std::string key(row->params[param].key);

    // "target" names the modulated block and parameter by key: "<block>:<param>".
    auto target = [&](const json& params) -> std::string {
        const auto targetBlock = outside::numberOr<int64_t>(params, "targetBlock", 0);
        const auto targetParam = outside::numberOr<uint32_t>(params, "targetParam", 0);
        if (targetBlock < 0 || targetBlock > int64_t{UINT32_MAX}) return {};
        const auto targetKey = blockKeys.find(static_cast<uint32_t>(targetBlock));
        if (targetKey == blockKeys.end()) return {};
        const json* targetJson = findById(patchDoc["blocks"], targetKey->second);
        const gen::BlockInfo* targetRow = targetJson == nullptr ? nullptr : rowOfTypeText(*targetJson);
        if (targetRow == nullptr || targetParam >= targetRow->paramCount) return {};
        return targetKey->second + ":" + std::string(targetRow->params[targetParam].key);
    };

    editPatch([&](json&) {
        json& params = block["params"];
        if (!params.is_object()) params = json::object();
        params[key] = value;
        if (key == "targetBlock" || key == "targetParam") params["target"] = target(params);
    });
}

void QuillornProcessor::releasePageKeys() {
    for (int note = 0; note < 128; ++note) {
        if ((heldPageKeys[static_cast<std::size_t>(note / 64)] >> (note % 64) & 1) == 0 || engine == nullptr) continue;
        Command off;
        off.type = Type::NoteOff;
        off.id = 0;
        off.blockType = kComputerKeyboard;
        off.param = static_cast<uint8_t>(note);
        off.atSample = -1;
        (void)engine->push(off);
    }
    heldPageKeys = {};
}

void QuillornProcessor::setPowerMode(int mode) {
    powerMode.exchange(std::clamp(mode, 0, 2));
    if (mode == 2) powerResync.exchange(true);
    changed(Change::Edit);
}

void QuillornProcessor::setStageView(uint32_t stage) {
    if (stage == 0 || engine == nullptr) {
        viewedStage.exchange(0);
        return;
    }
    Engine* world = stageWorlds.world(*engine, stage, childConfig(), [this](bool state) { suspendProcessing(state); });
    viewedStage.exchange(world != nullptr ? stage : 0);
}

// The page's values are stored as wellFormed would leave them in a document, so
// that a saved state restores them as they are.

void QuillornProcessor::setView(const json& view) {
    if (!view.is_object() || !view.contains("zoom")) return;
    std::vector<std::string> dropped;
    json kept = patchfiles::wellFormedMember("view", view, &dropped);
    logDropped(dropped);
    if (!kept.is_object()) return;
    editPatch([&](json& doc) { doc["view"] = std::move(kept); });
}

void QuillornProcessor::setLabels(const json& labels) {
    std::vector<std::string> dropped;
    json kept = labels.is_array() ? patchfiles::wellFormedMember("labels", labels, &dropped) : json();
    logDropped(dropped);
    editPatch([&](json& doc) {
        if (kept.is_array() && !kept.empty())
            doc["labels"] = std::move(kept);
        else
            doc.erase("labels");
    });
}

void QuillornProcessor::setConnectionOrder(const json& order) {
    if (!order.is_array()) return;
    std::vector<std::string> dropped;
    json kept = patchfiles::wellFormedMember("connectionOrder", order, &dropped);
    logDropped(dropped);
    if (!kept.is_array()) return;
    // The order follows the links the world formed (the page reports it).
    editPatch(
        [&](json& doc) {
            if (doc.is_object()) doc["connectionOrder"] = std::move(kept);
        },
        Change::Kept);
}

void QuillornProcessor::applyPatch(const json& patch, bool replace) {
    std::vector<std::string> dropped;
    json clean = patchfiles::wellFormed(patch, &dropped);
    if (!clean.is_object()) return;
    // Placed blocks, labels and stage entries are appended: the bounds hold for the
    // whole document again.
    json merged = patchfiles::wellFormed(patchfiles::merge(patchDoc, clean, replace), &dropped);
    logDropped(dropped);
    editPatch([&](json& doc) { doc = std::move(merged); });

    // The forgotten samples stay alive until the rebuilt world has replaced the one
    // whose blocks still read them.
    decltype(loadedSamples) forgotten;
    if (replace) {
        forgotten.swap(loadedSamples);
        missingKeys.clear();
        loadErrors.clear();
        overBudget.clear();
    }
    rebuildEngine();
    forgotten.clear();
    // A world that follows the host transport takes the host's state again at once,
    // rather than playing the new patch while the host stands still.
    if (powerMode.load() == 2) powerResync.exchange(true);
    restoreSamples();
    reloadEditorPatch();
}

std::string QuillornProcessor::patchJson() {
    flushFlisk();
    // Text that is not UTF-8 (a file name from a Latin-1 folder) is written with
    // replacement characters rather than throwing.
    return patchDoc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string QuillornProcessor::keyOf(uint32_t stage, uint32_t id) const {
    if (stage == 0) {
        const auto key = blockKeys.find(id);
        return key == blockKeys.end() ? std::string() : key->second;
    }
    const auto stageKey = blockKeys.find(stage);
    const auto inner = stageWorlds.innerKeys.find(stage);
    if (stageKey == blockKeys.end() || stageKey->second.empty() || inner == stageWorlds.innerKeys.end()) return {};
    const auto innerKey = inner->second.find(id);
    if (innerKey == inner->second.end()) return {};
    return stageKey->second + "/" + innerKey->second;
}

QuillornProcessor::Where QuillornProcessor::locate(const std::string& key) const {
    auto idOf = [](const std::map<uint32_t, std::string>& keys, std::string_view wanted) -> uint32_t {
        for (const auto& [id, k] : keys)
            if (k == wanted) return id;
        return 0;
    };
    const auto slash = key.find('/');
    if (slash == std::string::npos) {
        const uint32_t id = idOf(blockKeys, key);
        return id == 0 ? Where{} : Where{engine.get(), id, 0};
    }
    const uint32_t stage = idOf(blockKeys, std::string_view(key).substr(0, slash));
    Engine* world = stageWorlds.find(stage);
    const auto inner = stageWorlds.innerKeys.find(stage);
    if (world == nullptr || inner == stageWorlds.innerKeys.end()) return {};
    const uint32_t id = idOf(inner->second, std::string_view(key).substr(slash + 1));
    return id == 0 ? Where{} : Where{world, id, stage};
}

json* QuillornProcessor::blockJson(const std::string& key) {
    return findBlockIn(patchDoc, key);
}

const json* findBlock(const json& patch, const std::string& key) {
    return findBlockIn(patch, key);
}

json QuillornProcessor::innerIds() const {
    json ids = json::object();
    for (const auto& [stage, inner] : stageWorlds.innerKeys) {
        if (stageWorlds.find(stage) == nullptr) continue;
        const auto stageKey = blockKeys.find(stage);
        json& members = ids[stageKey == blockKeys.end() ? std::string() : stageKey->second];
        members = json::object();
        for (const auto& [id, key] : inner) members[key] = id;
    }
    return ids;
}

EngineConfig QuillornProcessor::childConfig() const {
    EngineConfig config;
    config.sampleRate = static_cast<int32_t>(std::lround(sampleRate));
    config.seed = stageWorlds.seed;
    config.masterCompressor = true;
    config.hostInputMode = true;
    config.isStage = false;
    config.parent = nullptr;
    return config;
}

} // namespace quillorn::plugin

// The patch loader: a patch document into the commands that build its world.
//
// The loader only reads the document. Every typed read of it is checked first, so
// a value of an unexpected JSON type ends the load with a message (or is skipped
// where skipping is the rule) and never throws.
#include "loader/block_reader.h"

#include <cmath>
#include <optional>
#include <set>
#include <string>

namespace quillorn::patch {

using nlohmann::json;

namespace {

Command makeCommand(Command::Type type, uint32_t id, int64_t atSample) {
    Command c;
    c.type = type;
    c.id = id;
    c.atSample = atSample;
    return c;
}

// The type id as compact JSON text, for messages; bytes that are not UTF-8 become
// U+FFFD instead of making the dump throw.
std::string jsonText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A "seed" number as an unsigned 64-bit integer: the fraction is dropped and the
// integer part is reduced modulo 2^64, so a negative integer wraps. Done in
// integer arithmetic on the double's exact mantissa and exponent: casting a double
// outside the target range is undefined, and native and WebAssembly builds then
// disagree. False for NaN and infinities, which name no integer.
bool seedFrom(const json& value, uint64_t& seed) {
    if (value.is_number_unsigned()) {
        seed = value.get<uint64_t>();
        return true;
    }
    if (value.is_number_integer()) {
        seed = static_cast<uint64_t>(value.get<int64_t>()); // two's complement: modulo 2^64
        return true;
    }
    const double d = value.get<double>();
    if (!std::isfinite(d)) return false;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(d), &exponent); // |d| = fraction * 2^exponent, fraction in [0.5, 1)
    // |d| = mantissa * 2^shift with a 53-bit integer mantissa (exact).
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int shift = exponent - 53;
    uint64_t magnitude = 0; // trunc(|d|) mod 2^64
    if (shift >= 64) magnitude = 0;
    else if (shift >= 0) magnitude = mantissa << shift;
    else if (shift > -64) magnitude = mantissa >> -shift;
    seed = d < 0.0 ? uint64_t{0} - magnitude : magnitude;
    return true;
}

const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// What a block must be for the loader to take it, apart from a key of its own in
// its list: an object with a text "id", a text "type" that names a catalogue type,
// and numbers (or booleans) for "x" and "y" when present.
struct BlockHead {
    std::string key;
    gen::BlockType type{};
    double x = 0.0;
    double y = 0.0;
};

std::optional<BlockHead> readHead(const json& block, std::string& error) {
    if (!block.is_object() || !block.contains("id") || !block.contains("type")) {
        error = "block needs id and type";
        return std::nullopt;
    }
    const json& keyValue = block["id"];
    const json& typeValue = block["type"];
    if (!keyValue.is_string() || !typeValue.is_string()) {
        error = "block id and type must be strings";
        return std::nullopt;
    }
    BlockHead head;
    head.key = keyValue.get<std::string>();
    const auto type = gen::findType(typeValue.get_ref<const std::string&>());
    if (!type) {
        error = "unknown block type " + jsonText(typeValue);
        return std::nullopt;
    }
    head.type = *type;
    for (int axis = 0; axis < 2; ++axis) {
        const json* v = member(block, axis == 0 ? "x" : "y");
        if (v != nullptr && !toNumber(*v, axis == 0 ? head.x : head.y)) {
            error = "block " + head.key + " has a position that is not a number";
            return std::nullopt;
        }
    }
    return head;
}

std::string duplicateText(const std::string& key) { return "duplicate block id " + key; }

// Keeps the blocks of one list that the loader takes, in order: the first block of
// each key. Each dropped block adds a warning naming why (`where` says which list).
void keepLoadableBlocks(json& owner, const std::string& where, std::vector<std::string>& warnings) {
    if (!owner.is_object()) return;
    const auto blocks = owner.find("blocks");
    if (blocks == owner.end() || !blocks->is_array()) return;
    std::set<std::string> keys;
    json kept = json::array();
    for (json& block : *blocks) {
        std::string error;
        const auto head = readHead(block, error);
        if (head && !keys.insert(head->key).second) error = duplicateText(head->key);
        else if (head) {
            kept.push_back(std::move(block));
            continue;
        }
        warnings.push_back("dropped a block" + where + ": " + error);
    }
    *blocks = std::move(kept);
}

// One (key, value) entry of a block's "params".
void addParam(const std::string& key, const json& value, const std::string& blockKey, uint32_t id,
              gen::BlockType type, Loaded& out, int64_t atSample) {
    const int index = gen::findParam(type, key);
    if (index < 0) {
        out.warnings.push_back("unknown param " + key + " on " + blockKey);
        return;
    }
    if (key == "target") {
        if (value.is_string()) out.pendingTargets.emplace_back(id, value.get<std::string>());
        return;
    }
    if (key == "targetBlock" || key == "targetParam") return; // derived from "target"
    double number = 0.0;
    if (!toNumber(value, number)) return; // texts (sample names) and the rest stay with the page
    Command c = makeCommand(Command::Type::SetParam, id, atSample);
    c.param = static_cast<uint8_t>(index);
    c.value = number;
    out.commands.push_back(c);
}

// Resolves the collected "target" texts into targetBlock and targetParam values.
void resolveTargets(Loaded& out) {
    for (const auto& [sourceId, target] : out.pendingTargets) {
        const std::size_t colon = target.rfind(':');
        if (target.empty() || colon == std::string::npos) continue;
        const std::string blockKey = target.substr(0, colon);
        const std::string paramKey = target.substr(colon + 1);
        const auto found = out.ids.find(blockKey);
        if (found == out.ids.end()) continue;
        gen::BlockType sourceType{}, targetType{};
        if (!typeOf(out, sourceId, sourceType) || !typeOf(out, found->second, targetType)) continue;
        const int blockParam = gen::findParam(sourceType, "targetBlock");
        const int paramParam = gen::findParam(sourceType, "targetParam");
        const int targetIndex = gen::findParam(targetType, paramKey);
        if (blockParam < 0 || paramParam < 0 || targetIndex < 0) continue;
        Command block = makeCommand(Command::Type::SetParam, sourceId, -1);
        block.param = static_cast<uint8_t>(blockParam);
        block.value = found->second;
        out.commands.push_back(block);
        Command param = makeCommand(Command::Type::SetParam, sourceId, -1);
        param.param = static_cast<uint8_t>(paramParam);
        param.value = targetIndex;
        out.commands.push_back(param);
    }
    out.pendingTargets.clear();
}

// One Relink per pair of known block keys, in list order.
void addLinks(const json& order, Loaded& out) {
    for (const json& pair : order) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
        const uint32_t a = out.idOf(pair[0].get_ref<const std::string&>());
        const uint32_t b = out.idOf(pair[1].get_ref<const std::string&>());
        if (a == 0 || b == 0) continue;
        Command c = makeCommand(Command::Type::Relink, a, -1);
        c.value = b;
        out.commands.push_back(c);
    }
}

// The lists of one world: its blocks, targets, stage entries (top level only) and
// link order. Stage lists are read where they stand in the document, never copied.
bool loadWorld(const json& blocks, const json* macros, const json* connectionOrder, Loaded& out,
               std::string& error) {
    for (const json& block : blocks)
        if (!addBlock(block, out, -1, error)) return false;

    resolveTargets(out);

    if (macros != nullptr && macros->is_array()) {
        for (const json& entry : *macros) {
            if (!entry.is_object()) continue;
            const auto owner = entry.find("block");
            const auto inner = entry.find("blocks");
            if (owner == entry.end() || !owner->is_string() || inner == entry.end() || !inner->is_array()) continue;
            const uint32_t stageId = out.idOf(owner->get_ref<const std::string&>());
            if (stageId == 0) continue;
            bool taken = false;
            for (const auto& stage : out.stages) taken = taken || stage.first == stageId;
            if (taken) continue; // the first entry for a stage block stays
            const auto innerOrder = entry.find("connectionOrder");
            auto sub = std::make_shared<Loaded>();
            // A stage has no seed, tempo, version or stages of its own.
            if (!loadWorld(*inner, nullptr, innerOrder == entry.end() ? nullptr : &*innerOrder, *sub, error))
                return false;
            out.stages.emplace_back(stageId, std::move(sub));
        }
    }

    if (connectionOrder != nullptr && connectionOrder->is_array()) addLinks(*connectionOrder, out);
    return true;
}

} // namespace

Loaded::Loaded(Loaded&& other) noexcept
    : seed(other.seed), commands(std::move(other.commands)), ids(std::move(other.ids)), nextId(other.nextId),
      pendingTargets(std::move(other.pendingTargets)), stages(std::move(other.stages)),
      warnings(std::move(other.warnings)) {
    other = Loaded();
}

Loaded& Loaded::operator=(Loaded&& other) noexcept {
    if (this == &other) return *this;
    seed = other.seed;
    commands = std::move(other.commands);
    ids = std::move(other.ids);
    nextId = other.nextId;
    pendingTargets = std::move(other.pendingTargets);
    stages = std::move(other.stages);
    warnings = std::move(other.warnings);
    other.seed = 1;
    other.commands.clear();
    other.ids.clear();
    other.nextId = 1;
    other.pendingTargets.clear();
    other.stages.clear();
    other.warnings.clear();
    return *this;
}

uint32_t Loaded::idOf(std::string_view key) const {
    const auto it = ids.find(std::string(key));
    return it == ids.end() ? 0 : it->second;
}

bool toNumber(const json& value, double& out) {
    if (value.is_number()) {
        out = value.get<double>();
        return true;
    }
    if (value.is_boolean()) {
        out = value.get<bool>() ? 1.0 : 0.0;
        return true;
    }
    return false;
}

bool typeOf(const Loaded& loaded, uint32_t id, gen::BlockType& type) {
    for (const Command& c : loaded.commands) {
        if (c.type == Command::Type::AddBlock && c.id == id) {
            type = c.blockType;
            return true;
        }
    }
    return false;
}

bool addBlock(const json& block, Loaded& out, int64_t atSample, std::string& error) {
    const auto head = readHead(block, error);
    if (!head) return false;
    const std::string& key = head->key;
    if (out.ids.count(key) != 0) {
        error = duplicateText(key);
        return false;
    }
    const uint32_t id = out.nextId++;
    out.ids.emplace(key, id);
    Command add = makeCommand(Command::Type::AddBlock, id, atSample);
    add.blockType = head->type;
    add.x = head->x;
    add.y = head->y;
    out.commands.push_back(add);

    const json* params = member(block, "params");
    if (params == nullptr || params->is_null()) return true;
    if (params->is_object()) {
        for (const auto& [name, value] : params->items()) addParam(name, value, key, id, head->type, out, atSample);
    } else if (params->is_array()) {
        std::size_t index = 0;
        for (const json& value : *params) addParam(std::to_string(index++), value, key, id, head->type, out, atSample);
    } else {
        addParam(std::string(), *params, key, id, head->type, out, atSample);
    }
    return true;
}

void keepLoadable(json& document, std::vector<std::string>& warnings) {
    if (!document.is_object()) return;
    keepLoadableBlocks(document, "", warnings);
    const auto macros = document.find("macros");
    if (macros == document.end() || !macros->is_array()) return;
    for (json& entry : *macros) {
        const json* stage = entry.is_object() ? member(entry, "block") : nullptr;
        if (stage != nullptr) keepLoadableBlocks(entry, " of stage " + jsonText(*stage), warnings);
    }
}

bool load(const json& document, Loaded& out, std::string& error) {
    const json* blocks = document.is_object() ? member(document, "blocks") : nullptr;
    if (blocks == nullptr || !blocks->is_array()) {
        error = "patch needs a blocks array";
        return false;
    }
    if (const json* version = member(document, "version")) {
        // 2 and 2.0 pass; "2", true and 3 do not.
        if (!version->is_number() || version->get<double>() != 2.0) {
            error = "unsupported patch version";
            return false;
        }
    }

    out.seed = 1;
    if (const json* seed = member(document, "seed")) {
        uint64_t value = 1;
        if (seed->is_number() && seedFrom(*seed, value)) out.seed = value;
        else out.warnings.emplace_back("seed is not a number: the default is used");
    }

    if (const json* tempo = member(document, "tempo"); tempo != nullptr && tempo->is_number()) {
        Command c = makeCommand(Command::Type::Tempo, 0, -1);
        c.x = -1.0; // no beat position
        c.value = tempo->get<double>();
        out.commands.push_back(c);
    }

    return loadWorld(*blocks, member(document, "macros"), member(document, "connectionOrder"), out, error);
}

} // namespace quillorn::patch

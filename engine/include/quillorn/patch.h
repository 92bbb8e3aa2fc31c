// Patch documents and timed scripts into engine commands.
//
// A patch document is one JSON object ("format" "quillorn.patch", "version" 2) that
// describes a whole instrument: its blocks with positions and parameters, the order
// in which links were made and the inner patches of stage blocks. `load` turns it
// into the commands that build that world in a fresh engine; `loadScript` appends
// the commands of a timed script (operations due at engine sample indices) and
// orders everything by due time; `attachStagesById` builds one inner engine per
// stage sub-patch.
//
//     patch::Loaded loaded;
//     std::string error;
//     if (!patch::load(document, loaded, error)) { /* log error, build an empty world */ }
//     auto engine = Engine::create({rate, loaded.seed, true, true, false, nullptr});
//     patch::pushCommands(*engine, loaded.commands);
//     auto stages = patch::attachStagesById(*engine, loaded, rate);
//
// Failures are return values with one message, never exceptions; findings that do
// not stop a load are kept in Loaded::warnings. None of this runs on the audio
// thread: it allocates freely.
#pragma once

#include "quillorn/command.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillorn {
class Engine;
}

namespace quillorn::patch {

// What a load produced. A fresh Loaded has seed 1, nextId 1 and empty containers.
struct Loaded {
    uint64_t seed = 1;              // the world's random seed
    std::vector<Command> commands;  // in the order they were made
    std::map<std::string, uint32_t> ids; // block key -> numeric engine id
    uint32_t nextId = 1;            // the next numeric id to give
    // "target" texts of modulators waiting for resolution (empty after load).
    std::vector<std::pair<uint32_t, std::string>> pendingTargets;
    // One inner patch per stage block (its numeric id), in the order of "macros".
    std::vector<std::pair<uint32_t, std::shared_ptr<Loaded>>> stages;
    std::vector<std::string> warnings; // in the order found

    Loaded() = default;
    Loaded(const Loaded&) = default;
    Loaded& operator=(const Loaded&) = default;
    // Member-wise; the source is left fresh.
    Loaded(Loaded&& other) noexcept;
    Loaded& operator=(Loaded&& other) noexcept;

    // The numeric id of a block key; 0 when the key names no loaded block.
    uint32_t idOf(std::string_view key) const;
};

// Deepest nesting of arrays and objects that parseJson accepts.
inline constexpr int kMaxJsonDepth = 512;

// Whether `text` nests arrays and objects at most `maxDepth` deep, counting the
// brackets outside strings. One pass, no allocation. Any JSON text deeper than
// `maxDepth` gives false; text that is not JSON may give either answer, and is the
// parser's to refuse.
bool nestingWithin(std::string_view text, int maxDepth);

// Parses outside text (a patch file, a saved state, a script) into `out`. False,
// with a message and `out` left alone, when the text is not JSON (including
// invalid UTF-8 inside strings and numbers too large for a double) or nests
// arrays and objects deeper than kMaxJsonDepth. Time linear in the text's length.
bool parseJson(std::string_view text, nlohmann::json& out, std::string& error);

// What a patch document keeps. Entries beyond these are dropped (the first ones
// stay, in the document's order) with a warning; the rest of the document stays.
inline constexpr std::size_t kMaxDocumentBlocks = 512; // per list: the engine's slots
inline constexpr std::size_t kMaxStageEntries = 512;   // "macros": one per block at most
inline constexpr std::size_t kMaxLinks = 4096;         // "connectionOrder" pairs per list
inline constexpr std::size_t kMaxLabels = 1024;        // "labels" per list
inline constexpr std::size_t kMaxRefs = 4096;          // "refs" members, in key order
inline constexpr std::size_t kMaxSources = 32;         // "sources"

// Brings a patch document within what it keeps: the lists above cut to their
// bounds, and every value that would nest the document deeper than kMaxJsonDepth
// dropped (a parameter, a label, a member), so that the document's text always
// reads back. One warning per kind of thing dropped. A document already within
// them is left as it is. Linear in the document's size.
void keepWithinBounds(nlohmann::json& document, std::vector<std::string>& warnings);

// Drops the blocks that load would refuse, so that the rest of the document loads:
// in "blocks" and in the "blocks" of every "macros" entry, a block that is not an
// object with a text "id" and a text "type" naming a catalogue type (one from a
// newer version, say), or whose "x" or "y" is not a number, and every block after
// the first of its key in the same list. One warning per dropped block, with the
// reason load would have given. Nothing else changes; a document that loads is
// left as it is.
void keepLoadable(nlohmann::json& document, std::vector<std::string>& warnings);

// Reads a patch document into a fresh `out`. False with one message in `error`
// when the document cannot be loaded; `out` then holds what was gathered before
// and is to be discarded. Warnings go to out.warnings either way.
bool load(const nlohmann::json& document, Loaded& out, std::string& error);

// Appends the commands of a timed script (a JSON array of operations) to `out`,
// usually the result of load for the patch the script plays, then orders all of
// out's commands stably by due sample (everything due at once first). False with
// one message when an element cannot be read; the earlier elements' commands stay
// appended, unsorted.
bool loadScript(const nlohmann::json& script, Loaded& out, std::string& error);

// Pushes commands[from..] in order into the engine's queue. When the queue is
// full, the engine applies the queued commands that are due and pushing goes on,
// so a world of any size arrives whole. Returns the index of the first command
// not pushed: commands.size(), unless the queue is full of commands not yet due
// (a long timed script), in which case the caller pushes the rest once the engine
// has run further. Message thread, before the engine is published (or with
// processing suspended): it may apply commands.
std::size_t pushCommands(Engine& engine, std::span<const Command> commands, std::size_t from = 0);

// Builds one stage engine per stage sub-patch of `loaded` and binds it to its
// stage block in `parent`, which already holds the patch's queued commands (they
// are applied first, so the stage blocks exist). Each stage engine is configured
// with the parent patch's seed and gets its sub-patch's commands queued. Returns
// the engines the parent accepted, by stage block id; refused ones are destroyed.
std::map<uint32_t, std::unique_ptr<Engine>> attachStagesById(Engine& parent, const Loaded& loaded, int sampleRate);
// The same, as a vector in ascending stage id.
std::vector<std::unique_ptr<Engine>> attachStages(Engine& parent, const Loaded& loaded, int sampleRate);

} // namespace quillorn::patch

// What must hold after any load, whatever the input was.
#pragma once

#include "quillorn/patch.h"

namespace quillorn::fuzz {

// Stops the fuzzer with a report (a crash is what libFuzzer records).
#define QUILLORN_FUZZ_CHECK(condition) \
    do {                                \
        if (!(condition)) __builtin_trap(); \
    } while (0)

// Every command names a catalogue type and, for SetParam, a parameter of its
// block's type; ids run from 1 without gaps.
inline void checkLoaded(const patch::Loaded& loaded) {
    QUILLORN_FUZZ_CHECK(loaded.ids.size() == loaded.nextId - 1);
    for (const auto& [key, id] : loaded.ids) QUILLORN_FUZZ_CHECK(id >= 1 && id < loaded.nextId);
    for (const Command& c : loaded.commands) {
        if (c.type == Command::Type::AddBlock)
            QUILLORN_FUZZ_CHECK(static_cast<std::size_t>(c.blockType) < gen::kBlockTypeCount);
        if (c.type != Command::Type::SetParam) continue;
        bool found = false;
        for (const Command& add : loaded.commands) {
            if (add.type != Command::Type::AddBlock || add.id != c.id) continue;
            found = true;
            QUILLORN_FUZZ_CHECK(c.param < gen::kBlocks[static_cast<std::size_t>(add.blockType)].paramCount);
        }
        QUILLORN_FUZZ_CHECK(found);
    }
    for (const auto& stage : loaded.stages) {
        QUILLORN_FUZZ_CHECK(stage.second != nullptr && stage.second->stages.empty());
        checkLoaded(*stage.second);
    }
}

} // namespace quillorn::fuzz

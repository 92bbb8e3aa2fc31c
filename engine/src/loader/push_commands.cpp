// Feeding a load's commands into an engine's queue without losing any.
#include "quillorn/engine.h"
#include "quillorn/patch.h"

namespace quillorn::patch {

std::size_t pushCommands(Engine& engine, std::span<const Command> commands, std::size_t from) {
    std::size_t next = from;
    while (next < commands.size()) {
        if (engine.push(commands[next])) {
            ++next;
            continue;
        }
        // Full: let the engine take what is due and try again. A queue that stays
        // full holds only commands not due yet.
        const uint64_t before = engine.readIndex.load(std::memory_order_relaxed);
        engine.applyDueCommands();
        if (engine.readIndex.load(std::memory_order_relaxed) == before) break;
    }
    return next;
}

} // namespace quillorn::patch

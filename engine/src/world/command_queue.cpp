// The single-producer, single-consumer command queue.
//
// The producer (the thread that edits the world) writes a slot and then publishes
// it by advancing writeIndex with release ordering; the consumer reads writeIndex
// with acquire ordering before reading the slot, applies the command in place, and
// only then frees the slot by advancing readIndex with release ordering. Neither
// side ever waits.
#include "quillorn/engine.h"

namespace quillorn {

bool Engine::push(const Command& command) {
    const uint64_t w = writeIndex.load(std::memory_order_relaxed); // only this side writes it
    const uint64_t r = readIndex.load(std::memory_order_acquire);
    if (w - r >= kQueueSize) return false; // full: dropped
    ring[w % kQueueSize] = command;
    writeIndex.store(w + 1, std::memory_order_release);
    return true;
}

void Engine::applyDueCommands() {
    for (;;) {
        const uint64_t r = readIndex.load(std::memory_order_relaxed); // only this side writes it
        if (r == writeIndex.load(std::memory_order_acquire)) return;
        const Command& command = ring[r % kQueueSize];
        // A command not yet due holds back every later one.
        if (command.atSample > sampleCounter) return;
        apply(command);
        readIndex.store(r + 1, std::memory_order_release);
    }
}

} // namespace quillorn

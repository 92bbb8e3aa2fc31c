#include "MidiRouter.h"

#include "quillorn/engine.h"

namespace quillorn {
namespace {

// The MIDI-controller block's params the router reads.
constexpr int kMpeParam = 5;
constexpr int kBendRangeParam = 8;

} // namespace

void MidiRouter::sync(const Engine& engine) {
    // The controller blocks in slot order, at most eight. The scan ends at the last
    // block in use: the engine fills the lowest free slot, so a world of a few
    // blocks reads only the first few slots every audio block, not all of them.
    std::array<uint32_t, kMaxTargets> ids{};
    std::array<int, kMaxTargets> slots{};
    int found = 0;
    int inUse = 0;
    for (int slot = 0; slot < kMaxBlocks && inUse < engine.activeCount && found < kMaxTargets; ++slot) {
        const Block& block = engine.blocks[static_cast<std::size_t>(slot)];
        if (!block.inUse) continue;
        ++inUse;
        if (block.type != gen::BlockType::InputMidiController) continue;
        ids[static_cast<std::size_t>(found)] = block.id;
        slots[static_cast<std::size_t>(found)] = slot;
        ++found;
    }

    bool same = found == count;
    for (int i = 0; same && i < found; ++i) same = targets[static_cast<std::size_t>(i)].blockId == ids[static_cast<std::size_t>(i)];
    if (!same) {
        // Each new target takes over the whole state of the old target of its block,
        // or starts from the defaults.
        for (int i = 0; i < kMaxTargets; ++i) {
            Target& fresh = building[static_cast<std::size_t>(i)];
            fresh = Target{};
            if (i >= found) continue;
            fresh.blockId = ids[static_cast<std::size_t>(i)];
            for (int old = 0; old < count; ++old) {
                if (targets[static_cast<std::size_t>(old)].blockId != fresh.blockId) continue;
                fresh.parser = targets[static_cast<std::size_t>(old)].parser;
                break;
            }
        }
        targets = building;
        count = found;
    }

    for (int i = 0; i < count; ++i) {
        Target& target = targets[static_cast<std::size_t>(i)];
        const Block& block = engine.blocks[static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])];
        target.parser.id = target.blockId;
        target.parser.blockType = gen::BlockType::InputMidiController;
        target.parser.mpe = block.params[kMpeParam] != 0.0;
        target.parser.memberBendRange = block.params[kBendRangeParam];
    }
}

void MidiRouter::handle(const uint8_t* data, int size, CommandSink& sink) {
    for (int i = 0; i < count; ++i) targets[static_cast<std::size_t>(i)].parser.handle(data, size, sink);
}

} // namespace quillorn

// Commands that add, remove, move, set or press one block.
#include "quillorn/engine.h"

#include "world/seeds.h"

namespace quillorn {

namespace {

using gen::BlockType;

constexpr int kLaserAngle = 0; // power.laser param `angle`

const gen::BlockInfo& infoOf(BlockType type) { return gen::kBlocks[static_cast<std::size_t>(type)]; }

} // namespace

void Engine::applyAddBlock(const Command& command) {
    // A type past the catalogue would read outside it; ids are non-zero and unique.
    if (static_cast<std::size_t>(command.blockType) >= gen::kBlockTypeCount) return;
    if (command.id == 0 || slotOf(command.id) >= 0) return;
    int slot = -1;
    for (int i = 0; i < kMaxBlocks; ++i) {
        if (!blocks[i].inUse) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return; // every slot taken

    Block& b = blocks[slot];
    b.reset();
    b.inUse = true;
    b.id = command.id;
    b.type = command.blockType;
    b.x = command.x;
    b.y = command.y;
    b.serial = nextSerial++;
    b.createdAt = sampleCounter;
    const gen::BlockInfo& info = infoOf(b.type);
    for (int i = 0; i < info.paramCount; ++i) b.params[i] = info.params[i].defaultValue;
    if (b.type == BlockType::PowerLaser) b.baseAngle = b.params[kLaserAngle];
    b.emitTicks = 0;
    seeds::block(b.rng, b.id);

    b.dspSlot = -1;
    acquireDsp(b, slot);
    b.changedParam = 255;
    configureDsp(b);

    active[activeCount++] = static_cast<uint16_t>(slot);

    const ConnectionGraph::Row oldRow = graph.links[slot];
    graph.updateSlot(blocks, slot);
    onTopologyChanged(slot, oldRow);
}

void Engine::applyRemoveBlock(const Command& command) {
    const int slot = slotOf(command.id);
    if (slot < 0) return;
    Block& b = blocks[slot];
    const ConnectionGraph::Row oldRow = graph.links[slot];

    for (const Voice& v : b.voices) {
        if (v.on) {
            log(Event::Type::GateOff, b.id, 0);
            break;
        }
    }
    if (b.type == BlockType::PowerSoundLaser || b.type == BlockType::PowerLaser) releaseLaser(b);

    for (int i = 0; i < activeCount; ++i) blocks[active[i]].lit.reset(static_cast<std::size_t>(slot));
    b.inUse = false;
    // Close the gap in the active list; the others keep their order.
    int at = 0;
    for (int i = 0; i < activeCount; ++i)
        if (active[i] != slot) active[at++] = active[i];
    activeCount = at;

    // The removed block's id stays in its slot until the end, so its Disconnect
    // events can name it.
    graph.updateSlot(blocks, slot);
    onTopologyChanged(slot, oldRow);

    releaseDsp(b);
    b.reset();
}

void Engine::applyMoveBlock(const Command& /*command*/) {}

void Engine::applySetParam(const Command& /*command*/) {}

void Engine::applyPress(const Command& /*command*/) {}

} // namespace quillorn

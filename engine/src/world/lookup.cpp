// Small lookups and the read access the processor uses.
#include "quillorn/engine.h"

namespace quillorn {

// Searches only the active list, so a block removed from it is never found, even while its id
// stays in its slot. Id 0 never matches.
int Engine::slotOf(uint32_t id) const {
    if (id == 0) return -1;
    for (int i = 0; i < activeCount; ++i) {
        const int slot = active[i];
        if (blocks[slot].id == id) return slot;
    }
    return -1;
}

// Null when the id is unknown, the block is not a stage, or it has no stage slot, as happens
// inside a stage engine.
Engine* Engine::stage(uint32_t id) const {
    const int slot = slotOf(id);
    if (slot < 0) return nullptr;
    const Block& b = blocks[slot];
    if (b.type != gen::BlockType::SourceStage || b.dspSlot < 0 || b.dspSlot >= kMaxStages) return nullptr;
    return stages[b.dspSlot];
}

// params[1] is a stage's keepParticles; a stopped engine keeps no particles.
bool Engine::keepsParticles(const Block& stageBlock) const { return running && stageBlock.params[1] != 0.0; }

bool Engine::connected(uint32_t a, uint32_t b) const {
    const int sa = slotOf(a);
    const int sb = slotOf(b);
    return sa >= 0 && sb >= 0 && graph.linked(sa, sb);
}

bool Engine::mapAutomation(gen::BlockType type, uint8_t param, double x, double& out) {
    return gen::mapAutomation(type, param, x, out);
}

} // namespace quillorn

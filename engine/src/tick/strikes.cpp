// Hit entries and the strike rule: what a particle, a pulse or a beam does to the
// block it reaches.
#include "quillorn/engine.h"

#include "tick/params.h"
#include "tick/tick_rules.h"

#include <algorithm>

namespace quillorn {

using namespace tick;

namespace {

constexpr int32_t kHitTicks = 36; // a particle strike powers for 0.15 s

} // namespace

void Engine::expireHits() {
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        removeReached(b.hitUntil, b.hitCount, tick);
    }
}

bool Engine::heldOnlyByHits(const Block& block) const {
    return block.staticPower == 0 && block.pressHold == 0 && block.keyPower == 0 &&
           (block.type == BlockType::PowerEmitter || block.type == BlockType::PowerLaser) && !selfPowered(block);
}

void Engine::strikeAgain(Block& block) {
    if (kindOf(block) == BlockKind::AudioSource) {
        if (block.staticPower == 0 && block.sounding == 1 && block.beamPower == 0 && block.pressHold == 0)
            block.struck = 1;
        return;
    }
    if (isPowered(block) && heldOnlyByHits(block)) block.struck = 1;
}

void Engine::particleHit(Block& block) {
    if (kindOf(block) == BlockKind::Logic) {
        logicHit(block);
        return;
    }
    strikeAgain(block);
    pulse(block, kHitTicks);
}

void Engine::pulse(Block& block, int ticks) {
    if (block.hitCount >= Block::kMaxHits) return;
    block.hitUntil[block.hitCount++] = tick + static_cast<uint32_t>(std::max(1, ticks));
}

} // namespace quillorn

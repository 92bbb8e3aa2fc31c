// Power: static power from linked power blocks, held keys without a controller,
// cuts of power.power blocks by hits, and the state of gates.
#include "quillorn/engine.h"

#include "tick/params.h"
#include "tick/tick_rules.h"

namespace quillorn {

using namespace tick;

namespace {

constexpr uint32_t kGapTicks = 36; // 0.15 s

// Whether a block powers the hubs linked to it now.
bool powersLinks(const Block& b) {
    switch (b.type) {
    case BlockType::PowerPower: return b.gapUntil == 0 && b.beamCut == 0;
    case BlockType::PowerToggle: return b.params[params::kToggleLogic] != 0.0;
    case BlockType::PowerChance:
    case BlockType::PowerCounter: return b.logicState == 1;
    default: return false;
    }
}

} // namespace

void Engine::recomputeStaticPower() {
    ++staticPowerRecomputes;
    for (int i = 0; i < activeCount; ++i) blocks[active[i]].staticPower = 0;
    if (!running) return;
    // Only slots in use are ever linked.
    for (int i = 0; i < activeCount; ++i) {
        const int from = active[i];
        if (!powersLinks(blocks[from])) continue;
        forEachLinked(graph.links[from], [this](int to) {
            if (isHub(kindOf(blocks[to]))) ++blocks[to].staticPower;
        });
    }
}

void Engine::releaseUnheldKeys() {
    for (int i = 0; i < activeCount; ++i) {
        const int slot = active[i];
        Block& b = blocks[slot];
        if (b.keyPower == 0) continue;
        bool held = false;
        forEachLinked(graph.links[slot], [&](int other) {
            held = held || kindOf(blocks[other]) == BlockKind::Controller;
        });
        if (!held) {
            b.keyPower = 0;
            b.heldKeyCount = 0;
        }
    }
}

void Engine::endCuts() {
    bool ended = false;
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        if (b.gapUntil != 0 && tick >= b.gapUntil) {
            b.gapUntil = 0;
            ended = true;
        }
    }
    if (ended) recomputeStaticPower();
}

bool Engine::gapsOnHit(const Block& block) const {
    return block.type == BlockType::PowerPower && block.params[params::kCutByHits] != 0.0;
}

void Engine::powerGap(Block& block) {
    log(Event::Type::Logic, block.id, 0);
    block.gapUntil = tick + kGapTicks;
    if (block.gapUntil == 0) block.gapUntil = 1; // 0 means "not cut"
    recomputeStaticPower();
}

bool Engine::gateOpen(const Block& gate) const {
    const bool powered = running && gate.staticPower + gate.hitCount > 0;
    return powered != (gate.params[params::kGateInvert] != 0.0);
}

} // namespace quillorn

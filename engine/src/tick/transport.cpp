// A jump of the host transport restarts all timing state.
#include "quillorn/engine.h"

#include "tick/tick_rules.h"

namespace quillorn {

using namespace tick;

namespace {

constexpr double kJustBefore = 1e-6; // beats: the slot of the new beat fires again

} // namespace

void Engine::resyncToTransport(double atBeat) {
    particleCount = 0;
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        b.hitCount = 0;
        b.pulseCount = 0;
        b.counterStep = 0;
        b.logicState = 0;
        // Lasers re-anchor their rotation; the beam they shine stays accounted for
        // in `lit` until the next tick traces it again.
        b.laserArmed = 0;
        if (b.type == BlockType::PowerEmitter) {
            b.lastSlot = beatSlotAt(b, atBeat - kJustBefore);
            b.emitTicks = 0;
        }
    }
    recomputeStaticPower();
    updateGates();
}

} // namespace quillorn

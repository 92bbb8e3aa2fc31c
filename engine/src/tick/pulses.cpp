// power.pulse: hit-powers the hubs linked to it for a set time, at once or after a
// delay.
#include "quillorn/engine.h"

#include "tick/params.h"
#include "tick/tick_rules.h"

namespace quillorn {

using namespace tick;

namespace {

constexpr double kMaxPulseSeconds = 60.0; // longer lengths are held here

} // namespace

void Engine::fireDelayedPulses() {
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        for (int n = removeReached(b.pulseAt, b.pulseCount, tick); n > 0; --n) firePulse(b);
    }
}

void Engine::firePulse(Block& pulseBlock) {
    using namespace params::pulse;
    const double seconds = pulseBlock.params[kSync] != 0.0 ? pulseBlock.params[kPulseBeats] * 60.0 / bpm
                                                           : pulseBlock.params[kPulseLength];
    pulseConnected(pulseBlock, ticksOf(seconds, kMaxPulseSeconds));
}

void Engine::pulseConnected(Block& pulseBlock, int ticks) {
    const int from = slotOf(pulseBlock.id);
    if (from < 0) return;
    const ConnectionGraph::Row& row = graph.links[from];
    for (int i = 0; i < activeCount; ++i) {
        const int to = active[i];
        if (!row[to] || !isHub(kindOf(blocks[to]))) continue;
        strikeAgain(blocks[to]);
        pulse(blocks[to], ticks);
    }
}

} // namespace quillorn

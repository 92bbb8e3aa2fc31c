// The routing crossfade: when the links change, the chains that change fade out
// over fadeLength frames, the routing switches to the engine's current chains, and
// the rebuilt chains fade in over fadeLength frames; chains that stay the same play
// on at full gain throughout. A chunk never crosses the end of a fade.
#include "quillorn/engine.h"

#include <algorithm>

namespace quillorn {

namespace {

// Chain c of `from` has no equal in `to`: it is empty, or the chain of `to` that
// holds its first slot has another length or another slot at some position.
bool chainDiffers(const Chains& from, int c, const Chains& to) {
    const int length = from.chainLength[c];
    if (length == 0) return true;
    const int start = from.chainStart[c];
    const int other = to.chainOf[from.order[start]];
    if (other < 0 || to.chainLength[other] != length) return true;
    return !std::equal(from.order.begin() + start, from.order.begin() + start + length,
                       to.order.begin() + to.chainStart[other]);
}

} // namespace

void Engine::beginRoutingFade() {
    routingChanged = false;
    // A running fade-out switches, at its end, to the chains as they are then.
    if (fadeState == 1) return;

    std::bitset<kMaxBlocks> changed;
    for (int c = 0; c < routing.chainCount; ++c)
        if (chainDiffers(routing, c, chains)) changed.set(static_cast<std::size_t>(c));
    if (changed.none()) {
        switchRouting(); // nothing to fade out: new chains fade in
        return;
    }
    // Reversing a fade-in continues from the gain it reached.
    fadePos = fadeState == 2 ? fadeLength - fadePos : 0;
    fadeChains = changed;
    fadeState = 1;
}

void Engine::switchRouting() {
    oldRouting = routing;
    routing = chains;
    fadeChains.reset();
    for (int c = 0; c < routing.chainCount; ++c)
        if (chainDiffers(routing, c, oldRouting)) fadeChains.set(static_cast<std::size_t>(c));
    fadePos = 0;
    fadeState = fadeChains.any() ? 2 : 0;
}

} // namespace quillorn

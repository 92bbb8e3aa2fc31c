// Small rules the stages of the tick share: block roles, the power sums, tick
// arithmetic and defined conversions of parameter values.
#pragma once

#include "quillorn/engine.h"

#include "tick/params.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace quillorn::tick {

using gen::BlockKind;
using gen::BlockType;

inline BlockKind kindOf(const Block& b) { return gen::kBlocks[static_cast<std::size_t>(b.type)].kind; }

// Blocks that power, and are powered by, what links to them.
inline bool isHub(BlockKind k) {
    return k == BlockKind::AudioSource || k == BlockKind::PowerSource || k == BlockKind::Gate;
}

// What opens an audio source: static, hit, beam and press power (notes and held
// keys play voices of their own instead).
inline bool sourcePowered(const Block& b) { return b.staticPower + b.hitCount + b.beamPower + b.pressHold > 0; }

// A tick entry (hit, pulse) is due once the tick reaches it. Compared as the
// signed distance, so the 32-bit tick count may wrap.
inline bool reached(uint32_t at, uint32_t now) { return static_cast<int32_t>(at - now) <= 0; }

// Removes the entries that are due, keeping the order of the rest; returns how
// many were removed.
template <std::size_t N>
int removeReached(std::array<uint32_t, N>& entries, int32_t& count, uint32_t now) {
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (!reached(entries[i], now)) entries[kept++] = entries[i];
    const int removed = count - kept;
    count = kept;
    return removed;
}

// An emitter or laser that fires or shines without power.
inline bool selfPowered(const Block& b) {
    if (b.type == BlockType::PowerEmitter) return b.params[params::emitter::kSelfPowered] != 0.0;
    if (b.type == BlockType::PowerLaser) return b.params[params::laser::kSelfPowered] != 0.0;
    return false;
}

// Calls f(slot) for every slot set in a row of links, in slot order.
template <typename F>
void forEachLinked(const ConnectionGraph::Row& row, F&& f) {
#if defined(__GLIBCXX__)
    // libstdc++ finds set bits a word at a time.
    for (std::size_t s = row._Find_first(); s < row.size(); s = row._Find_next(s)) f(static_cast<int>(s));
#else
    for (std::size_t s = 0; s < row.size(); ++s)
        if (row[s]) f(static_cast<int>(s));
#endif
}

// lround of a parameter value after holding it to [lo, hi], so the conversion is
// always defined (a patch may hold any number); NaN reads as `otherwise`.
inline long roundWithin(double v, double lo, double hi, double otherwise) {
    if (v != v) v = otherwise;
    return std::lround(v < lo ? lo : (v > hi ? hi : v));
}

// A value held to [lo, hi]; NaN reads as `otherwise`.
inline double within(double v, double lo, double hi, double otherwise) {
    if (v != v) return otherwise;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Ticks of a length in seconds (lround(seconds x 240)), the length first held to
// [0, maxSeconds].
inline int32_t ticksOf(double seconds, double maxSeconds) {
    return static_cast<int32_t>(roundWithin(seconds * Engine::kTicksPerSecond, 0.0,
                                            maxSeconds * Engine::kTicksPerSecond, 0.0));
}

} // namespace quillorn::tick

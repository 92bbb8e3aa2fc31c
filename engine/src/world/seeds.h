// How each random stream of a world is seeded. A stream is a PCG32 generator
// seeded from an initial state and a stream number (increment = 2 x stream + 1).
#pragma once

#include "quillorn/dmath.h"

#include <cstdint>

namespace quillorn::seeds {

// The engine's stream: particle values, beam and arpeggio draws.
inline constexpr uint64_t kEngineStream = 15726070495360670683ull;
// Noise voices of a source.noise block.
inline constexpr uint64_t kNoiseStream = 0x2545f4914f6cdd1dull;

inline void engine(Pcg32& rng, uint64_t patchSeed) { rng.seed(patchSeed, kEngineStream); }

// A block's own stream depends on its id alone, not on the patch seed.
inline void block(Pcg32& rng, uint32_t id) { rng.seed(id ^ 0x6a1a5eedull, id); }

// Voice `voice` (0..8) of a source.noise block; all arithmetic modulo 2^64.
inline void noiseVoice(Pcg32& rng, uint32_t id, uint64_t patchSeed, int voice) {
    const uint64_t initState =
        uint64_t{id} + patchSeed * 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(voice) * 0x1000193ull;
    rng.seed(initState, kNoiseStream);
}

} // namespace quillorn::seeds

#include "quillorn/finite_output.h"

#include <cstdint>
#include <cstring>

namespace quillorn {

void silenceNonFinite(float* samples, std::size_t count) {
    // Infinities and NaNs are the floats whose exponent bits are all set. Masking
    // by bit tests keeps the loop free of branches, so it vectorises.
    constexpr uint32_t kExponent = 0x7f800000u;
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        const uint32_t keep = (bits & kExponent) == kExponent ? 0u : ~0u;
        bits &= keep;
        std::memcpy(samples + i, &bits, sizeof bits);
    }
}

} // namespace quillorn

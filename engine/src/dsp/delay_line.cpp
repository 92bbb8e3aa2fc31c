#include "quillorn/dsp.h"

#include <algorithm>

namespace quillorn::dsp {

void DelayLine::bind(float* ring, uint64_t ringLength) {
    // The index wraps with a 32-bit mask, so only a power of two up to 2^32 makes a
    // ring whose every slot is reachable and no index falls outside it.
    const bool powerOfTwo = ringLength != 0 && (ringLength & (ringLength - 1)) == 0;
    if (ring == nullptr || !powerOfTwo || ringLength > (uint64_t{1} << 32)) {
        unbind();
        return;
    }
    std::fill_n(ring, ringLength, 0.0f);
    data = ring;
    length = ringLength;
    mask = static_cast<uint32_t>(ringLength - 1);
    position = 0;
}

} // namespace quillorn::dsp

#include "quillorn/dsp.h"

#include <algorithm>

namespace quillorn::dsp {

void DelayLine::bind(float* ring, uint64_t ringLength) {
    if (ring == nullptr || ringLength == 0) {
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

#include "quillorn/dsp.h"

#include <cmath>
#include <limits>

namespace quillorn::dsp {

void ChompFx::process(float* L, float* R, int n) {
    if (n <= 0) return;

    Biquad l = left, r = right;
    int64_t count = counter;
    for (int i = 0; i < n; ++i) {
        // Jumps happen only on 128-frame boundaries, so an interval that is not a
        // multiple of 128 is in effect rounded up to one.
        if ((count & 127) == 0 && count >= nextJump) {
            const float u = rng.nextFloat();
            centre = static_cast<double>(std::lround(static_cast<double>(u) * 10000.0)) + 100.0; // Hz
            l.set(Biquad::Peaking, centre, q, gain, sampleRate);
            r.b0 = l.b0;
            r.b1 = l.b1;
            r.b2 = l.b2;
            r.a1 = l.a1;
            r.a2 = l.a2;
            // An interval beyond the counter's range means no further jump (and no
            // signed overflow).
            if (__builtin_add_overflow(count, interval, &nextJump))
                nextJump = interval > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        }
        L[i] = static_cast<float>(l.step(L[i]));
        R[i] = static_cast<float>(r.step(R[i]));
        ++count;
    }
    left = l;
    right = r;
    counter = count;
}

} // namespace quillorn::dsp

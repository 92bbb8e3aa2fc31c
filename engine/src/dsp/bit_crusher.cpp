#include "quillorn/dsp.h"

#include "dsp/held.h"

#include <cmath>

namespace quillorn::dsp {

namespace {

// The curve has 65,536 points over [-1, 1): point i sits at i * 2^-16 * 2 - 1 and
// holds that position plus a small bias (which keeps exact steps on the upper
// side) quantised down to the step.
constexpr double kLastPoint = 65535.0;

inline double point(int32_t i, double step) { return std::floor(((i * 0x1p-16) * 2.0 - 1.0 + 0.0001) / step); }

// Inputs at or beyond the curve's ends read its first or last point.
inline double crush(double x, double step, double lowEnd, double highEnd) {
    const double h = ((x + 1.0) * kLastPoint) * 0.5;
    double q;
    if (h <= 0.0) {
        q = lowEnd;
    } else if (h >= kLastPoint) {
        q = highEnd;
    } else {
        const int32_t j = dmath::truncToI32(h);
        const double fr = h - j;
        q = (1.0 - fr) * point(j, step) + fr * point(j + 1, step);
    }
    return q * step;
}

} // namespace

void BitCrusherFx::set(double bits, double mix) {
    step = 1.0 / dmath::exp2(bits - 1.0);
    const MixGains g = equalPowerMix(mix);
    dry = g.dry;
    wet = g.wet;
}

void BitCrusherFx::process(float* L, float* R, int n) const {
    const double s = held(step, kMinStep, kMaxStep), w = wet, d = dry;
    const double lowEnd = point(0, s);
    const double highEnd = point(65535, s);
    for (int i = 0; i < n; ++i) {
        const double l = L[i];
        const double r = R[i];
        L[i] = static_cast<float>(crush(l, s, lowEnd, highEnd) * w + l * d);
        R[i] = static_cast<float>(crush(r, s, lowEnd, highEnd) * w + r * d);
    }
}

} // namespace quillorn::dsp

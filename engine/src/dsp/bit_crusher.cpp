#include "quillorn/dsp.h"

#include <cmath>

namespace quillorn::dsp {

namespace {

// The curve has 65,536 points over [-1, 1); point i quantises i * 2^-16 * 2 - 1
// (plus a small bias that keeps exact steps on the upper side) down to the step.
constexpr double kLastPoint = 65535.0;

inline double crush(double x, double step) {
    const double h = ((x + 1.0) * kLastPoint) * 0.5;
    double q;
    if (h <= 0.0) {
        q = std::floor(-0.9999 / step);
    } else if (h >= kLastPoint) {
        q = std::floor(1.000069482421875 / step);
    } else {
        const int32_t j = dmath::truncToI32(h);
        const double fr = h - j;
        const double c0 = std::floor(((j * 0x1p-16) * 2.0 - 1.0 + 0.0001) / step);
        const double c1 = std::floor((((j + 1) * 0x1p-16) * 2.0 - 1.0 + 0.0001) / step);
        q = (1.0 - fr) * c0 + fr * c1;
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
    const double s = step, w = wet, d = dry;
    for (int i = 0; i < n; ++i) {
        const double l = L[i];
        const double r = R[i];
        L[i] = static_cast<float>(crush(l, s) * w + l * d);
        R[i] = static_cast<float>(crush(r, s) * w + r * d);
    }
}

} // namespace quillorn::dsp

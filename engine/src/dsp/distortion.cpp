#include "quillorn/dsp.h"

#include "dsp/held.h"

#include <cmath>

namespace quillorn::dsp {

namespace {

constexpr double kLastPoint = 4095.0;         // the curve has 4096 points
constexpr double kDegree = 0.017453292519943295; // pi / 180

// The classic Web Audio distortion curve (3 + k) * u * 20 deg / (pi + k |u|),
// with a dead zone below |u| = 0.001.
inline double curve(double u, double k) {
    if (std::fabs(u) < 0.001) return 0.0;
    return (((u * (3.0 + k)) * 20.0) * kDegree) / (std::fabs(u) * k + dmath::kPi);
}

// Curve point i sits at u = i * 2^-12 * 2 - 1.
inline double point(int32_t i) { return (i * 0x1p-12) * 2.0 - 1.0; }

inline double shape(double x, double k, double lowEnd, double highEnd) {
    const double h = ((x + 1.0) * kLastPoint) * 0.5;
    if (h <= 0.0) return lowEnd;
    if (h >= kLastPoint) return highEnd;
    const int32_t j = dmath::truncToI32(h);
    const double fr = h - j;
    return fr * curve(point(j + 1), k) + (1.0 - fr) * curve(point(j), k);
}

} // namespace

void DistortionFx::process(float* L, float* R, int n) const {
    const double kk = held(k, 0.0, kMaxAmount), w = wet, d = dry;
    const double lowEnd = ((-20.0 * (3.0 + kk)) * kDegree) / (kk + dmath::kPi);
    const double highEnd = curve(0.99951171875, kk); // the last point, 2047/2048
    for (int i = 0; i < n; ++i) {
        const double l = L[i];
        const double r = R[i];
        L[i] = static_cast<float>(shape(l, kk, lowEnd, highEnd) * w + l * d);
        R[i] = static_cast<float>(shape(r, kk, lowEnd, highEnd) * w + r * d);
    }
}

} // namespace quillorn::dsp

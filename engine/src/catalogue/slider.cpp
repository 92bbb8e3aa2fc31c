/*
 * Undoes a parameter's transform to recover its linear slider-scale value s, then places s between
 * min and max, logarithmically or linearly.
 */
#include "catalogue/slider.h"

#include "quillorn/dmath.h"

namespace quillorn {

bool toSlider(const gen::ParamInfo& param, double value, double& out) {
    double s = 0.0;
    switch (param.transform) {
    case gen::Transform::None: return false;
    // Each case inverts the matching case of gen::mapAutomation.
    case gen::Transform::Identity: s = value; break;
    case gen::Transform::SubtractFrom: s = param.k - value; break;
    case gen::Transform::Minus: s = value + param.k; break;
    case gen::Transform::Divide: s = value * param.k; break;
    default: return false;
    }
    const double lo = param.min;
    const double hi = param.max;
    // Also refuses a NaN bound, since every comparison with NaN is false.
    if (!(lo < hi)) return false;
    if (lo > 0.0 && param.logScale) {
        // Both arguments are at least 1: dmath::log2 needs x > 0.
        const double clamped = s > lo ? s : lo;
        out = dmath::log2(clamped / lo) / dmath::log2(hi / lo);
        return true;
    }
    // Unclamped: with min 0 and max 10, an Identity value of 15 gives 1.5.
    out = (s - lo) / (hi - lo);
    return true;
}

} // namespace quillorn

// A setting within the range a unit can use (library-internal).
#pragma once

namespace quillorn::dsp {

// v within [lo, hi]; NaN reads as lo. Every value inside the range comes back as it
// was, bit for bit, so a limit changes nothing that plays within it.
constexpr double held(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v < hi ? v : hi;
}

// v, or lo when v is below it or NaN.
constexpr double atLeast(double v, double lo) { return v >= lo ? v : lo; }

} // namespace quillorn::dsp

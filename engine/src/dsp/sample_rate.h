// How the units take a sample rate (library-internal).
#pragma once

#include <limits>

namespace quillorn::dsp {

inline bool isUsableRate(double rate) { return rate > 0.0 && rate < std::numeric_limits<double>::infinity(); }

// `asked` when it is a positive finite number, otherwise the rate the unit already
// has: a bad rate changes nothing that depends on it.
inline double usableRate(double asked, double current) { return isUsableRate(asked) ? asked : current; }

} // namespace quillorn::dsp

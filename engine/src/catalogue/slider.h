// Slider positions of parameter values, for the engine's modulators.
#pragma once

#include "quillorn/catalogue.h"

namespace quillorn {

// Where `value` sits on the parameter's slider: 0 at min, 1 at max, the inverse of
// gen::mapAutomation on linear sliders. On a log slider (min above 0) the position
// is log2(s / min) / log2(max / min), and a value at or below min gives 0. Otherwise
// the position is not clamped: values outside the range give positions below 0 or
// above 1. Returns false, leaving `out` untouched, for a row without a slider or
// with min not below max. Allocates nothing.
bool toSlider(const gen::ParamInfo& param, double value, double& out);

} // namespace quillorn

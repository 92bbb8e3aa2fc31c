// The additive spectra behind the morphing tables (library-internal).
#pragma once

#include "quillorn/dsp.h"

#include <cstddef>
#include <span>

namespace quillorn::dsp::detail {

inline constexpr std::size_t kSpectrumBins = 513;  // bins 0 to 512; bin h is harmonic h of the table
inline constexpr std::size_t kRecipeSignal = 4096; // samples of the time-domain recipes

// Clears the 513 bins and adds the partials of `table` (0..8) at morph position
// x (0 to 1). A partial of amplitude A and phase phi at bin h sounds as
// A sin(h theta + phi) once synthesised. `work` holds kRecipeSignal values of
// scratch for the recipes made from a time signal.
void spectrum(int table, double x, std::span<Complex> bins, std::span<Complex> work);

} // namespace quillorn::dsp::detail

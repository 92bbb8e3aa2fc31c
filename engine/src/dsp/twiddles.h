// The process-wide twiddle tables behind the library's transforms (library-internal).
// Each is built once, on first use, under guarded static initialisation, so no
// static initialiser of another file can see it unfilled.
#pragma once

#include "quillorn/dsp.h"

#include <array>
#include <vector>

namespace quillorn::dsp {

// Largest transform the shared double-precision table serves (forwardFft's limit).
inline constexpr std::size_t kSharedTwiddleSize = 4096;

// fftTwiddles(kSharedTwiddleSize): every stage length up to 4096.
const std::vector<Complex>& sharedFftTwiddles();

// Entry i is cos(2 pi i / 2048) and entry 1024 + i its sine, for i = 0..1023, each
// computed by dmath and rounded to float once, so every build convolves with the
// same bits.
const std::array<float, 2048>& convolutionTwiddles();

} // namespace quillorn::dsp

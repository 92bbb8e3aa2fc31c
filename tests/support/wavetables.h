// Shared helpers for the wavetable tests: banks are built once per test program
// (building them is the slow part), and a forward transform of any real table.
#pragma once

#include "quillorn/dsp.h"

#include <span>
#include <vector>

namespace quillorn::test {

// Built on first use and kept for the whole test program.
const dsp::WavetableBank& wavetableBank48k();
const dsp::TableBank& tableBank48k();

// Unscaled forward DFT of a real table of power-of-two length (any length; the
// library's forwardFft stops at 4096). A sinusoid A sin(2 pi k t / n + phi) shows
// as bin k = -i A n/2 e^(i phi).
std::vector<dsp::Complex> forwardSpectrum(std::span<const float> table);

} // namespace quillorn::test

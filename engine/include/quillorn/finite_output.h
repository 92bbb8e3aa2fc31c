// The last guard where audio leaves the engine for a host or a file: a sample that
// is not a finite number becomes 0. Finite samples pass with their bits; the guard
// reads every sample once, allocates nothing, takes no lock and makes no system
// call, so it runs on the audio thread after every render.
#pragma once

#include <cstddef>

namespace quillorn {

// Sets every infinite or NaN sample of samples[0..count) to 0.
void silenceNonFinite(float* samples, std::size_t count);

} // namespace quillorn

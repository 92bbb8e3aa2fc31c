/*
 * Lazily builds one 48 kHz wavetable bank and one table bank, each shared by every later call, and
 * computes a forward spectrum by way of the library's inverse transform.
 */
#include "support/wavetables.h"

namespace quillorn::test {

const dsp::WavetableBank& wavetableBank48k() {
    static const dsp::WavetableBank bank(48000.0);
    return bank;
}

const dsp::TableBank& tableBank48k() {
    static const dsp::TableBank bank(48000.0);
    return bank;
}

std::vector<dsp::Complex> forwardSpectrum(std::span<const float> table) {
    std::vector<dsp::Complex> x(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) x[i] = dsp::Complex(table[i], 0.0);
    // Conjugating before and after the inverse transform turns it into the forward one.
    for (auto& v : x) v = std::conj(v);
    dsp::inverseFft(x);
    for (auto& v : x) v = std::conj(v);
    return x;
}

} // namespace quillorn::test

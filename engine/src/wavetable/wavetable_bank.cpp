#include "quillorn/dsp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quillorn::dsp {

namespace {

// Type bytes of the three rows; the harmonic rules are keyed by them.
constexpr uint8_t kRowTypes[3] = {1, 2, 3};

uint32_t tableSizeFor(double sampleRate) {
    if (sampleRate <= 24000.0) return 2048;
    if (sampleRate <= 88200.0) return 4096;
    return 16384;
}

// Fourier sine coefficient b(n) of harmonic n >= 1 for a type byte.
double amplitude(uint8_t type, uint32_t n) {
    const double u = 2.0 / (n * dmath::kPi);
    const bool odd = (n & 1u) != 0;
    switch (type) {
    case 1: // square
        if (n == 1) return 1.2732395447351628; // 4/pi
        return odd ? u + u : 0.0;
    case 2: { // triangle: odd harmonics alternate in sign (3, 7, 11, ... negative)
        if (n == 1) return 0.8105694691387023; // 8/pi^2
        if (!odd) return 0.0;
        const double b = (u + u) * u;
        return ((n + 3) & 2u) != 0 ? -b : b;
    }
    case 3: // sawtooth
        if (n == 1) return 0.6366197723675814; // 2/pi
        return odd ? u : -u;
    default:
        return n == 1 ? 1.0 : 0.0;
    }
}

} // namespace

WavetableBank::WavetableBank(double rate)
    : sampleRate(rate),
      size(tableSizeFor(rate)),
      // log2 of a power of two is its count of trailing zeros: 33, 36 or 42 ranges.
      ranges(3u * static_cast<uint32_t>(std::countr_zero(size))),
      lowestFrequency(rate / size) {
    const uint32_t half = size / 2;
    data.assign(static_cast<std::size_t>(3) * ranges * size, 0.0f);
    std::vector<Complex> x(size);

    for (uint32_t r = 0; r < 3; ++r) {
        const uint8_t type = kRowTypes[r];
        double scale = 1.0; // 1 / peak of the row's fullest range, shared by all its ranges
        for (uint32_t j = 0; j < ranges; ++j) {
            // Culling: range j keeps 2^(-j/3) of the harmonics below half.
            const double h = dmath::exp2((j * -400.0) / 1200.0);
            const uint32_t partials = std::min(dmath::truncToU32(h * half) + 1, half);

            std::fill(x.begin(), x.end(), Complex{});
            for (uint32_t n = 1; n < partials; ++n) {
                const double b = amplitude(type, n);
                x[n] = Complex(0.0, -b / 2);
                x[size - n] = Complex(0.0, b / 2);
            }
            // Real part: sum of b(n) sin(2 pi n k / size).
            inverseFft(x);

            if (j == 0) {
                double peak = 0.0;
                for (const Complex& v : x) peak = std::max(peak, std::fabs(v.real()));
                if (peak > 0.0) scale = 1.0 / peak;
            }
            float* dst = data.data() + (static_cast<std::size_t>(r) * ranges + j) * size;
            for (uint32_t k = 0; k < size; ++k) dst[k] = static_cast<float>(x[k].real() * scale);
        }
    }
}

std::span<const float> WavetableBank::table(uint32_t row, uint32_t range) const {
    if (row >= 3 || range >= ranges) return {};
    return {data.data() + (static_cast<std::size_t>(row) * ranges + range) * size, size};
}

WavetableBank::Lookup WavetableBank::lookup(Waveform waveform, double frequency) const {
    const double last = static_cast<double>(ranges - 1);
    // Multiples of the lowest frequency; 0 and NaN count as half of it (range 0).
    const double a = (frequency != 0.0 && frequency == frequency) ? std::fabs(frequency) / lowestFrequency : 0.5;
    double p = 0.0;
    if (a > 0.0 && a < std::numeric_limits<double>::infinity()) {
        // One range per third of an octave; the +1 moves to the sparser range early.
        p = ((dmath::log2(a) * 1200.0) / 400.0) + 1.0;
    } else if (a > 0.0) {
        p = last; // infinitely high: the last range
    }
    p = p < 0.0 ? 0.0 : (p > last ? last : p);

    const uint32_t l = dmath::truncToU32(p);
    const uint32_t row = waveform == Waveform::Square ? 0u : (waveform == Waveform::Triangle ? 1u : 2u);
    Lookup k;
    k.lower = table(row, l);
    k.upper = l < ranges - 1 ? table(row, l + 1) : k.lower;
    k.fraction = p - l;
    return k;
}

} // namespace quillorn::dsp

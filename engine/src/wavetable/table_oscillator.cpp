#include "quillorn/dsp.h"

#include "dsp/sample_rate.h"

#include <algorithm>
#include <cmath>

namespace quillorn::dsp {

void TableOscillator::setFrequency(double frequency, const TableBank* tableBank, double rate) {
    bank = tableBank;
    sampleRate = usableRate(rate, sampleRate);
    tableFrequency = std::fabs(frequency) / TableBank::period(table);
    increment = tableFrequency / sampleRate;
    bands = bank != nullptr ? bank->bands(tableFrequency) : TableBank::Bands{};
}

double TableOscillator::next(double cents) {
    if (cents != 0.0 && bank != nullptr) {
        const double f = dmath::exp2(cents / 1200) * tableFrequency;
        return sample(bank->bands(f), f / sampleRate);
    }
    return sample(bands, increment);
}

double TableOscillator::sample(TableBank::Bands b, double inc) {
    // The phase stays in [0, 1) unless an owner wrote it from outside.
    double ph = phase;
    if (!(ph >= 0.0 && ph < 1.0)) {
        ph = ph - std::floor(ph);
        if (!(ph >= 0.0 && ph < 1.0)) ph = 0.0; // NaN, infinities, or 1 by rounding
    }

    double out = 0.0;
    if (bank != nullptr) {
        const int t = std::clamp(table, 0, TableBank::kTables - 1);
        const double pos = position > 0.0 ? (position < 1.0 ? position : 1.0) : 0.0; // NaN reads as 0
        const double p = pos * 63;
        const uint32_t frame = std::min(dmath::truncToU32(p), 62u);
        const double ff = p - frame;
        const float* frameA = bank->data.data() + (static_cast<std::size_t>(t) * TableBank::kFrames + frame) * TableBank::stride;
        const float* frameB = frameA + TableBank::stride;

        // Both frames at one level, each read linearly around the phase, then morphed.
        auto level = [&](uint32_t l) {
            const uint32_t n = TableBank::sizes[l];
            const uint32_t m = n - 1;
            const double x = n * ph;
            const uint32_t i = dmath::truncToU32(x);
            const double fr = x - i;
            // The phase is in [0, 1) so i < n; the mask is a second guard.
            const uint32_t i0 = i & m;
            const uint32_t i1 = (i + 1) & m;
            const float* a = frameA + TableBank::offsets[l];
            const float* c = frameB + TableBank::offsets[l];
            const double va = static_cast<double>(a[i1] - a[i0]) * fr + a[i0];
            const double vb = static_cast<double>(c[i1] - c[i0]) * fr + c[i0];
            return va + (vb - va) * ff;
        };

        const double sA = level(std::min(b.level, 9u));
        out = b.fraction > 0.0 ? sA + (level(std::min(b.level, 8u) + 1) - sA) * b.fraction : sA;
    }
    // A NaN or infinite step (a bad frequency, cents or rate) holds the phase. The
    // test is on the step, off the phase's chain from frame to frame.
    const double step = std::isfinite(inc) ? inc : 0.0;
    const double next = ph + step;
    phase = next - std::trunc(next);
    position = (targetPosition - position) * smoothing + position;
    return out;
}

} // namespace quillorn::dsp

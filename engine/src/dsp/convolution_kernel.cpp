// A prepared impulse for the partitioned convolver.
#include "quillorn/dsp.h"

#include "dsp/fft_paths.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillorn::dsp {

namespace {

// 10^(-58/20): every impulse is normalised to this RMS (at 44.1 kHz).
constexpr double kMinus58Db = 1.289139621677226 * 0x1p-10;
// An impulse quieter than this (silence included) is scaled as if it had this RMS.
constexpr double kRmsFloor = 1.25e-4;

// Transforms `taps` taps of src, zero-padded to `size` points, into bins
// 0..size/2 of re and im.
void partitionSpectrum(const float* src, int taps, int size, float* fftRe, float* fftIm, float* re, float* im) {
    fft::realForwardFloat(simd::widest(), src, taps, size, re, im, fftRe, fftIm);
}

} // namespace

// A move takes the buffers and leaves the source as a default kernel: its sizes
// must not outlive the buffers they describe.
ConvolutionKernel::ConvolutionKernel(ConvolutionKernel&& other) noexcept { swap(other); }

ConvolutionKernel& ConvolutionKernel::operator=(ConvolutionKernel&& other) noexcept {
    if (this != &other) {
        ConvolutionKernel taken(std::move(other));
        swap(taken);
    }
    return *this;
}

void ConvolutionKernel::swap(ConvolutionKernel& other) noexcept {
    std::swap(length, other.length);
    std::swap(capacity, other.capacity);
    std::swap(tailParts, other.tailParts);
    std::swap(tailCapacity, other.tailCapacity);
    impulse.swap(other.impulse);
    head.swap(other.head);
    midRe.swap(other.midRe);
    midIm.swap(other.midIm);
    tailRe.swap(other.tailRe);
    tailIm.swap(other.tailIm);
    fftRe.swap(other.fftRe);
    fftIm.swap(other.fftIm);
}

void ConvolutionKernel::reserve(int frames) {
    frames = std::max(frames, kTailSize);
    capacity = frames;
    tailCapacity = (frames - 1) >> 10;
    length = 0;
    tailParts = 0;
    // Whole 1024-tap partitions, so the last tail partition reads inside the array.
    const std::size_t impulseSize = static_cast<std::size_t>(tailCapacity + 1) * kTailSize;
    const std::size_t tailSize = static_cast<std::size_t>(tailCapacity) * kTailBins;
    for (int c = 0; c < 2; ++c) {
        impulse[c].assign(impulseSize, 0.0f);
        head[c].assign(kHeadTaps, 0.0f);
        midRe[c].assign(kMidParts * kMidBins, 0.0f);
        midIm[c].assign(kMidParts * kMidBins, 0.0f);
        tailRe[c].assign(tailSize, 0.0f);
        tailIm[c].assign(tailSize, 0.0f);
    }
    fftRe.assign(2 * kTailSize, 0.0f);
    fftIm.assign(2 * kTailSize, 0.0f);
}

void ConvolutionKernel::build(const float* left, const float* right, unsigned frames, double srcRate, double dstRate) {
    length = 0;
    tailParts = 0;
    if (left == nullptr || frames == 0 || capacity == 0) return;

    const bool mono = right == nullptr;
    const float* src[2] = {left, mono ? left : right};
    const double ratio = srcRate / dstRate;
    // frames / ratio is positive, infinite or NaN; the conversion is defined for all.
    const int64_t fit = dmath::truncToI64(std::floor(frames / ratio));
    const int n = static_cast<int>(std::min<int64_t>(capacity, fit));
    if (n <= 0) return;

    // Level.
    double sum = 0.0;
    const int sources = mono ? 1 : 2;
    for (int c = 0; c < sources; ++c) {
        for (unsigned i = 0; i < frames; ++i) {
            const double v = src[c][i];
            sum += v * v;
        }
    }
    const double rms = std::sqrt(sum / (static_cast<double>(frames) * sources));
    const double g = (44100.0 / dstRate) * (kMinus58Db * (1.0 / std::max(rms, kRmsFloor)));

    for (int c = 0; c < sources; ++c) {
        // Linear resampling; beyond the last source frame it interpolates toward 0.
        const float* s = src[c];
        float* dst = impulse[c].data();
        for (int m = 0; m < n; ++m) {
            const double p = m * ratio;
            const int64_t j = dmath::truncToI64(p);
            const double here = s[j];
            const double next = j + 1 < frames ? s[j + 1] : 0.0;
            dst[m] = static_cast<float>(((next - here) * (p - static_cast<double>(j)) + here) * g);
        }
        std::fill(impulse[c].begin() + n, impulse[c].end(), 0.0f);

        const int headTaps = std::min(n, kHeadTaps);
        std::copy_n(dst, headTaps, head[c].begin());
        std::fill(head[c].begin() + headTaps, head[c].end(), 0.0f);
    }

    tailParts = n < kTailSize + 1 ? 0 : (n - 1) >> 10;

    for (int c = 0; c < sources; ++c) {
        const float* imp = impulse[c].data();
        for (int p = 0; p < kMidParts; ++p) {
            partitionSpectrum(imp + kHeadTaps + kHeadTaps * p, kHeadTaps, 2 * kHeadTaps, fftRe.data(), fftIm.data(),
                              midRe[c].data() + p * kMidBins, midIm[c].data() + p * kMidBins);
        }
        for (int t = 0; t < tailParts; ++t) {
            const std::size_t at = static_cast<std::size_t>(t) * kTailBins;
            partitionSpectrum(imp + kTailSize + static_cast<std::size_t>(kTailSize) * t, kTailSize, 2 * kTailSize,
                              fftRe.data(), fftIm.data(), tailRe[c].data() + at, tailIm[c].data() + at);
        }
    }

    if (mono) {
        // Both channels take the left channel's kernel.
        std::copy(impulse[0].begin(), impulse[0].end(), impulse[1].begin());
        std::copy(head[0].begin(), head[0].end(), head[1].begin());
        std::copy(midRe[0].begin(), midRe[0].end(), midRe[1].begin());
        std::copy(midIm[0].begin(), midIm[0].end(), midIm[1].begin());
        const std::size_t used = static_cast<std::size_t>(tailParts) * kTailBins;
        std::copy_n(tailRe[0].begin(), used, tailRe[1].begin());
        std::copy_n(tailIm[0].begin(), used, tailIm[1].begin());
    }

    length = n;
}

} // namespace quillorn::dsp

// Zero-latency partitioned convolution.
//
// Per channel the output is three sums of the same input history:
//   taps 0..127     directly, frame by frame;
//   taps 128..1023  seven 128-tap partitions, overlap-save with 256-point FFTs,
//                   computed at the end of each 128-frame block for the next one;
//   taps 1024..     1024-tap partitions, overlap-save with 2048-point FFTs,
//                   computed at the end of each 1024-frame block for the next one.
// The long partitions only need input spectra that are already known, so their
// products are added to an accumulator during the block (a share at every
// 128-frame step); the end of the block then adds partition 0 alone and
// transforms back. That keeps the costliest 128-frame step near the average.
//
// blockPos and tailPos advance together (tailPos = blockPos mod 128), so all block
// work falls on 128-frame boundaries and a call is processed in runs that end on
// one: the result is the same whatever the call sizes.
#include "quillorn/dsp.h"

#include "dsp/fft_paths.h"
#include "dsp/simd.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace quillorn::dsp {

namespace {

using Kernel = ConvolutionKernel;

constexpr int kBlock = Convolver::kBlock;         // 128
constexpr int kTailBlock = Convolver::kTailBlock; // 1024
constexpr int kMidSize = 2 * kBlock;              // 256-point transforms
constexpr int kTailSize = 2 * kTailBlock;         // 2048-point transforms
constexpr float kMidScale = 0.00390625f;          // 1 / 256
constexpr float kTailScale = 0.00048828125f;      // 1 / 2048

// The per-frame and per-bin loops on W lanes (1: plain scalar code), each element
// computed with the scalar code's operations in its order.
template <int W>
struct Lanewise {
    // y += x * h over `bins` complex bins: y + (xr hr - xi hi), y + (xr hi + hr xi).
    static QUILLORN_INLINE void multiplyAdd(float* __restrict yRe, float* __restrict yIm, const float* __restrict xRe,
                                            const float* __restrict xIm, const float* __restrict hRe,
                                            const float* __restrict hIm, int bins) {
        int k = 0;
        if constexpr (W > 1) {
            using L = simd::Lanes<float, W>;
            for (; k + W <= bins; k += W) {
                const typename L::V xr = L::load(xRe + k), xi = L::load(xIm + k);
                const typename L::V hr = L::load(hRe + k), hi = L::load(hIm + k);
                L::store(yRe + k, L::load(yRe + k) + (xr * hr - xi * hi));
                L::store(yIm + k, L::load(yIm + k) + (xr * hi + hr * xi));
            }
        }
        for (; k < bins; ++k) {
            yRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
            yIm[k] += xRe[k] * hIm[k] + hRe[k] * xIm[k];
        }
    }

    // h[f] = the sum over m < taps of head[m] * in[f - m], from +0 in order of m,
    // for f < len. Frames go side by side, a few vectors of them at a time.
    static QUILLORN_INLINE void headSums(const float* head, int taps, const float* in, int len, float* h) {
        int f = 0;
        if constexpr (W > 1) {
            using L = simd::Lanes<float, W>;
            using V = typename L::V;
            constexpr int kRows = 4;
            for (; f + kRows * W <= len; f += kRows * W) {
                V acc[kRows];
                for (V& a : acc) a = L::splat(0.0f);
                for (int m = 0; m < taps; ++m) {
                    const V w = L::splat(head[m]);
                    const float* src = in + f - m;
#pragma GCC unroll 4
                    for (int r = 0; r < kRows; ++r) acc[r] = acc[r] + w * L::load(src + r * W);
                }
                for (int r = 0; r < kRows; ++r) L::store(h + f + r * W, acc[r]);
            }
            for (; f + W <= len; f += W) {
                V acc = L::splat(0.0f);
                for (int m = 0; m < taps; ++m) acc = acc + L::splat(head[m]) * L::load(in + f - m);
                L::store(h + f, acc);
            }
        }
        for (; f < len; ++f) {
            float acc = 0.0f;
            for (int m = 0; m < taps; ++m) acc += head[m] * in[f - m];
            h[f] = acc;
        }
    }
};

#if QUILLORN_SIMD_AVX2
QUILLORN_TARGET_AVX2 void multiplyAdd8(float* yRe, float* yIm, const float* xRe, const float* xIm, const float* hRe,
                                      const float* hIm, int bins) {
    Lanewise<8>::multiplyAdd(yRe, yIm, xRe, xIm, hRe, hIm, bins);
}
QUILLORN_TARGET_AVX2 void headSums8(const float* head, int taps, const float* in, int len, float* h) {
    Lanewise<8>::headSums(head, taps, in, len, h);
}
#endif

void multiplyAdd(simd::Width width, float* yRe, float* yIm, const float* xRe, const float* xIm, const float* hRe,
                 const float* hIm, int bins) {
#if QUILLORN_SIMD_AVX2
    if (width == simd::Width::Bits256) return multiplyAdd8(yRe, yIm, xRe, xIm, hRe, hIm, bins);
#endif
#if QUILLORN_SIMD
    if (width != simd::Width::Scalar) return Lanewise<4>::multiplyAdd(yRe, yIm, xRe, xIm, hRe, hIm, bins);
#endif
    (void)width;
    Lanewise<1>::multiplyAdd(yRe, yIm, xRe, xIm, hRe, hIm, bins);
}

void headSums(simd::Width width, const float* head, int taps, const float* in, int len, float* h) {
#if QUILLORN_SIMD_AVX2
    if (width == simd::Width::Bits256) return headSums8(head, taps, in, len, h);
#endif
#if QUILLORN_SIMD
    if (width != simd::Width::Scalar) return Lanewise<4>::headSums(head, taps, in, len, h);
#endif
    (void)width;
    Lanewise<1>::headSums(head, taps, in, len, h);
}

// The frames blockPos .. blockPos + len - 1 of one channel, all inside one
// 128-frame block: stores the input and writes the output in place.
void runDirect(simd::Width width, Convolver::Channel& ch, const float* head, int taps, bool withTail, int blockPos,
               int tailPos, float* x, int len, double dry, double wet) {
    float* in = ch.midIn.data() + kBlock + blockPos;
    std::copy_n(x, len, in);
    std::copy_n(x, len, ch.tailIn.data() + kTailBlock + tailPos);

    // Head taps: midIn holds the last 128 inputs of every frame of the run in
    // order, so the frames are summed side by side, each in order of tap.
    float early[kBlock];
    headSums(width, head, taps, in, len, early);

    const float* mid = ch.midOut.data() + blockPos;
    const float* tail = ch.tailOut.data() + tailPos;
    for (int f = 0; f < len; ++f) {
        // Without tail partitions the tail output is stale: it is left out.
        const float late = withTail ? tail[f] : 0.0f;
        const float conv = (mid[f] + late) + early[f];
        x[f] = static_cast<float>(static_cast<double>(conv) * wet + static_cast<double>(in[f]) * dry);
    }
}

void midStep(simd::Width width, Convolver::Channel& ch, const float* kRe, const float* kIm, int ring, float* re,
             float* im) {
    constexpr int bins = Kernel::kMidBins;
    fft::realForwardFloat(width, ch.midIn.data(), kMidSize, kMidSize, ch.midRe.data() + ring * bins,
                          ch.midIm.data() + ring * bins, re, im);

    // Y = sum over d of the input spectrum d blocks old times partition d.
    float yRe[bins];
    float yIm[bins];
    std::fill_n(yRe, bins, 0.0f);
    std::fill_n(yIm, bins, 0.0f);
    for (int d = 0; d < Kernel::kMidParts; ++d) {
        const int slot = (ring - d + Kernel::kMidParts) % Kernel::kMidParts;
        multiplyAdd(width, yRe, yIm, ch.midRe.data() + slot * bins, ch.midIm.data() + slot * bins, kRe + d * bins,
                    kIm + d * bins, bins);
    }
    // Overlap-save: only the second half of the inverse is valid.
    fft::hermitianInverseFloat(width, yRe, yIm, kMidSize, kMidScale, ch.midOut.data(), re, im);
    std::copy_n(ch.midIn.data() + kBlock, kBlock, ch.midIn.data());
}

void tailStep(simd::Width width, Convolver::Channel& ch, const float* kRe, const float* kIm, int ring, float* re,
              float* im) {
    constexpr int bins = Kernel::kTailBins;
    const std::size_t at = static_cast<std::size_t>(ring) * bins;
    fft::realForwardFloat(width, ch.tailIn.data(), kTailSize, kTailSize, ch.tailRe.data() + at, ch.tailIm.data() + at,
                          re, im);

    // Partitions 1.. were added during the block; partition 0 completes the sum.
    multiplyAdd(width, ch.accRe.data(), ch.accIm.data(), ch.tailRe.data() + at, ch.tailIm.data() + at, kRe, kIm, bins);
    fft::hermitianInverseFloat(width, ch.accRe.data(), ch.accIm.data(), kTailSize, kTailScale, ch.tailOut.data(), re,
                               im);
    std::copy_n(ch.tailIn.data() + kTailBlock, kTailBlock, ch.tailIn.data());
    std::fill(ch.accRe.begin(), ch.accRe.end(), 0.0f);
    std::fill(ch.accIm.begin(), ch.accIm.end(), 0.0f);
}

} // namespace

// A move takes the buffers and leaves the source as a default convolver: its
// capacity must not outlive the buffers it describes.
Convolver::Convolver(Convolver&& other) noexcept { swap(other); }

Convolver& Convolver::operator=(Convolver&& other) noexcept {
    if (this != &other) {
        Convolver taken(std::move(other));
        swap(taken);
    }
    return *this;
}

void Convolver::swap(Convolver& other) noexcept {
    channel.swap(other.channel);
    std::swap(blockPos, other.blockPos);
    std::swap(tailPos, other.tailPos);
    std::swap(midRing, other.midRing);
    std::swap(tailRing, other.tailRing);
    std::swap(capacity, other.capacity);
    fftRe.swap(other.fftRe);
    fftIm.swap(other.fftIm);
}

void Convolver::reserve(int partitions) {
    capacity = std::max(partitions, 1);
    const std::size_t tailSize = static_cast<std::size_t>(capacity) * Kernel::kTailBins;
    for (Channel& ch : channel) {
        ch.midIn.assign(kMidSize, 0.0f);
        ch.midOut.assign(kBlock, 0.0f);
        ch.midRe.assign(Kernel::kMidParts * Kernel::kMidBins, 0.0f);
        ch.midIm.assign(Kernel::kMidParts * Kernel::kMidBins, 0.0f);
        ch.tailIn.assign(kTailSize, 0.0f);
        ch.tailOut.assign(kTailBlock, 0.0f);
        ch.tailRe.assign(tailSize, 0.0f);
        ch.tailIm.assign(tailSize, 0.0f);
        ch.accRe.assign(Kernel::kTailBins, 0.0f);
        ch.accIm.assign(Kernel::kTailBins, 0.0f);
    }
    fftRe.assign(kTailSize, 0.0f);
    fftIm.assign(kTailSize, 0.0f);
    blockPos = tailPos = midRing = tailRing = 0;
}

void Convolver::reset() {
    for (Channel& ch : channel) {
        for (std::vector<float>* v : {&ch.midIn, &ch.midOut, &ch.midRe, &ch.midIm, &ch.tailIn, &ch.tailOut, &ch.tailRe,
                                      &ch.tailIm, &ch.accRe, &ch.accIm})
            std::fill(v->begin(), v->end(), 0.0f);
    }
    blockPos = tailPos = midRing = tailRing = 0;
}

void Convolver::process(const ConvolutionKernel& kernel, float* L, float* R, int n, double dry, double wet) {
    if (kernel.length <= 0 || capacity == 0 || n <= 0) return;

    const int headTaps = std::min(kernel.length, Kernel::kHeadTaps);
    const int parts = std::min(capacity, kernel.tailParts);
    // Tail partitions 1 .. parts - 1 handled per 128-frame step: ceil((parts - 1) / 8).
    const int perStep = parts < 2 ? 0 : (parts + 6) >> 3;
    float* io[2] = {L, R};
    const simd::Width width = simd::widest();

    for (int done = 0; done < n;) {
        const int len = std::min(n - done, kBlock - blockPos);
        for (int c = 0; c < 2; ++c)
            runDirect(width, channel[c], kernel.head[c].data(), headTaps, parts > 0, blockPos, tailPos, io[c] + done, len,
                      dry, wet);
        done += len;
        blockPos += len;
        tailPos += len;
        if (blockPos < kBlock) continue;

        blockPos = 0;
        for (int c = 0; c < 2; ++c)
            midStep(width, channel[c], kernel.midRe[c].data(), kernel.midIm[c].data(), midRing, fftRe.data(),
                    fftIm.data());
        midRing = (midRing + 1) % Kernel::kMidParts;

        if (parts == 0) {
            tailPos %= kTailBlock;
            continue;
        }
        if (tailPos == kTailBlock) {
            tailPos = 0;
            for (int c = 0; c < 2; ++c)
                tailStep(width, channel[c], kernel.tailRe[c].data(), kernel.tailIm[c].data(), tailRing, fftRe.data(),
                         fftIm.data());
            tailRing = (tailRing + 1) % capacity;
        }
        assert(tailPos % kBlock == 0);
        // This step's share of the partitions for the next tail output, from input
        // spectra of earlier blocks.
        const int step = tailPos / kBlock;
        const int last = std::min(step * perStep + perStep, parts - 1);
        for (int d = step * perStep + 1; d <= last; ++d) {
            const std::size_t slot = static_cast<std::size_t>((tailRing - d % capacity + capacity) % capacity);
            const std::size_t part = static_cast<std::size_t>(d) * Kernel::kTailBins;
            for (int c = 0; c < 2; ++c) {
                Channel& ch = channel[c];
                multiplyAdd(width, ch.accRe.data(), ch.accIm.data(), ch.tailRe.data() + slot * Kernel::kTailBins,
                            ch.tailIm.data() + slot * Kernel::kTailBins, kernel.tailRe[c].data() + part,
                            kernel.tailIm[c].data() + part, Kernel::kTailBins);
            }
        }
    }
}

} // namespace quillorn::dsp

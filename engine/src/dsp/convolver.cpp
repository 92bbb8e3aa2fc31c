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

#include <algorithm>
#include <cassert>

namespace quillorn::dsp {

namespace {

using K = ConvolutionKernel;

constexpr int kBlock = Convolver::kBlock;         // 128
constexpr int kTailBlock = Convolver::kTailBlock; // 1024
constexpr int kMidSize = 2 * kBlock;              // 256-point transforms
constexpr int kTailSize = 2 * kTailBlock;         // 2048-point transforms
constexpr float kMidScale = 0.00390625f;          // 1 / 256
constexpr float kTailScale = 0.00048828125f;      // 1 / 2048

// y += x * h over `bins` complex bins.
void multiplyAdd(float* __restrict yRe, float* __restrict yIm, const float* __restrict xRe,
                 const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm, int bins) {
    for (int k = 0; k < bins; ++k) {
        yRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        yIm[k] += xRe[k] * hIm[k] + hRe[k] * xIm[k];
    }
}

// Real part of the inverse transform of a spectrum given by its bins 0..size/2,
// completed by Hermitian symmetry; the second half of the result, scaled, goes to out.
void inverseSecondHalf(const float* specRe, const float* specIm, int size, float scale, float* re, float* im,
                       float* out) {
    const int half = size / 2;
    std::copy_n(specRe, half + 1, re);
    std::copy_n(specIm, half + 1, im);
    for (int k = 1; k < half; ++k) {
        re[size - k] = specRe[k];
        im[size - k] = -specIm[k];
    }
    inverseFftFloat(re, im, size);
    for (int j = 0; j < half; ++j) out[j] = re[half + j] * scale;
}

// The frames blockPos .. blockPos + len - 1 of one channel, all inside one
// 128-frame block: stores the input and writes the output in place.
void runDirect(Convolver::Channel& ch, const float* head, int taps, bool withTail, int blockPos, int tailPos,
               float* x, int len, double dry, double wet) {
    float* in = ch.midIn.data() + kBlock + blockPos;
    std::copy_n(x, len, in);
    std::copy_n(x, len, ch.tailIn.data() + kTailBlock + tailPos);

    // Head taps: midIn holds the last 128 inputs of every frame of the run in
    // order, so the frames are summed side by side, each in order of tap.
    float h[kBlock];
    std::fill_n(h, len, 0.0f);
    for (int m = 0; m < taps; ++m) {
        const float w = head[m];
        const float* src = in - m;
        for (int f = 0; f < len; ++f) h[f] += w * src[f];
    }

    const float* mid = ch.midOut.data() + blockPos;
    const float* tail = ch.tailOut.data() + tailPos;
    for (int f = 0; f < len; ++f) {
        // Without tail partitions the tail output is stale: it is left out.
        const float b = withTail ? tail[f] : 0.0f;
        const float conv = (mid[f] + b) + h[f];
        x[f] = static_cast<float>(static_cast<double>(conv) * wet + static_cast<double>(in[f]) * dry);
    }
}

void midStep(Convolver::Channel& ch, const float* kRe, const float* kIm, int ring, float* re, float* im) {
    constexpr int bins = K::kMidBins;
    std::copy_n(ch.midIn.data(), kMidSize, re);
    std::fill_n(im, kMidSize, 0.0f);
    forwardFftFloat(re, im, kMidSize);
    std::copy_n(re, bins, ch.midRe.data() + ring * bins);
    std::copy_n(im, bins, ch.midIm.data() + ring * bins);

    // Y = sum over d of the input spectrum d blocks old times partition d.
    float yRe[bins];
    float yIm[bins];
    std::fill_n(yRe, bins, 0.0f);
    std::fill_n(yIm, bins, 0.0f);
    for (int d = 0; d < K::kMidParts; ++d) {
        const int slot = (ring - d + K::kMidParts) % K::kMidParts;
        multiplyAdd(yRe, yIm, ch.midRe.data() + slot * bins, ch.midIm.data() + slot * bins, kRe + d * bins,
                    kIm + d * bins, bins);
    }
    inverseSecondHalf(yRe, yIm, kMidSize, kMidScale, re, im, ch.midOut.data());
    std::copy_n(ch.midIn.data() + kBlock, kBlock, ch.midIn.data());
}

void tailStep(Convolver::Channel& ch, const float* kRe, const float* kIm, int ring, float* re, float* im) {
    constexpr int bins = K::kTailBins;
    std::copy_n(ch.tailIn.data(), kTailSize, re);
    std::fill_n(im, kTailSize, 0.0f);
    forwardFftFloat(re, im, kTailSize);
    const std::size_t at = static_cast<std::size_t>(ring) * bins;
    std::copy_n(re, bins, ch.tailRe.data() + at);
    std::copy_n(im, bins, ch.tailIm.data() + at);

    // Partitions 1.. were added during the block; partition 0 completes the sum.
    multiplyAdd(ch.accRe.data(), ch.accIm.data(), ch.tailRe.data() + at, ch.tailIm.data() + at, kRe, kIm, bins);
    inverseSecondHalf(ch.accRe.data(), ch.accIm.data(), kTailSize, kTailScale, re, im, ch.tailOut.data());
    std::copy_n(ch.tailIn.data() + kTailBlock, kTailBlock, ch.tailIn.data());
    std::fill(ch.accRe.begin(), ch.accRe.end(), 0.0f);
    std::fill(ch.accIm.begin(), ch.accIm.end(), 0.0f);
}

} // namespace

void Convolver::reserve(int partitions) {
    capacity = std::max(partitions, 1);
    const std::size_t tailSize = static_cast<std::size_t>(capacity) * K::kTailBins;
    for (Channel& ch : channel) {
        ch.midIn.assign(kMidSize, 0.0f);
        ch.midOut.assign(kBlock, 0.0f);
        ch.midRe.assign(K::kMidParts * K::kMidBins, 0.0f);
        ch.midIm.assign(K::kMidParts * K::kMidBins, 0.0f);
        ch.tailIn.assign(kTailSize, 0.0f);
        ch.tailOut.assign(kTailBlock, 0.0f);
        ch.tailRe.assign(tailSize, 0.0f);
        ch.tailIm.assign(tailSize, 0.0f);
        ch.accRe.assign(K::kTailBins, 0.0f);
        ch.accIm.assign(K::kTailBins, 0.0f);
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

    const int headTaps = std::min(kernel.length, K::kHeadTaps);
    const int parts = std::min(capacity, kernel.tailParts);
    // Tail partitions 1 .. parts - 1 handled per 128-frame step: ceil((parts - 1) / 8).
    const int perStep = parts < 2 ? 0 : (parts + 6) >> 3;
    float* io[2] = {L, R};

    for (int done = 0; done < n;) {
        const int len = std::min(n - done, kBlock - blockPos);
        for (int c = 0; c < 2; ++c)
            runDirect(channel[c], kernel.head[c].data(), headTaps, parts > 0, blockPos, tailPos, io[c] + done, len,
                      dry, wet);
        done += len;
        blockPos += len;
        tailPos += len;
        if (blockPos < kBlock) continue;

        blockPos = 0;
        for (int c = 0; c < 2; ++c)
            midStep(channel[c], kernel.midRe[c].data(), kernel.midIm[c].data(), midRing, fftRe.data(), fftIm.data());
        midRing = (midRing + 1) % K::kMidParts;

        if (parts == 0) {
            tailPos %= kTailBlock;
            continue;
        }
        if (tailPos == kTailBlock) {
            tailPos = 0;
            for (int c = 0; c < 2; ++c)
                tailStep(channel[c], kernel.tailRe[c].data(), kernel.tailIm[c].data(), tailRing, fftRe.data(),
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
            const std::size_t part = static_cast<std::size_t>(d) * K::kTailBins;
            for (int c = 0; c < 2; ++c) {
                Channel& ch = channel[c];
                multiplyAdd(ch.accRe.data(), ch.accIm.data(), ch.tailRe.data() + slot * K::kTailBins,
                            ch.tailIm.data() + slot * K::kTailBins, kernel.tailRe[c].data() + part,
                            kernel.tailIm[c].data() + part, K::kTailBins);
            }
        }
    }
}

} // namespace quillorn::dsp

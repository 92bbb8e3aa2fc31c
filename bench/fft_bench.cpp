// The engine's FFTs at every size it uses, each beside FFTW 3.3 on the same job in
// the same run (time per transform; compare ratios within one run, not across runs).
//
//   double, forwardFft:                  4096 (the table bank's signal recipes), and
//                                        256 and 2048 for scale;
//   double, inverseFft with the table:   64 .. 2048 (the table bank's levels);
//   double, inverseFft without a table:  2048, 4096, 16384 (the band-limited
//                                        wavetables at 22.05, 48 and 96 kHz);
//   float, split layout, both ways:      256 and 2048 (the convolver), and the
//                                        convolver's own transforms (a real input
//                                        in, bins 0 .. n/2 out; those bins in, half
//                                        the real output out) beside FFTW's
//                                        real-input transforms, to show what a
//                                        real-input algorithm (other bits) would
//                                        save.
//
// FFTW runs in place with plans made with FFTW_MEASURE; the float reference uses
// its split-array interface, the layout the convolver works in. Every buffer is
// aligned to 64 bytes for both (a misaligned one costs ours 10 to 25 %). Transforms
// are unscaled, so a buffer transformed over and over grows: every buffer starts
// at a small magnitude and is refilled before it could overflow (or, for float,
// leave the normal range), which costs well under 1 % of a transform.
#include "quillorn/dsp.h"

#include "dsp/fft_paths.h"
#include "dsp/twiddles.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

using quillorn::dsp::Complex;

namespace dsp = quillorn::dsp;

namespace {

// n values on a 64-byte boundary.
template <typename T>
struct Aligned {
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> p;
    std::size_t n;
    explicit Aligned(std::size_t count)
        : p(static_cast<T*>(std::aligned_alloc(64, (count * sizeof(T) + 63) / 64 * 64))), n(count) {}
    T* data() const { return p.get(); }
    T& operator[](std::size_t i) const { return p[i]; }
};

// A work buffer refilled from a fixed source every `period` transforms. Random
// values of magnitude up to `scale`; repeated unscaled transforms multiply the
// RMS by sqrt(n) each, so `period` is chosen to stay far from overflow.
template <typename T>
struct Refilled {
    std::vector<T> source;
    Aligned<T> work;
    int period = 1;
    int left = 0;

    Refilled(std::size_t n, double scale, int everyN, uint64_t seed) : source(n), work(n), period(everyN) {
        quillorn::Pcg32 rng;
        rng.seed(seed, 3);
        for (T& v : source) v = T(static_cast<typename T::value_type>((rng.nextDouble() * 2 - 1) * scale),
                                  static_cast<typename T::value_type>((rng.nextDouble() * 2 - 1) * scale));
    }
    std::span<T> next() {
        if (left-- == 0) {
            std::copy(source.begin(), source.end(), work.data());
            left = period - 1;
        }
        return {work.data(), work.n};
    }
};

// Split float arrays refilled the same way.
struct RefilledSplit {
    std::vector<float> sourceRe, sourceIm;
    Aligned<float> re, im;
    int period = 1;
    int left = 0;

    RefilledSplit(int n, int everyN) : sourceRe(n), sourceIm(n), re(n), im(n), period(everyN) {
        quillorn::Pcg32 rng;
        rng.seed(static_cast<uint64_t>(n), 5);
        for (int i = 0; i < n; ++i) {
            sourceRe[i] = (rng.nextFloat() * 2 - 1) * 1e-20f;
            sourceIm[i] = (rng.nextFloat() * 2 - 1) * 1e-20f;
        }
    }
    void refill() {
        if (left-- == 0) {
            std::copy(sourceRe.begin(), sourceRe.end(), re.data());
            std::copy(sourceIm.begin(), sourceIm.end(), im.data());
            left = period - 1;
        }
    }
};

// Doubles from 1e-200 grow by at most n per transform: 32 transforms of 16384
// points stay below 1e-60.
constexpr double kDoubleScale = 1e-200;
constexpr int kDoublePeriod = 32;
// Floats from 1e-20 (products with the smallest twiddle stay normal) grow by about
// sqrt(n) per transform: 8 transforms of 2048 points stay below 1e7.
constexpr int kFloatPeriod = 8;

void perTransform(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(state.range(0)) + " points");
}

} // namespace

// ---------------------------------------------------------------------------
// Double precision, complex

static void BM_Fft_Double_Forward(benchmark::State& state) {
    Refilled<Complex> x(static_cast<std::size_t>(state.range(0)), kDoubleScale, kDoublePeriod, 1);
    for (auto _ : state) {
        dsp::forwardFft(x.next());
        benchmark::ClobberMemory();
    }
    perTransform(state);
}

static void BM_Fft_Double_InverseTable(benchmark::State& state) {
    Refilled<Complex> x(static_cast<std::size_t>(state.range(0)), kDoubleScale, kDoublePeriod, 2);
    const std::vector<Complex>& table = dsp::sharedFftTwiddles();
    for (auto _ : state) {
        dsp::inverseFft(x.next(), table);
        benchmark::ClobberMemory();
    }
    perTransform(state);
}

static void BM_Fft_Double_InverseDirect(benchmark::State& state) {
    Refilled<Complex> x(static_cast<std::size_t>(state.range(0)), kDoubleScale, kDoublePeriod, 3);
    for (auto _ : state) {
        dsp::inverseFft(x.next());
        benchmark::ClobberMemory();
    }
    perTransform(state);
}

static void BM_Fftw_Double(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Refilled<Complex> x(static_cast<std::size_t>(n), kDoubleScale, kDoublePeriod, 4);
    auto* data = reinterpret_cast<fftw_complex*>(x.work.data());
    fftw_plan plan = fftw_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        x.next();
        fftw_execute(plan);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    perTransform(state);
}

BENCHMARK(BM_Fft_Double_Forward)->Arg(256)->Arg(2048)->Arg(4096);
BENCHMARK(BM_Fftw_Double)->Arg(256)->Arg(2048)->Arg(4096);
BENCHMARK(BM_Fft_Double_InverseTable)->RangeMultiplier(2)->Range(64, 2048);
BENCHMARK(BM_Fftw_Double)->RangeMultiplier(2)->Range(64, 1024);
BENCHMARK(BM_Fft_Double_InverseDirect)->Arg(2048)->Arg(4096)->Arg(16384);
BENCHMARK(BM_Fftw_Double)->Arg(16384);

// ---------------------------------------------------------------------------
// Single precision, split real and imaginary arrays

static void BM_Fft_Float_Forward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RefilledSplit x(n, kFloatPeriod);
    for (auto _ : state) {
        x.refill();
        dsp::forwardFftFloat(x.re.data(), x.im.data(), n);
        benchmark::ClobberMemory();
    }
    perTransform(state);
}

static void BM_Fft_Float_Inverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RefilledSplit x(n, kFloatPeriod);
    for (auto _ : state) {
        x.refill();
        dsp::inverseFftFloat(x.re.data(), x.im.data(), n);
        benchmark::ClobberMemory();
    }
    perTransform(state);
}

// FFTW's split-array interface computes the forward transform; the inverse is the
// same plan with the two arrays swapped, at the same cost.
static void BM_Fftw_Float_Split(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RefilledSplit x(n, kFloatPeriod);
    fftwf_iodim dim{n, 1, 1};
    fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, x.re.data(), x.im.data(), x.re.data(),
                                                x.im.data(), FFTW_MEASURE);
    for (auto _ : state) {
        x.refill();
        fftwf_execute_split_dft(plan, x.re.data(), x.im.data(), x.re.data(), x.im.data());
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    perTransform(state);
}

BENCHMARK(BM_Fft_Float_Forward)->Arg(256)->Arg(2048);
BENCHMARK(BM_Fft_Float_Inverse)->Arg(256)->Arg(2048);
BENCHMARK(BM_Fftw_Float_Split)->Arg(256)->Arg(2048);

// The convolver's transforms: bins 0 .. n/2 of n real values, and the second half
// of the real part of the inverse of such bins.
static void BM_Fft_Float_ConvolverForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RefilledSplit x(n, kFloatPeriod);
    x.refill();
    Aligned<float> binsRe(n / 2 + 1), binsIm(n / 2 + 1), workRe(n), workIm(n);
    const auto width = quillorn::simd::widest();
    for (auto _ : state) {
        dsp::fft::realForwardFloat(width, x.re.data(), n, n, binsRe.data(), binsIm.data(), workRe.data(), workIm.data());
        benchmark::ClobberMemory();
    }
    perTransform(state);
}

static void BM_Fft_Float_ConvolverInverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RefilledSplit x(n, kFloatPeriod);
    x.refill();
    Aligned<float> out(n / 2), workRe(n), workIm(n);
    const auto width = quillorn::simd::widest();
    for (auto _ : state) {
        dsp::fft::hermitianInverseFloat(width, x.re.data(), x.im.data(), n, 1.0f / static_cast<float>(n), out.data(),
                                        workRe.data(), workIm.data());
        benchmark::ClobberMemory();
    }
    perTransform(state);
}

// FFTW's real-input transforms (out of place, as they must be).
static void BM_Fftw_Float_RealForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RefilledSplit x(n, kFloatPeriod);
    Aligned<fftwf_complex> bins(static_cast<std::size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, x.re.data(), bins.data(), FFTW_MEASURE);
    x.left = 0;
    x.refill();
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    perTransform(state);
}

static void BM_Fftw_Float_RealInverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RefilledSplit x(n, kFloatPeriod);
    Aligned<fftwf_complex> bins(static_cast<std::size_t>(n / 2 + 1));
    // The plan overwrites its input, so every run starts from the same bins.
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, bins.data(), x.re.data(), FFTW_MEASURE | FFTW_DESTROY_INPUT);
    x.refill();
    std::vector<fftwf_complex> source(static_cast<std::size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k) {
        source[k][0] = x.sourceRe[k];
        source[k][1] = k == 0 || k == n / 2 ? 0.0f : x.sourceIm[k];
    }
    for (auto _ : state) {
        std::memcpy(bins.data(), source.data(), source.size() * sizeof(fftwf_complex));
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    perTransform(state);
}

BENCHMARK(BM_Fft_Float_ConvolverForward)->Arg(256)->Arg(2048);
BENCHMARK(BM_Fftw_Float_RealForward)->Arg(256)->Arg(2048);
BENCHMARK(BM_Fft_Float_ConvolverInverse)->Arg(256)->Arg(2048);
BENCHMARK(BM_Fftw_Float_RealInverse)->Arg(256)->Arg(2048);

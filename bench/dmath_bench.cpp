// ns per call of the engine's maths, beside the platform's libm for scale.
#include "quillorn/dmath.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace dmath = quillorn::dmath;

namespace {

// A spread of arguments so branch prediction sees what the engine sees.
template <int Count>
std::array<double, Count> arguments(double lo, double hi) {
    std::array<double, Count> a{};
    quillorn::Pcg32 rng;
    // Each draw u is mapped linearly onto the range: for sin, with lo = -20 and hi = 20, u = 0.25
    // gives -10.
    for (double& v : a) v = lo + (hi - lo) * rng.nextDouble();
    return a;
}

template <typename Fn>
void runUnary(benchmark::State& state, Fn fn, double lo, double hi) {
    const auto args = arguments<1024>(lo, hi);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(args[i]));
        // Masking with 1023 wraps the index because 1024 is a power of two: 1023 + 1 = 1024, and
        // 1024 & 1023 = 0.
        i = (i + 1) & 1023;
    }
    // One item per call, so items per second is calls per second.
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// -20 .. 20 covers about 40 / 2π ≈ 6.4 periods, so the arguments do not all fall in one range of
// the argument reduction.
static void BM_dmath_sin(benchmark::State& s) { runUnary(s, [](double x) { return dmath::sin(x); }, -20, 20); }
static void BM_libm_sin(benchmark::State& s) { runUnary(s, [](double x) { return std::sin(x); }, -20, 20); }
static void BM_dmath_cos(benchmark::State& s) { runUnary(s, [](double x) { return dmath::cos(x); }, -20, 20); }
// Over -30 .. 30 the results run from about 9.3e-10 to 1.07e9.
static void BM_dmath_exp2(benchmark::State& s) { runUnary(s, [](double x) { return dmath::exp2(x); }, -30, 30); }
static void BM_libm_exp2(benchmark::State& s) { runUnary(s, [](double x) { return std::exp2(x); }, -30, 30); }
// Over 1e-3 .. 1e4 the results run from about -10 to 13.3.
static void BM_dmath_log2(benchmark::State& s) { runUnary(s, [](double x) { return dmath::log2(x); }, 1e-3, 1e4); }
static void BM_libm_log2(benchmark::State& s) { runUnary(s, [](double x) { return std::log2(x); }, 1e-3, 1e4); }
// The exponent is fixed at -1.5: 0.1 gives 10^1.5 ≈ 31.6, and 20 gives about 0.0112.
static void BM_dmath_pow(benchmark::State& s) { runUnary(s, [](double x) { return dmath::pow(x, -1.5); }, 0.1, 20); }
static void BM_libm_pow(benchmark::State& s) { runUnary(s, [](double x) { return std::pow(x, -1.5); }, 0.1, 20); }
static void BM_dmath_exp10(benchmark::State& s) { runUnary(s, [](double x) { return dmath::exp10(x); }, -4, 4); }
static void BM_dmath_asin(benchmark::State& s) { runUnary(s, [](double x) { return dmath::asin(x); }, -1, 1); }
static void BM_libm_asin(benchmark::State& s) { runUnary(s, [](double x) { return std::asin(x); }, -1, 1); }

// Each dmath function is registered just before its libm counterpart; cos and exp10 have no
// counterpart here.
BENCHMARK(BM_dmath_sin);
BENCHMARK(BM_libm_sin);
BENCHMARK(BM_dmath_cos);
BENCHMARK(BM_dmath_exp2);
BENCHMARK(BM_libm_exp2);
BENCHMARK(BM_dmath_log2);
BENCHMARK(BM_libm_log2);
BENCHMARK(BM_dmath_pow);
BENCHMARK(BM_libm_pow);
BENCHMARK(BM_dmath_exp10);
BENCHMARK(BM_dmath_asin);
BENCHMARK(BM_libm_asin);

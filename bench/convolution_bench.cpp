// The convolver with the 2.5 s default impulse at 48 kHz, stereo, beside
// zita-convolver (Debian libzita-convolver-dev) on the same impulse in the same
// run, and building the kernel.
//
// BM_Convolver/P and BM_ZitaConvolver/P take calls of P frames (128 or 1024):
//   ns_per_frame    CPU time of the whole process (zita's worker threads included)
//                   per stereo frame;
//   worst_call_us   the calling thread's CPU time at the costliest position of the
//                   partition schedule, averaged over the cycles run (ours: the
//                   call that runs the 2048-point transforms; zita: the call that
//                   waits for its largest partitions);
//   mean_call_us    the calling thread's mean CPU time per call.
// 128 frames last 2667 us at 48 kHz, 1024 frames 21333 us.
//
// zita-convolver runs with its smallest partition equal to the call size, as a
// host would set it up (so it adds one call of latency; ours adds none), its later
// partitions on worker threads at normal priority, and process(sync = true): a
// call waits for a late partition instead of dropping it. Pin the run to one core
// (taskset) so the workers' time is spent where it is counted.
#include "quillorn/dsp.h"

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using quillorn::dsp::ConvolutionKernel;
using quillorn::dsp::Convolver;

namespace {

constexpr double kRate = 48000.0;
const int kFrames = static_cast<int>(2.5 * kRate);
// Calls per cycle of the partition schedule: zita's largest partition is 8192
// frames; ours repeats every 1024.
constexpr int kCycleFrames = 8192;

struct Impulse {
    std::vector<float> left, right;
    Impulse() : left(kFrames), right(kFrames) {
        quillorn::dsp::makeDefaultImpulse(left.data(), right.data(), kFrames, kRate);
    }
};

const Impulse& impulse() {
    static const Impulse ir;
    return ir;
}

std::vector<float> noise(int n, uint64_t seed) {
    quillorn::Pcg32 rng;
    rng.seed(seed, 1);
    std::vector<float> v(n);
    for (float& x : v) x = rng.nextFloat() - 0.5f;
    return v;
}

double threadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Calling-thread CPU time per call, per position in the schedule cycle.
class CallTimes {
public:
    explicit CallTimes(int period) : total_(kCycleFrames / period, 0.0) {}

    template <typename Call>
    void time(Call call) {
        const double t0 = threadCpuMicroseconds();
        call();
        total_[position_] += threadCpuMicroseconds() - t0;
        position_ = (position_ + 1) % static_cast<int>(total_.size());
        ++calls_;
    }

    void report(benchmark::State& state, int period) const {
        const double cycles = std::max(1.0, static_cast<double>(calls_) / static_cast<double>(total_.size()));
        double worst = 0.0, sum = 0.0;
        for (double t : total_) {
            worst = std::max(worst, t / cycles);
            sum += t;
        }
        state.SetItemsProcessed(state.iterations() * period);
        state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * period),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["worst_call_us"] = worst;
        state.counters["mean_call_us"] = sum / static_cast<double>(std::max<int64_t>(calls_, 1));
    }

private:
    std::vector<double> total_;
    int position_ = 0;
    int64_t calls_ = 0;
};

} // namespace

static void BM_Convolver(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    ConvolutionKernel kernel;
    kernel.reserve(kFrames);
    kernel.build(impulse().left.data(), impulse().right.data(), static_cast<unsigned>(kFrames), kRate, kRate);
    Convolver convolver;
    convolver.reserve(kernel.tailCapacity);
    const auto srcL = noise(period, 1);
    const auto srcR = noise(period, 2);
    std::vector<float> L(period), R(period);
    CallTimes times(period);
    for (auto _ : state) {
        std::copy(srcL.begin(), srcL.end(), L.begin());
        std::copy(srcR.begin(), srcR.end(), R.begin());
        times.time([&] { convolver.process(kernel, L.data(), R.data(), period, 0.5, 0.5); });
        benchmark::DoNotOptimize(L.data());
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    times.report(state, period);
}
BENCHMARK(BM_Convolver)->Arg(128)->Arg(1024)->MeasureProcessCPUTime();

// One zita-convolver per call size, set up once and kept for the life of the
// process: stopping its worker threads between benchmark runs hung now and then.
static Convproc* zitaConvolver(int period) {
    auto* c = new Convproc;
    c->set_options(Convproc::OPT_FFTW_MEASURE);
    if (c->configure(2, 2, static_cast<uint32_t>(kFrames), static_cast<uint32_t>(period),
                     static_cast<uint32_t>(period), Convproc::MAXPART, 0.5f) != 0)
        return nullptr;
    // zita-convolver takes non-const pointers but only reads the impulse.
    c->impdata_create(0, 0, 1, const_cast<float*>(impulse().left.data()), 0, kFrames);
    c->impdata_create(1, 1, 1, const_cast<float*>(impulse().right.data()), 0, kFrames);
    if (c->start_process(0, SCHED_OTHER) != 0) return nullptr;
    return c;
}

static void BM_ZitaConvolver(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    static Convproc* const by128 = zitaConvolver(128);
    static Convproc* const by1024 = zitaConvolver(1024);
    Convproc* conv = period == 128 ? by128 : by1024;
    if (conv == nullptr) {
        state.SkipWithError("zita-convolver did not start");
        return;
    }
    const auto srcL = noise(period, 1);
    const auto srcR = noise(period, 2);
    std::vector<float> L(period), R(period);
    CallTimes times(period);
    for (auto _ : state) {
        std::copy(srcL.begin(), srcL.end(), conv->inpdata(0));
        std::copy(srcR.begin(), srcR.end(), conv->inpdata(1));
        times.time([&] { conv->process(true); });
        std::copy_n(conv->outdata(0), period, L.begin());
        std::copy_n(conv->outdata(1), period, R.begin());
        benchmark::DoNotOptimize(L.data());
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    times.report(state, period);
}
BENCHMARK(BM_ZitaConvolver)->Arg(128)->Arg(1024)->MeasureProcessCPUTime();

static void BM_ConvolutionKernel_Build_2500ms(benchmark::State& state) {
    ConvolutionKernel kernel;
    kernel.reserve(kFrames);
    for (auto _ : state) {
        kernel.build(impulse().left.data(), impulse().right.data(), static_cast<unsigned>(kFrames), kRate, kRate);
        benchmark::DoNotOptimize(kernel.tailRe[1].data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvolutionKernel_Build_2500ms)->Unit(benchmark::kMillisecond);

// Resampling 44.1 kHz material to 48 kHz on top.
static void BM_ConvolutionKernel_Build_2500ms_Resampled(benchmark::State& state) {
    ConvolutionKernel kernel;
    kernel.reserve(kFrames);
    for (auto _ : state) {
        kernel.build(impulse().left.data(), impulse().right.data(), static_cast<unsigned>(kFrames), 44100.0, kRate);
        benchmark::DoNotOptimize(kernel.tailRe[1].data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvolutionKernel_Build_2500ms_Resampled)->Unit(benchmark::kMillisecond);

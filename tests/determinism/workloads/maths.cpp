// Determinism workloads: the engine's maths, its random generators and the mixing
// conventions.
#include "determinism/workloads/support.h"

#include "quillorn/dmath.h"

#include <cmath>
#include <limits>

namespace quillorn::determinism {

namespace {

// Every dmath workload feeds each result into the hasher, so a single changed bit in any value
// computed here changes that workload's hash.
void maths(WorkloadList& list) {
    list.add("dmath.sin", [](Hasher& h) {
        auto f = [](double x) { return dmath::sin(x); };
        sweep(h, -100.0, 100.0, 200000, f);
        sweep(h, -1e5, 1e5, 20001, f); // long-running phases
    });
    list.add("dmath.cos", [](Hasher& h) {
        auto f = [](double x) { return dmath::cos(x); };
        sweep(h, -100.0, 100.0, 200000, f);
        sweep(h, -1e5, 1e5, 20001, f);
    });
    list.add("dmath.asin", [](Hasher& h) {
        sweep(h, -1.25, 1.25, 100000, [](double x) { return dmath::asin(x); });
    });
    // exp2 over what its callers pass: pitches, gains down to -1000 dB (2^-166),
    // decay rates. Results stop at 2^-1022: below it they are subnormal, which a
    // thread in flush-to-zero mode returns as 0 (see Dmath.Exp2OfWholeNumbersIsExact
    // for the normal-mode property).
    list.add("dmath.exp2", [](Hasher& h) {
        auto f = [](double x) { return dmath::exp2(x); };
        sweep(h, -1.0, 1.0, 100000, f);
        sweep(h, -200.0, 200.0, 400000, f);
        sweep(h, -1022.0, 1023.0, 20450, f);
        // Whole-number exponents across the normal range, 2046 calls, each expected to give an
        // exact power of two.
        for (int k = -1022; k <= 1023; ++k) h.add(f(k));
        // Arguments past the top of the double range, infinity and NaN, so what exp2 returns on
        // overflowing and invalid input is pinned as well.
        for (double x : {1024.0, 5000.0, 1e300, kInf, kNaN}) h.add(f(x));
    });
    list.add("dmath.exp10", [](Hasher& h) {
        sweep(h, -30.0, 30.0, 100000, [](double x) { return dmath::exp10(x); });
    });
    list.add("dmath.log2", [](Hasher& h) {
        auto f = [](double x) { return dmath::log2(x); };
        // Binade sweep over the normal exponents -1022 to 1023, then two plain sweeps around 1 and
        // over twelve decades.
        binadeSweep(h, -1022, 1023, 4, f);
        sweep(h, 0.5, 2.0, 100000, f);
        sweep(h, 1e-6, 1e6, 100000, f);
    });
    list.add("dmath.pow", [](Hasher& h) {
        for (int k = -20; k <= 20; ++k)
            for (int j = 0; j < 64; ++j) {
                // The base is (1 + j/64) * 2^k: 64 mantissa steps in each of 41 binades; for
                // example j = 32, k = 3 gives 1.5 * 8 = 12.
                const double a = std::ldexp(1.0 + std::ldexp(j, -6), k);
                sweep(h, -8.0, 8.0, 64, [a](double b) { return dmath::pow(a, b); });
            }
        // Edge bases (both zeros, a negative base under integer and fractional exponents, a tiny
        // negative, NaN) against four exponents: 20 results.
        for (double a : {0.0, -0.0, -2.0, -1e-300, kNaN})
            for (double b : {-2.0, 0.0, 0.5, 2.0}) h.add(dmath::pow(a, b));
    });
    list.add("dmath.trunc", [](Hasher& h) {
        auto all = [&h](double v) {
            h.add(dmath::truncToI32(v));
            h.add(dmath::truncToU32(v));
            h.add(dmath::truncToI64(v));
        };
        // The edges of the three integer ranges, 2^31 - 1, 2^31, -2^31, -2^31 - 1, 2^32 - 1, 2^32
        // and ±2^63, plus zeros, NaN, infinities and huge values; all three truncations run on
        // each, so out-of-range handling is hashed too.
        for (double v : {0.0, -0.0, kNaN, kInf, -kInf, 2147483647.0, 2147483648.0, -2147483648.0,
                         -2147483649.0, 4294967295.0, 4294967296.0, 0x1p63, -0x1p63, 1e300, -1e300})
            all(v);
        // One ulp either side of each range edge, where a truncation can first go out of range.
        for (double v : {2147483647.0, -2147483648.0, 4294967295.0, 0x1p63}) {
            all(nextUp(v));
            all(nextDown(v));
        }
        // Three scales: fractions within ±3, values beyond 32 bits within ±1e10, and values beyond
        // 2^63 (about 9.22e18) within ±1e19.
        forEach(-3.0, 3.0, 6000, all);
        forEach(-1e10, 1e10, 100000, all);
        forEach(-1e19, 1e19, 10000, all);
    });
}

void random(WorkloadList& list) {
    list.add("random.pcg32-default", [](Hasher& h) {
        // A default-constructed generator, so its built-in starting state is pinned without any
        // seed call.
        Pcg32 g;
        for (int i = 0; i < 4096; ++i) h.add(g.nextU32());
    });
    list.add("random.pcg32-seeded", [](Hasher& h) {
        const uint64_t seeds[][2] = {{0, 0}, {1, 1}, {42, 54}, {0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull},
                                     {~0ull, ~0ull}, {12345, 0}};
        // The state and increment that seeding derives are hashed before any draw, then 500 draws
        // of each output kind.
        for (const auto& s : seeds) {
            Pcg32 g;
            g.seed(s[0], s[1]);
            h.add(g.state);
            h.add(g.inc);
            for (int i = 0; i < 500; ++i) h.add(g.nextU32());
            for (int i = 0; i < 500; ++i) h.add(g.nextFloat());
            for (int i = 0; i < 500; ++i) h.add(g.nextDouble());
        }
    });
    list.add("random.splitmix64", [](Hasher& h) {
        for (uint64_t s : {0ull, 1ull, 0x0123456789abcdefull, ~0ull}) {
            for (uint64_t k = 0; k < 4096; ++k) {
                const uint64_t z = dsp::splitMix64(s + k * 0x9e3779b97f4a7c15ull);
                h.add(z);
                // Keeping the top 53 bits and scaling by 2^-53 gives a double in [0, 1).
                h.add(static_cast<double>(z >> 11) * 0x1p-53);
            }
        }
    });
}

void mixing(WorkloadList& list) {
    list.add("mix.equal-power", [](Hasher& h) {
        auto gains = [&h](double m) {
            const dsp::MixGains g = dsp::equalPowerMix(m);
            h.add(g.dry);
            h.add(g.wet);
        };
        // Mix values half a unit beyond either end of 0..1, not only inside it.
        forEach(-0.5, 1.5, 8192, gains);
        // Values just inside each end and far outside, each with its one-ulp neighbours.
        for (double m : {0.0005, 0.9995, 0.001, 0.999, -3.0, 7.0}) {
            gains(m);
            gains(nextUp(m));
            gains(nextDown(m));
        }
    });
    // Subnormal inputs included: they must come out as 0 whatever the thread's mode.
    list.add("mix.flush-tiny", [](Hasher& h) {
        for (double sign : {1.0, -1.0}) {
            // Every power of two from the smallest double subnormal 2^-1074 up to 2^8, and 1.75
            // times each.
            for (int k = -1074; k <= 8; ++k) {
                h.add(dsp::flushTiny(sign * std::ldexp(1.0, k)));
                h.add(dsp::flushTiny(sign * std::ldexp(1.75, k)));
            }
            // The same for floats, whose smallest subnormal is 2^-149.
            for (int k = -149; k <= 8; ++k) {
                h.add(dsp::flushTiny(static_cast<float>(sign * std::ldexp(1.0, k))));
                h.add(dsp::flushTiny(static_cast<float>(sign * std::ldexp(1.75, k))));
            }
            for (double v : {1e-30, nextUp(1e-30), nextDown(1e-30)}) h.add(dsp::flushTiny(sign * v));
            for (float v : {1e-30f, nextUp(1e-30f), nextDown(1e-30f)}) h.add(dsp::flushTiny(static_cast<float>(sign) * v));
            h.add(dsp::flushTiny(sign * kInf));
            h.add(dsp::flushTiny(static_cast<float>(sign * kInf)));
        }
        // NaN in both widths, once, since its sign is not what this checks.
        h.add(dsp::flushTiny(kNaN));
        h.add(dsp::flushTiny(std::numeric_limits<float>::quiet_NaN()));
    });
}

// The three builders are registered together under the group name "maths".
const WorkloadGroup kGroup("maths", [](WorkloadList& list) {
    maths(list);
    random(list);
    mixing(list);
});

} // namespace

} // namespace quillorn::determinism

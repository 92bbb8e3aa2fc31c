// Shared checks for the stereo effect units: stereo test signals, delay memory
// lent from a plain buffer, call-size invariance with allocation guards, the
// equal-power mix law, and units that must leave the audio alone without their
// delay lines.
#pragma once

#include "quillorn/dsp.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#define QUILLORN_TEST_HAS_FTZ 1
#endif

namespace quillorn::test {

struct Stereo {
    std::vector<float> L, R;

    explicit Stereo(int n = 0) : L(n, 0.0f), R(n, 0.0f) {}
    int frames() const { return static_cast<int>(L.size()); }
};

// Uniform noise in [-amplitude, amplitude) on both channels, different per channel.
inline Stereo noise(int n, float amplitude = 1.0f, uint64_t seed = 1) {
    Stereo s(n);
    Pcg32 rng;
    rng.seed(seed, 7);
    for (int i = 0; i < n; ++i) {
        s.L[i] = (rng.nextFloat() * 2.0f - 1.0f) * amplitude;
        s.R[i] = (rng.nextFloat() * 2.0f - 1.0f) * amplitude;
    }
    return s;
}

// A unit with its delay lines bound to memory owned here, as an engine pool lends
// it. Not copyable: the lines point into `memory`.
template <typename Fx, std::size_t Lines>
struct WithLines {
    Fx fx{};
    std::vector<float> memory;

    explicit WithLines(uint64_t length) : memory(Lines * length, 0.75f) { // bind must clear it
        for (std::size_t i = 0; i < Lines; ++i) fx.lines[i].bind(memory.data() + i * length, length);
    }
    WithLines(const WithLines&) = delete;
    WithLines& operator=(const WithLines&) = delete;
};

// Every non-zero sample of a channel, by frame: impulses and their echoes.
inline std::map<int, float> nonZeroSamples(const std::vector<float>& x) {
    std::map<int, float> m;
    for (int i = 0; i < static_cast<int>(x.size()); ++i)
        if (x[i] != 0.0f) m[i] = x[i];
    return m;
}

// A unit that reads `needed` delay lines (its first ones) must leave the audio
// untouched, and read nothing, while any of them is unbound: with none bound, and
// with every line bound but one, for each one. `configure(fx)` sets the unit so
// that it would change the audio if it ran; `process(fx, L, R, n)` runs it.
template <typename Fx, typename Configure, typename Process>
void expectUntouchedWithoutEveryLine(std::size_t needed, Configure configure, Process process) {
    constexpr uint64_t kLength = 1024;
    const std::size_t lines = std::size(Fx{}.lines);
    for (std::size_t missing = 0; missing <= needed; ++missing) {
        // missing == needed: no line at all.
        SCOPED_TRACE(missing == needed ? std::string("no line bound") : "line " + std::to_string(missing) + " unbound");
        std::vector<float> memory(lines * kLength);
        Fx fx{};
        configure(fx);
        for (std::size_t i = 0; i < lines; ++i)
            if (missing != needed && i != missing) fx.lines[i].bind(memory.data() + i * kLength, kLength);
        const Stereo in = noise(600);
        Stereo s = in;
        process(fx, s.L.data(), s.R.data(), s.frames());
        EXPECT_EQ(s.L, in.L);
        EXPECT_EQ(s.R, in.R);
    }
}

template <typename Fx>
bool sameBytes(const Fx& a, const unsigned char* b) {
    return std::memcmp(&a, b, sizeof(Fx)) == 0;
}

// `whole` and `pieces` are two identically prepared units (with separate delay
// memory). The signal runs through `whole` in one call, under an allocation guard,
// and through `pieces` in odd call sizes, including calls of 0 and -3 frames that
// must change nothing at all. Both outputs must be identical to the bit.
template <typename Fx, typename Process>
void expectSameOutputWhateverTheCallSizes(Fx& whole, Fx& pieces, Process process, const Stereo& in) {
    const int n = in.frames();
    Stereo a = in;
    EXPECT_EQ(countAllocations([&] { process(whole, a.L.data(), a.R.data(), n); }), 0);

    Stereo b = in;
    const int sizes[] = {1, 21, 100, 300, 0, -3, 7, 1024, 512, 2};
    int at = 0;
    for (std::size_t s = 0; at < n; ++s) {
        const int size = std::min(sizes[s % std::size(sizes)], n - at);
        if (size <= 0) {
            unsigned char before[sizeof(Fx)];
            std::memcpy(before, &pieces, sizeof(Fx));
            const Stereo untouched = b;
            process(pieces, b.L.data() + at, b.R.data() + at, size);
            EXPECT_TRUE(sameBytes(pieces, before)) << "a call of " << size << " frames changed the unit";
            EXPECT_EQ(b.L, untouched.L);
            EXPECT_EQ(b.R, untouched.R);
            continue;
        }
        process(pieces, b.L.data() + at, b.R.data() + at, size);
        at += size;
    }
    EXPECT_EQ(b.L, a.L);
    EXPECT_EQ(b.R, a.R);
}

// `runAt(mix)` runs `in` through a fresh unit configured with that mix and returns
// the output. Mix 0 must return the input exactly; mix 0.5 must be the input and
// the fully wet output, each at sin(pi/4).
template <typename RunAt>
void expectEqualPowerMix(RunAt runAt, const Stereo& in) {
    const Stereo dry = runAt(0.0);
    EXPECT_EQ(dry.L, in.L);
    EXPECT_EQ(dry.R, in.R);

    const Stereo wet = runAt(1.0);
    const Stereo half = runAt(0.5);
    const double g = dmath::sin(dmath::kPi * 0.25);
    bool wetDiffers = false;
    for (int i = 0; i < in.frames(); ++i) {
        const double expectL = g * wet.L[i] + g * in.L[i];
        const double expectR = g * wet.R[i] + g * in.R[i];
        ASSERT_NEAR(half.L[i], expectL, 1e-6 * (1.0 + std::fabs(wet.L[i]) + std::fabs(in.L[i]))) << i;
        ASSERT_NEAR(half.R[i], expectR, 1e-6 * (1.0 + std::fabs(wet.R[i]) + std::fabs(in.R[i]))) << i;
        wetDiffers = wetDiffers || wet.L[i] != in.L[i] || wet.R[i] != in.R[i];
    }
    EXPECT_TRUE(wetDiffers) << "the wet signal should differ from the input";
}

#ifdef QUILLORN_TEST_HAS_FTZ
// Runs fn with flush-to-zero and denormals-are-zero on (MXCSR 0x8040), as an audio
// thread under a no-denormals guard runs. The units' results must not change.
template <typename Fn>
auto withFlushToZero(Fn&& fn) {
    const unsigned old = _mm_getcsr();
    _mm_setcsr(old | 0x8040u);
    auto result = std::forward<Fn>(fn)();
    _mm_setcsr(old);
    return result;
}
#endif

// A 50 ms noise burst and then silence, long enough for feedback to decay to where
// the 1e-30 flushes act.
inline Stereo burstThenSilence(int frames) {
    Stereo s = noise(frames);
    std::fill(s.L.begin() + 2400, s.L.end(), 0.0f);
    std::fill(s.R.begin() + 2400, s.R.end(), 0.0f);
    return s;
}

// `run()` returns a unit's output for a decaying signal; it must be the same to the
// bit whether or not the thread flushes subnormals to zero.
template <typename Run>
void expectSameUnderFlushToZero(Run run) {
#ifdef QUILLORN_TEST_HAS_FTZ
    const Stereo normal = run();
    const Stereo flushing = withFlushToZero(run);
    int differ = 0, first = -1;
    for (int i = 0; i < normal.frames(); ++i)
        if (std::memcmp(&normal.L[i], &flushing.L[i], sizeof(float)) != 0 ||
            std::memcmp(&normal.R[i], &flushing.R[i], sizeof(float)) != 0) {
            if (first < 0) first = i;
            ++differ;
        }
    EXPECT_EQ(differ, 0) << "first at frame " << first << ": " << normal.L[first] << " / " << flushing.L[first]
                         << ", " << normal.R[first] << " / " << flushing.R[first];
#else
    GTEST_SKIP() << "no flush-to-zero control on this platform";
#endif
}

} // namespace quillorn::test

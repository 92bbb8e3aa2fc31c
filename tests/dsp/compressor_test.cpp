#include "quillorn/dsp.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using quillorn::Pcg32;
using quillorn::dsp::MasterCompressor;

namespace {

struct Settings {
    double threshold, knee, ratio, attack, release;
};

constexpr Settings kMaster{-8, 10, 8, 0, 0.05};

MasterCompressor make(double rate, const Settings& s = kMaster) {
    MasterCompressor c;
    c.prepare(rate);
    c.setParams(s.threshold, s.knee, s.ratio, s.attack, s.release);
    return c;
}

double db(double v) { return 20.0 * std::log10(v); }

std::vector<float> noise(std::size_t n, uint64_t seed, float amplitude) {
    Pcg32 rng;
    rng.seed(seed, 3);
    std::vector<float> v(n);
    for (float& x : v) x = (rng.nextFloat() * 2.0f - 1.0f) * amplitude;
    return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

TEST(MasterCompressor, MasterSettingsAt48k) {
    const MasterCompressor c = make(48000);
    EXPECT_EQ(c.lookahead, 288);
    EXPECT_EQ(c.writeIndex, 288);
    EXPECT_EQ(c.readIndex, 0);
    EXPECT_EQ(c.attackFrames, 48.0);
    EXPECT_EQ(c.satReleaseFrames, 120.0);
    EXPECT_EQ(c.kA, 0.08999999999999994 * 2400);
    EXPECT_NEAR(c.k, 3.098, 0.001);
    EXPECT_EQ(c.slope, 0.125);
    EXPECT_NEAR(c.linearThreshold, std::pow(10.0, -8.0 / 20), 1e-15);
    EXPECT_EQ(c.kneeThresholdDb, 2.0);
    EXPECT_NEAR(c.kneeThreshold, std::pow(10.0, 2.0 / 20), 1e-15);
    // Makeup: full scale comes out at full scale, less 0.4 of its reduction.
    EXPECT_NEAR(db(c.makeupGain), -0.6 * db(c.saturate(1.0, c.k)), 1e-9);
    EXPECT_EQ(c.detectorAverage, 0.0);
    EXPECT_EQ(c.compressorGain, 1.0);
    EXPECT_EQ(c.maxAttackCompressionDiffDb, -1.0);
}

// prepare alone leaves a working compressor with the master bus's settings: the
// same, bit for bit, as one whose owner also called setParams with them.
TEST(MasterCompressor, PrepareAppliesTheMasterSettings) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        MasterCompressor prepared;
        prepared.prepare(rate);
        const MasterCompressor set = make(rate, kMaster);
        EXPECT_EQ(std::memcmp(&prepared, &set, sizeof prepared), 0);
        auto L = noise(4000, 7, 1.5f), R = noise(4000, 8, 1.5f);
        prepared.process(L.data(), R.data(), 4000);
        double energy = 0.0;
        for (float v : L) energy += static_cast<double>(v) * v;
        EXPECT_GT(energy, 100.0); // audio passes (about a third of the input's energy)
    }
    // A later prepare goes back to the master settings.
    MasterCompressor c = make(48000, {-30, 0, 20, 0.1, 0.5});
    c.prepare(48000);
    const MasterCompressor fresh = make(48000);
    EXPECT_EQ(std::memcmp(&c, &fresh, sizeof c), 0);
}

TEST(MasterCompressor, AttackAndReleaseTimes) {
    EXPECT_EQ(make(48000, {-8, 10, 8, 0.0, 0.05}).attackFrames, 48.0);    // 0 acts as 1 ms
    EXPECT_EQ(make(48000, {-8, 10, 8, 0.0005, 0.05}).attackFrames, 48.0); // so does anything below
    EXPECT_EQ(make(48000, {-8, 10, 8, 0.5, 0.05}).attackFrames, 24000.0);
    EXPECT_EQ(make(44100, {-8, 10, 8, 0.5, 0.05}).attackFrames, 22050.0);

    // The release quartic passes 0.09, 0.16, 0.42, 0.98 times the release frames.
    const MasterCompressor c = make(48000, {-8, 10, 8, 0, 0.2});
    const double releaseFrames = 0.2 * 48000;
    const double want[] = {0.09, 0.16, 0.42, 0.98};
    for (int x = 0; x <= 3; ++x) {
        const double f = c.kA + c.kB * x + c.kC * x * x + c.kD * x * x * x + c.kE * x * x * x * x;
        EXPECT_NEAR(f, want[x] * releaseFrames, 1e-9 * releaseFrames) << x;
    }
}

TEST(MasterCompressor, LookaheadIsSixMillisecondsAtMost1023) {
    struct Case {
        double rate;
        int lookahead;
    };
    for (const Case& c : {Case{44100, 264}, Case{48000, 288}, Case{96000, 576}, Case{192000, 1023}, Case{22050, 132}}) {
        SCOPED_TRACE(c.rate);
        MasterCompressor m = make(c.rate);
        EXPECT_EQ(m.lookahead, c.lookahead);

        // A single full-scale frame after silence comes out exactly `lookahead`
        // frames later, and nothing else does.
        std::vector<float> L(2048, 0.0f), R(2048, 0.0f);
        L[500] = 1.0f;
        R[500] = -1.0f;
        m.process(L.data(), R.data(), 2048);
        for (int i = 0; i < 2048; ++i) {
            if (i == 500 + c.lookahead) {
                EXPECT_GT(L[i], 0.0f);
                EXPECT_EQ(R[i], -L[i]);
            } else {
                ASSERT_EQ(L[i], 0.0f) << i;
                ASSERT_EQ(R[i], 0.0f) << i;
            }
        }
    }
}

// The static curve: unity below the threshold, the exponential knee up to
// threshold + knee, then a straight line of slope 1 / ratio in dB.
TEST(MasterCompressor, StaticCurveFollowsTheKnee) {
    const Settings cases[] = {kMaster, {-24, 30, 12, 0.003, 0.25}, {-20, 0, 4, 0, 0.1}, {-10, 5, 2, 0, 0.1},
                              {-40, 20, 20, 0, 0.1}};
    for (const Settings& s : cases) {
        SCOPED_TRACE(s.threshold);
        SCOPED_TRACE(s.knee);
        const MasterCompressor c = make(48000, s);
        const double lt = std::pow(10.0, s.threshold / 20);
        const double kt = std::pow(10.0, (s.threshold + s.knee) / 20);
        const double k = c.k;
        auto knee = [&](double x) { return x < lt ? x : lt + (1 - std::exp(-k * (x - lt))) / k; };

        for (double inDb = -60; inDb <= 12; inDb += 0.5) {
            const double x = std::pow(10.0, inDb / 20);
            double want;
            if (x < kt) {
                want = knee(x);
            } else {
                want = std::pow(10.0, (db(knee(kt)) + (inDb - (s.threshold + s.knee)) / s.ratio) / 20);
            }
            ASSERT_NEAR(c.saturate(x, k), want, 1e-12 * std::max(1.0, want)) << inDb;
        }
        // Continuous at the knee's end, where the knee curve's slope has been
        // searched to meet 1 / ratio.
        EXPECT_NEAR(db(c.saturate(kt * (1 - 1e-12), k)), db(c.saturate(kt, k)), 1e-9);
        if (s.knee > 0) {
            const double x2 = kt * 1.001;
            const double slope = (db(knee(x2)) - db(knee(kt))) / (db(x2) - db(kt));
            EXPECT_NEAR(slope, 1 / s.ratio, 0.002);
        }
    }
}

TEST(MasterCompressor, KneeSearchLimits) {
    MasterCompressor c = make(48000, {-12, 0, 1, 0, 0.1});
    // Slope 1 is never reached: the search runs down to its lower end.
    EXPECT_EQ(c.k, 0.10001193925944235);

    // A negative knee: the constants are the search's own results for a slope
    // that is always 1.
    auto constantSlopeSearch = [](double desired) {
        double minK = 0.1, maxK = 10000, k = 5;
        for (int i = 0; i < 15; ++i) {
            if (1.0 < desired) {
                maxK = k;
            } else {
                minK = k;
            }
            k = std::sqrt(minK * maxK);
        }
        return k;
    };
    c.setParams(-12, -6, 4, 0, 0.1);
    EXPECT_EQ(c.kAtSlope(-12, -6, 0.25), 9997.680657662744);
    EXPECT_EQ(c.kAtSlope(-12, -6, 1.5), 0.10001193925944235);
    EXPECT_EQ(constantSlopeSearch(0.25), 9997.680657662744);
    EXPECT_EQ(constantSlopeSearch(1.5), 0.10001193925944235);
    // With a negative knee the curve at the knee's end is that level itself.
    EXPECT_NEAR(c.yKneeThresholdDb, -18.0, 1e-9);
}

// A steady level settles at saturate(level) * makeup: the gain curve heard.
TEST(MasterCompressor, SteadyLevelsFollowTheCurve) {
    const Settings cases[] = {kMaster, {-24, 30, 12, 0.003, 0.25}, {-20, 0, 4, 0, 0.1}};
    for (const Settings& s : cases) {
        SCOPED_TRACE(s.threshold);
        std::vector<double> outDb;
        const double levelsDb[] = {-40, -20, -10, -3, 0, 6, 12};
        for (double inDb : levelsDb) {
            MasterCompressor c = make(48000, s);
            const float level = static_cast<float>(std::pow(10.0, inDb / 20));
            std::vector<float> L(72000, level), R(72000, -level);
            c.process(L.data(), R.data(), 72000);
            double sum = 0;
            for (int i = 72000 - 4800; i < 72000; ++i) sum += L[i];
            const double got = db(sum / 4800);
            const double want = db(c.saturate(level, c.k) * c.makeupGain);
            EXPECT_NEAR(got, want, 0.1) << inDb;
            outDb.push_back(got);
        }
        // Above the knee 6 dB more in gives 6 / ratio dB more out.
        if (s.threshold + s.knee <= 0) EXPECT_NEAR(outDb[6] - outDb[5], 6 / s.ratio, 0.15);
        // Below the threshold: unity times the makeup.
        EXPECT_NEAR(outDb[0], -40 + db(make(48000, s).makeupGain), 0.05);
    }
}

TEST(MasterCompressor, SilenceStaysSilentAndTheEnvelopeOpens) {
    MasterCompressor c = make(48000);
    std::vector<float> L(48000, 0.0f), R(48000, 0.0f);
    c.process(L.data(), R.data(), 48000);
    for (float v : L) ASSERT_EQ(v, 0.0f);
    EXPECT_GT(c.detectorAverage, 0.99);
    EXPECT_GT(c.reductionDb(), -0.01);
    EXPECT_LE(c.reductionDb(), 0.0);
}

TEST(MasterCompressor, ReductionReadout) {
    MasterCompressor c = make(48000);
    EXPECT_EQ(c.reductionDb(), 0.0);
    c.compressorGain = 0.0;
    EXPECT_EQ(c.reductionDb(), -1000.0);
    c.compressorGain = 0.5;
    EXPECT_NEAR(c.reductionDb(), db(std::sin(M_PI / 4)), 1e-12);

    // A loud burst pulls the envelope down; the readout follows.
    c = make(48000);
    std::vector<float> L(4800, 1.0f), R(4800, 1.0f);
    c.process(L.data(), R.data(), 4800);
    EXPECT_LT(c.reductionDb(), -1.0);
}

// A NaN or infinity reaches the output once, through the delay, but leaves the
// detector and the envelope as silence would: everything else is unchanged.
TEST(MasterCompressor, NonFiniteInputDoesNotPoisonTheState) {
    // Loud, then quiet while the detector is still recovering: the bad frame
    // falls there, where anything but silence would move the detector.
    auto base = noise(6000, 9, 1.5f);
    for (int i = 900; i < 6000; ++i) base[i] *= 0.01f;
    struct Case {
        const char* name;
        float l, r;
        float zl, zr; // what the detector should see instead
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"NaN both", nan, nan, 0.0f, 0.0f},
        {"+inf left", inf, 0.3f, 0.0f, 0.3f},
        {"-inf right", 0.2f, -inf, 0.2f, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<float> L = base, R = base, refL = base, refR = base;
        L[1000] = k.l;
        R[1000] = k.r;
        refL[1000] = k.zl;
        refR[1000] = k.zr;
        MasterCompressor a = make(48000), b = make(48000);
        a.process(L.data(), R.data(), 6000);
        b.process(refL.data(), refR.data(), 6000);
        const int out = 1000 + a.lookahead;
        for (int i = 0; i < 6000; ++i) {
            if (i == out) continue;
            ASSERT_EQ(L[i], refL[i]) << i;
            ASSERT_EQ(R[i], refR[i]) << i;
        }
        EXPECT_EQ(std::isfinite(L[out]), std::isfinite(k.l));
        EXPECT_EQ(std::isfinite(R[out]), std::isfinite(k.r));
        EXPECT_TRUE(std::isfinite(a.detectorAverage));
        EXPECT_TRUE(std::isfinite(a.compressorGain));
    }
}

TEST(MasterCompressor, SetParamsKeepsTheRunningState) {
    MasterCompressor c = make(48000);
    auto L = noise(1000, 1, 2.0f), R = noise(1000, 2, 2.0f);
    c.process(L.data(), R.data(), 1000);
    const MasterCompressor before = c;
    c.setParams(-20, 6, 4, 0.01, 0.3);
    EXPECT_EQ(c.detectorAverage, before.detectorAverage);
    EXPECT_EQ(c.compressorGain, before.compressorGain);
    EXPECT_EQ(c.maxAttackCompressionDiffDb, before.maxAttackCompressionDiffDb);
    EXPECT_EQ(c.envelopeRate, before.envelopeRate);
    EXPECT_EQ(c.readIndex, before.readIndex);
    EXPECT_EQ(c.writeIndex, before.writeIndex);
    EXPECT_EQ(c.frameCounter, before.frameCounter);
    EXPECT_EQ(std::memcmp(c.delay, before.delay, sizeof c.delay), 0);
    EXPECT_NE(c.k, before.k);
}

TEST(MasterCompressor, CallSizesDoNotChangeTheResult) {
    const auto x = noise(5000, 4, 3.0f);
    const auto y = noise(5000, 5, 0.5f);
    MasterCompressor whole = make(44100);
    std::vector<float> refL = x, refR = y;
    whole.process(refL.data(), refR.data(), 5000);
    for (int size : {1, 21, 100, 300, 1024}) {
        SCOPED_TRACE(size);
        MasterCompressor c = make(44100);
        std::vector<float> L = x, R = y;
        for (int at = 0; at < 5000; at += size) c.process(L.data() + at, R.data() + at, std::min(size, 5000 - at));
        c.process(L.data(), R.data(), 0);
        c.process(L.data(), R.data(), -3);
        EXPECT_TRUE(sameBits(L, refL));
        EXPECT_TRUE(sameBits(R, refR));
    }
}

TEST(MasterCompressor, ProcessAllocatesNothing) {
    MasterCompressor c = make(48000);
    auto L = noise(2048, 1, 2.0f), R = noise(2048, 2, 2.0f);
    EXPECT_EQ(quillorn::test::countAllocations([&] {
                  c.process(L.data(), R.data(), 2048);
                  c.setParams(-20, 6, 4, 0.01, 0.3);
              }),
              0);
}

// The DSP layer's public functions fed odd values: rates and frequencies that are
// NaN, infinite, zero or negative, sizes and indices past their ends, moved-from
// records. Each must leave the unit in a defined, finite state that the next good
// setting works from, and touch no memory it does not own; the sanitizer build runs
// these to catch any read, write or overflow that a regression brings back.
#include "fx_support.h"
#include "support/wavetables.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace quillorn::dsp;
using quillorn::test::Stereo;

namespace {

// The rate every good setting and every edge case runs at; the odd rates below stand in its place
// only inside bad settings.
constexpr double kRate = 48000.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The odd sample rates every setter must survive.
constexpr double kBadRates[] = {kNaN, 0.0, -48000.0, kInf, -kInf};

// Checks both channels frame by frame and stops at the first NaN or infinity; a signal of zero
// frames counts as finite.
bool allFinite(const Stereo& s) {
    for (int i = 0; i < s.frames(); ++i)
        if (!std::isfinite(s.L[i]) || !std::isfinite(s.R[i])) return false;
    return true;
}

// Sum of squares over both channels, each sample widened to double before it is squared. Silence
// gives exactly 0. For scale: uniform noise of amplitude 0.5 has a mean square of 0.25/3, about
// 0.083, so 6000 frames on two channels carry about 1000. The threshold of 1.0 used after recovery
// is far below that.
double energy(const Stereo& s) {
    double e = 0.0;
    for (int i = 0; i < s.frames(); ++i) e += static_cast<double>(s.L[i]) * s.L[i] + static_cast<double>(s.R[i]) * s.R[i];
    return e;
}

// A unit with its first `Lines` delay lines bound to memory of its own.
template <typename Fx, std::size_t Lines>
struct Unit {
    // Constructed first, so every line is unbound until the constructor binds it.
    Fx fx{};
    // Lines × 16384 zeroed floats. Line i owns the slice starting at i × 16384. The length 16384
    // is a power of two, which DelayLine::bind requires.
    std::vector<float> memory;

    Unit() : memory(Lines * 16384) {
        // `if constexpr` drops the loop when Lines is 0, so a unit type with no `lines` member
        // still compiles.
        if constexpr (Lines > 0)
            for (std::size_t i = 0; i < Lines; ++i) fx.lines[i].bind(memory.data() + i * 16384, 16384);
    }
    // Deleted because the bound lines hold raw pointers into `memory`; a copy would keep pointing
    // at this object's buffer.
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
};

// A bad setting: `name` labels the trace, and `apply` changes an already running unit.
template <typename Fx>
struct BadSetting {
    std::string name;
    std::function<void(Fx&)> apply;
};

// A section is finite when its two input and two output history values all are.
bool finiteState(const Biquad& b) {
    return std::isfinite(b.x1) && std::isfinite(b.x2) && std::isfinite(b.y1) && std::isfinite(b.y2);
}

template <std::size_t N>
bool finiteState(const std::array<Biquad, N>& sections) {
    for (const Biquad& b : sections)
        if (!finiteState(b)) return false;
    return true;
}

// Only the phase is checked: it is the running state that a NaN rate or frequency could poison.
bool finiteState(const Lfo& lfo) { return std::isfinite(lfo.phase); }

// Each bad setting, applied to a running unit, must keep its output finite; the
// good setting applied after it must make it play again (finite, not silent) with
// every running state (`stateIsFinite`: phases, filter states, glides) a number.
// `good(fx, reset)` configures the unit as a block would; `process` runs it.
template <typename Fx, std::size_t Lines, typename Good, typename Process, typename StateIsFinite>
void expectBadSettingsLeaveItUsable(const std::vector<BadSetting<Fx>>& bad, Good good, Process process,
                                    StateIsFinite stateIsFinite) {
    // Each bad setting gets a fresh unit, so no state from one case carries into the next. The
    // unit then runs three phases on different noise seeds: primed with a reset, run under the bad
    // setting, and run after the good setting.
    for (const BadSetting<Fx>& b : bad) {
        SCOPED_TRACE(b.name);
        Unit<Fx, Lines> unit;
        good(unit.fx, true);
        Stereo s = quillorn::test::noise(2000, 0.5f, 1);
        process(unit.fx, s.L.data(), s.R.data(), s.frames());
        // ASSERT stops this case at once: if the good setting alone gives non-finite output, the
        // later checks mean nothing.
        ASSERT_TRUE(allFinite(s));

        b.apply(unit.fx);
        s = quillorn::test::noise(4000, 0.5f, 2);
        process(unit.fx, s.L.data(), s.R.data(), s.frames());
        EXPECT_TRUE(allFinite(s)) << "under the bad setting";

        // `false` asks for no reset, so recovery has to come from the unit's own guarding of the
        // bad values, not from a cleared state.
        good(unit.fx, false);
        s = quillorn::test::noise(6000, 0.5f, 3);
        process(unit.fx, s.L.data(), s.R.data(), s.frames());
        EXPECT_TRUE(allFinite(s)) << "after the good setting";
        EXPECT_TRUE(stateIsFinite(unit.fx));
        // Fails a unit that stays finite only by going silent after the bad setting.
        EXPECT_GT(energy(s), 1.0);
    }
}

// One bad setting per odd rate, for a setter that takes a rate.
template <typename Fx>
void addBadRates(std::vector<BadSetting<Fx>>& list, const std::function<void(Fx&, double)>& withRate) {
    // `withRate` and `rate` are captured by value because the lambda is stored in the list after
    // this call returns. std::to_string formats with six decimals, so the names read like "sample
    // rate -48000.000000".
    for (double rate : kBadRates)
        list.push_back({"sample rate " + std::to_string(rate), [withRate, rate](Fx& fx) { withRate(fx, rate); }});
}

// One bad setting per odd value, for a setter of a frequency (or of a value that
// sets one, such as a rate in Hz, octaves or semitones).
template <typename Fx>
void addBadValues(std::vector<BadSetting<Fx>>& list, const std::string& what,
                  const std::function<void(Fx&, double)>& withValue) {
    // Only non-finite values are added here. Zero and negative values are left to each test to
    // add, unlike the rate list.
    for (double v : {kNaN, kInf, -kInf})
        list.push_back({what + " " + std::to_string(v), [withValue, v](Fx& fx) { withValue(fx, v); }});
}

// The shared test wavetable bank; the units whose `process` takes a bank (phaser, chorus, pitch
// shifter) read it.
const WavetableBank& bank() { return quillorn::test::wavetableBank48k(); }

} // namespace

// ---------------------------------------------------------------------------
// Rates and frequencies

TEST(OddValues, BiquadSettingsNeverLeaveNaNInTheFilter) {
    // The five arguments of Biquad::set, in order.
    struct Settings {
        int type;
        double frequency, q, gain, rate;
    };
    struct Case {
        const char* name;
        Settings odd;
        // When kept, the whole object must stay byte-equal to the filter before the odd call,
        // coefficients and history alike.
        bool kept;       // the coefficients stay as they were
        // When not kept, the odd value must read as these settings. NaN and -infinity frequencies
        // read as 0 Hz, +infinity as 24000 Hz, half of kRate, and a NaN q on a peaking filter as q
        // 0.
        Settings reads;  // otherwise they equal these settings'
    };
    const Case cases[] = {
        {"NaN frequency, low-pass", {Biquad::Lowpass, kNaN, 0, 0, kRate}, false, {Biquad::Lowpass, 0, 0, 0, kRate}},
        {"NaN frequency, band-pass", {Biquad::Bandpass, kNaN, 1, 0, kRate}, false, {Biquad::Bandpass, 0, 1, 0, kRate}},
        {"NaN frequency, high shelf", {Biquad::Highshelf, kNaN, 0, 6, kRate}, false, {Biquad::Highshelf, 0, 0, 6, kRate}},
        {"NaN frequency, all-pass", {Biquad::Allpass, kNaN, 1, 0, kRate}, false, {Biquad::Allpass, 0, 1, 0, kRate}},
        {"infinite frequency", {Biquad::Peaking, kInf, 1, 6, kRate}, false, {Biquad::Peaking, 24000, 1, 6, kRate}},
        {"-infinite frequency", {Biquad::Highpass, -kInf, 0, 0, kRate}, false, {Biquad::Highpass, 0, 0, 0, kRate}},
        {"NaN sample rate", {Biquad::Lowpass, 1000, 0, 0, kNaN}, true, {}},
        {"sample rate 0", {Biquad::Lowpass, 1000, 0, 0, 0.0}, true, {}},
        {"negative sample rate", {Biquad::Notch, 1000, 1, 0, -kRate}, true, {}},
        {"infinite sample rate", {Biquad::Highpass, 1000, 0, 0, kInf}, true, {}},
        {"NaN resonance, low-pass", {Biquad::Lowpass, 1000, kNaN, 0, kRate}, true, {}},
        {"NaN q, peaking (reads as q 0)", {Biquad::Peaking, 1000, kNaN, 6, kRate}, false, {Biquad::Peaking, 1000, 0, 6, kRate}},
        {"NaN gain, low shelf", {Biquad::Lowshelf, 1000, 0, kNaN, kRate}, true, {}},
        {"NaN gain, peaking", {Biquad::Peaking, 1000, 1, kNaN, kRate}, true, {}},
        {"gain past overflow", {Biquad::Lowshelf, 1000, 0, 1e6, kRate}, true, {}},
        {"resonance past underflow", {Biquad::Lowpass, 1000, -1e4, 0, kRate}, true, {}},
    };
    // Each case starts from a peaking filter driven for 100 steps, so its history is non-zero. A
    // set that cleared or poisoned the history would then show in the byte comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Biquad b;
        b.set(Biquad::Peaking, 700, 2, 9, kRate);
        for (int i = 0; i < 100; ++i) b.step(i % 7 == 0 ? 1.0 : -0.25);
        const Biquad before = b;
        b.set(c.odd.type, c.odd.frequency, c.odd.q, c.odd.gain, c.odd.rate);

        // The expected object is the pre-call filter with only `set` applied. So even when the
        // coefficients change, the history x1, x2, y1, y2 must come through as it was.
        Biquad want = before;
        if (!c.kept) want.set(c.reads.type, c.reads.frequency, c.reads.q, c.reads.gain, c.reads.rate);
        EXPECT_EQ(std::memcmp(&b, &want, sizeof b), 0);
        // An impulse every fifth step; ASSERT stops at the first non-finite output and reports its
        // step.
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(std::isfinite(b.step(i % 5 == 0 ? 1.0 : 0.0))) << i;

        // Set to 1 kHz, it filters as any 1 kHz low-pass does.
        b.set(Biquad::Lowpass, 1000, 0, 0, kRate);
        // The recovery run: a good low-pass must then filter finitely from whatever state the odd
        // call left.
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(std::isfinite(b.step(i % 5 == 0 ? 1.0 : 0.0))) << i;
        EXPECT_TRUE(std::isfinite(b.x1) && std::isfinite(b.x2) && std::isfinite(b.y1) && std::isfinite(b.y2));
    }
}

// The phaser is tested with no delay lines bound. The sweep-rate and rate settings pass a reset,
// while the octave and base-frequency settings do not, so both paths through configure meet the
// odd values.
TEST(OddValues, PhaserSettings) {
    std::vector<BadSetting<PhaserFx>> bad;
    addBadRates<PhaserFx>(bad, [](PhaserFx& fx, double sr) { fx.configure(1.8, 3.2, 400, 0.5, sr, true); });
    addBadValues<PhaserFx>(bad, "sweep rate", [](PhaserFx& fx, double v) { fx.configure(v, 3.2, 400, 0.5, kRate, true); });
    addBadValues<PhaserFx>(bad, "octaves", [](PhaserFx& fx, double v) { fx.configure(1.8, v, 400, 0.5, kRate, false); });
    addBadValues<PhaserFx>(bad, "base frequency", [](PhaserFx& fx, double v) { fx.configure(1.8, 3.2, v, 0.5, kRate, false); });
    // The good setting differs from the bad ones in its fourth argument too.
    expectBadSettingsLeaveItUsable<PhaserFx, 0>(
        bad, [](PhaserFx& fx, bool reset) { fx.configure(1.8, 3.2, 400, 1.0, kRate, reset); },
        [](PhaserFx& fx, float* L, float* R, int n) { fx.process(L, R, n, bank()); },
        [](const PhaserFx& fx) {
            return finiteState(fx.lfoLeft) && finiteState(fx.lfoRight) && finiteState(fx.left) && finiteState(fx.right);
        });
}

// A setting past what a unit can use plays as the edge of what it can: the same
// output, sample for sample, as the edge itself (and never a runaway loop, a
// division by zero or a ringing section).
TEST(OddValues, SettingsPastTheUsableRangePlayAsItsEdge) {
    // `run(true)` gives the output with the setting past the unit's edge, `run(false)` with the
    // setting exactly at the edge.
    struct Case {
        const char* name;
        std::function<Stereo(bool past)> run; // the output with the setting past the edge, or at it
    };
    // The unit's output over one noise.
    auto run = [](auto& fx, auto process) {
        Stereo s = quillorn::test::noise(6000, 0.5f, 4);
        process(fx, s.L.data(), s.R.data(), s.frames());
        return s;
    };
    // Each lambda builds its own unit, with its own delay memory, so the past and edge runs start
    // from identical states. The unit and its memory are dropped once the output is copied out.
    const Case cases[] = {
        {"bit crusher, bits 1e308 (step 0)", [&](bool past) { BitCrusherFx fx; fx.set(past ? 1e308 : 32.0, 1.0); return run(fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n); }); }},
        {"bit crusher, bits -1e308 (infinite step)", [&](bool past) { BitCrusherFx fx; fx.set(past ? -1e308 : 1.0, 1.0); return run(fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n); }); }},
        {"distortion, negative drive", [&](bool past) { DistortionFx fx; fx.k = past ? -100.0 : 0.0; return run(fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n); }); }},
        {"distortion, drive past overflow", [&](bool past) { DistortionFx fx; fx.k = past ? 1e307 : DistortionFx::kMaxAmount; return run(fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n); }); }},
        {"chorus, feedback 0.9", [&](bool past) { Unit<ChorusFx, 2> u; u.fx.configure(1.5, 1.5, 0.75, past ? 0.9 : ChorusFx::kMaxFeedback, kRate, true); return run(u.fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n, bank()); }); }},
        {"chorus, feedback -5", [&](bool past) { Unit<ChorusFx, 2> u; u.fx.configure(1.5, 1.5, 0.75, past ? -5.0 : -ChorusFx::kMaxFeedback, kRate, true); return run(u.fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n, bank()); }); }},
        {"stereo delay, feedback 1.5", [&](bool past) { Unit<PingPongFx, 3> u; u.fx.configure(0.01, past ? 1.5 : PingPongFx::kMaxFeedback, 0.5, kRate, true); return run(u.fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n); }); }},
        {"stereo delay, feedback -1e9", [&](bool past) { Unit<PingPongFx, 3> u; u.fx.configure(0.01, past ? -1e9 : -PingPongFx::kMaxFeedback, 0.5, kRate, true); return run(u.fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n); }); }},
        {"reverb, room size -5", [&](bool past) { Unit<FreeverbFx, 8> u; u.fx.configure(0.5, kRate); u.fx.roomSize = past ? -5.0 : -FreeverbFx::kMaxStableFeedback; return run(u.fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n); }); }},
        {"phaser, sweep at 1e-30 Hz", [&](bool past) { PhaserFx fx; fx.configure(1.8, 0.0, past ? 1e-30 : PhaserFx::kMinFrequency, 1.0, kRate, true); return run(fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n, bank()); }); }},
        {"phaser, sweep at 3 Hz", [&](bool past) { PhaserFx fx; fx.configure(1.8, 0.0, past ? 3.0 : PhaserFx::kMinFrequency, 1.0, kRate, true); return run(fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n, bank()); }); }},
        {"auto-wah, sweep from 1e-30 Hz", [&](bool past) { AutoWahFx fx; fx.configure(0.0, past ? 1e-30 : AutoWahFx::kMinFrequency, 1.0, 0.75, 0.3, kRate); return run(fx, [](auto& f, float* L, float* R, int n) { f.process(L, R, n); }); }},
    };
    // The past-edge run goes first. The edge run is a separate unit, so order does not matter
    // beyond the trace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stereo past = c.run(true);
        const Stereo edge = c.run(false);
        EXPECT_TRUE(allFinite(past));
        EXPECT_EQ(past.L, edge.L);
        EXPECT_EQ(past.R, edge.R);
        // Keeps the comparison from passing when both outputs are silent.
        EXPECT_GT(energy(edge), 0.0);
    }
}

// Four delay lines are bound; the check covers the three LFO phases only.
TEST(OddValues, PitchShifterSettings) {
    std::vector<BadSetting<PitchShiftFx>> bad;
    addBadRates<PitchShiftFx>(bad, [](PitchShiftFx& fx, double sr) { fx.configure(6.9, 0.5, sr, true); });
    addBadValues<PitchShiftFx>(bad, "semitones", [](PitchShiftFx& fx, double v) { fx.configure(v, 0.5, kRate, true); });
    expectBadSettingsLeaveItUsable<PitchShiftFx, 4>(
        bad, [](PitchShiftFx& fx, bool reset) { fx.configure(6.9, 1.0, kRate, reset); },
        [](PitchShiftFx& fx, float* L, float* R, int n) { fx.process(L, R, n, bank()); },
        [](const PitchShiftFx& fx) { return finiteState(fx.lfoA) && finiteState(fx.lfoB) && finiteState(fx.lfoFade); });
}

// Two delay lines are bound. The feedback of 0.4 stays the same in the bad and good settings, so
// only the rate and sweep vary.
TEST(OddValues, ChorusSettings) {
    std::vector<BadSetting<ChorusFx>> bad;
    addBadRates<ChorusFx>(bad, [](ChorusFx& fx, double sr) { fx.configure(1.5, 1.5, 0.75, 0.4, sr, true); });
    addBadValues<ChorusFx>(bad, "sweep rate", [](ChorusFx& fx, double v) { fx.configure(v, 1.5, 0.75, 0.4, kRate, true); });
    expectBadSettingsLeaveItUsable<ChorusFx, 2>(
        bad, [](ChorusFx& fx, bool reset) { fx.configure(1.5, 1.5, 0.75, 0.4, kRate, reset); },
        [](ChorusFx& fx, float* L, float* R, int n) { fx.process(L, R, n, bank()); },
        [](const ChorusFx& fx) { return finiteState(fx.lfoLeft) && finiteState(fx.lfoRight); });
}

// The bad rates are applied without a reset, so the running delay and smoothing must absorb them.
// The good setting still reaches both of them.
TEST(OddValues, StereoDelaySettings) {
    std::vector<BadSetting<PingPongFx>> bad;
    addBadRates<PingPongFx>(bad, [](PingPongFx& fx, double sr) { fx.configure(0.1, 0.4, 0.5, sr, false); });
    expectBadSettingsLeaveItUsable<PingPongFx, 3>(
        bad, [](PingPongFx& fx, bool reset) { fx.configure(0.01, 0.4, 0.5, kRate, reset); },
        [](PingPongFx& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        [](const PingPongFx& fx) { return std::isfinite(fx.delay) && std::isfinite(fx.smoothing); });
}

// configure is followed by setDampening each time, in the bad settings and the good one alike. The
// good setting ignores the reset flag, so recovery always runs on the state the bad rate left.
TEST(OddValues, ReverbSettings) {
    std::vector<BadSetting<FreeverbFx>> bad;
    addBadRates<FreeverbFx>(bad, [](FreeverbFx& fx, double sr) {
        fx.configure(0.5, sr);
        fx.setDampening(0.5);
    });
    expectBadSettingsLeaveItUsable<FreeverbFx, 8>(
        bad,
        [](FreeverbFx& fx, bool) {
            fx.configure(0.5, kRate);
            fx.setDampening(0.5);
        },
        [](FreeverbFx& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        [](const FreeverbFx& fx) {
            return finiteState(fx.damping) && finiteState(fx.allpassLeft) && finiteState(fx.allpassRight);
        });
}

// No delay lines. The good setting ignores the reset flag, and the check covers all three
// per-channel sections on both sides.
TEST(OddValues, AutoWahSettings) {
    std::vector<BadSetting<AutoWahFx>> bad;
    addBadRates<AutoWahFx>(bad, [](AutoWahFx& fx, double sr) { fx.configure(4, 100, 1.0, 0.01, 0.1, sr); });
    addBadValues<AutoWahFx>(bad, "octaves", [](AutoWahFx& fx, double v) { fx.configure(v, 100, 1.0, 0.01, 0.1, kRate); });
    addBadValues<AutoWahFx>(bad, "base frequency",
                            [](AutoWahFx& fx, double v) { fx.configure(4, v, 1.0, 0.01, 0.1, kRate); });
    expectBadSettingsLeaveItUsable<AutoWahFx, 0>(
        bad, [](AutoWahFx& fx, bool) { fx.configure(4, 100, 1.0, 0.01, 0.1, kRate); },
        [](AutoWahFx& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        [](const AutoWahFx& fx) {
            return finiteState(fx.followerLeft) && finiteState(fx.lowpassLeft) && finiteState(fx.peakLeft) &&
                   finiteState(fx.followerRight) && finiteState(fx.lowpassRight) && finiteState(fx.peakRight);
        });
}

// The chomp unit is set through its fields directly rather than through a configure call.
TEST(OddValues, ChompSettings) {
    std::vector<BadSetting<ChompFx>> bad;
    addBadRates<ChompFx>(bad, [](ChompFx& fx, double sr) {
        fx.sampleRate = sr;
        fx.interval = 128; // a jump at every boundary, each retuning with that rate
    });
    // Intervals at the ends of the counter's range: no signed overflow.
    bad.push_back({"longest interval", [](ChompFx& fx) { fx.interval = std::numeric_limits<int64_t>::max(); }});
    // Together with int64 max, this puts the interval at both ends of the 64-bit counter's range.
    bad.push_back({"most negative interval", [](ChompFx& fx) { fx.interval = std::numeric_limits<int64_t>::min(); }});
    expectBadSettingsLeaveItUsable<ChompFx, 0>(
        bad,
        [](ChompFx& fx, bool) {
            // The good setting restores both fields that the bad settings change. It also
            // schedules a jump so the new rate is used straight away.
            fx.sampleRate = kRate;
            fx.interval = 624;
            fx.nextJump = fx.counter; // jump at the next boundary
        },
        [](ChompFx& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        [](const ChompFx& fx) { return finiteState(fx.left) && finiteState(fx.right); });
}

// Each odd rate is tried on a never-prepared compressor and on one prepared at kRate. The
// compressor must drop the odd rate in both cases.
TEST(OddValues, CompressorRates) {
    for (double rate : kBadRates) {
        SCOPED_TRACE(rate);
        // Fresh (no rate yet) and prepared before.
        for (bool preparedBefore : {false, true}) {
            MasterCompressor c;
            if (preparedBefore) c.prepare(kRate);
            c.prepare(rate);
            // A refused prepare leaves the rate as it was: the earlier good rate, or 0 on a fresh
            // compressor.
            EXPECT_EQ(c.sampleRate, preparedBefore ? kRate : 0.0);
            // Amplitude 1.5 drives the input past ±1, so the detector and gain are active while
            // running at the kept rate.
            Stereo s = quillorn::test::noise(3000, 1.5f);
            c.process(s.L.data(), s.R.data(), s.frames());
            EXPECT_TRUE(allFinite(s));
            EXPECT_TRUE(std::isfinite(c.detectorAverage) && std::isfinite(c.compressorGain));

            // A good prepare returns it to a fresh compressor's state exactly.
            c.prepare(kRate);
            MasterCompressor fresh;
            fresh.prepare(kRate);
            // The whole object must be byte-equal to a freshly prepared one, so no detector or
            // gain state survives the re-prepare.
            EXPECT_EQ(std::memcmp(&c, &fresh, sizeof c), 0);
        }
    }
}

TEST(OddValues, DefaultImpulseWithoutARateIsSilent) {
    for (double rate : kBadRates) {
        SCOPED_TRACE(rate);
        // Filled with 0.5 so that only a function that writes zeros to every frame passes.
        std::vector<float> L(2000, 0.5f), R(2000, 0.5f);
        makeDefaultImpulse(L.data(), R.data(), 2000, rate);
        EXPECT_EQ(L, std::vector<float>(2000, 0.0f));
        EXPECT_EQ(R, std::vector<float>(2000, 0.0f));
    }
    // Huge but finite rates stay defined too: the onset lies beyond the frames.
    std::vector<float> L(100), R(100);
    makeDefaultImpulse(L.data(), R.data(), 100, 1e300);
    // Only the left channel is checked here.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(L[i], 0.0f) << i;
}

// ---------------------------------------------------------------------------
// Sizes and indices: refused without touching memory

TEST(OddValues, TransformSizesOutsideTheirRangeLeaveTheDataAlone) {
    // Each case copies a prefix of these sentinel values, so any write by a refused transform
    // shows as a changed element.
    const std::vector<Complex> sentinel(8192, Complex(0.25, -0.5));
    // A twiddle table for 8 points. It is used with 6 points (not a power of two) and with 16
    // points (a table too short for the size).
    const auto table8 = fftTwiddles(8);
    struct Case {
        const char* name;
        std::size_t size;
        std::function<void(std::span<Complex>)> transform;
    };
    const Case cases[] = {
        {"forward, 3 points", 3, [](std::span<Complex> x) { forwardFft(x); }},
        {"forward, 12 points", 12, [](std::span<Complex> x) { forwardFft(x); }},
        {"forward, past the shared table", 8192, [](std::span<Complex> x) { forwardFft(x); }},
        {"inverse, 6 points", 6, [](std::span<Complex> x) { inverseFft(x); }},
        {"inverse with a table, 6 points", 6, [&](std::span<Complex> x) { inverseFft(x, table8); }},
        {"inverse with a table too short", 16, [&](std::span<Complex> x) { inverseFft(x, table8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 3, 12 and 6 are not powers of two; 8192 is a power of two past the shared table.
        std::vector<Complex> x(sentinel.begin(), sentinel.begin() + static_cast<std::ptrdiff_t>(c.size));
        c.transform(x);
        EXPECT_TRUE(std::equal(x.begin(), x.end(), sentinel.begin()));
    }
    // The shared table serves every power of two up to 4096.
    std::vector<Complex> x(4096, Complex(1.0, 0.0));
    forwardFft(x);
    // The transform of 4096 ones has its first bin equal to the sum, 4096. This shows the largest
    // size the shared table serves is accepted and run.
    EXPECT_EQ(x[0], Complex(4096.0, 0.0));
}

TEST(OddValues, ConvolutionTransformSizesOutsideTheirRangeLeaveTheDataAlone) {
    // Every listed size must be refused, including the powers of two 1 and 4096 and the negative
    // and zero sizes. Forward and inverse are both called, and the buffers must come out exactly
    // as filled.
    for (int size : {-2, 0, 1, 3, 12, 2047, 4096}) {
        SCOPED_TRACE(size);
        std::vector<float> re(4096, 0.75f), im(4096, -0.25f);
        forwardFftFloat(re.data(), im.data(), size);
        inverseFftFloat(re.data(), im.data(), size);
        EXPECT_EQ(re, std::vector<float>(4096, 0.75f));
        EXPECT_EQ(im, std::vector<float>(4096, -0.25f));
    }
}

TEST(OddValues, WavetableRowsAndRangesPastTheBankAreEmpty) {
    const WavetableBank& b = bank();
    struct Case {
        uint32_t row, range;
    };
    // Row 3 must be empty while row 2 serves; range `b.ranges` is one past the last. UINT32_MAX
    // for both tests index arithmetic at the top of the unsigned range.
    for (const Case& c : {Case{3, 0}, Case{0, b.ranges}, Case{2, b.ranges + 5}, Case{UINT32_MAX, UINT32_MAX}}) {
        const auto t = b.table(c.row, c.range);
        EXPECT_TRUE(t.empty()) << c.row << " " << c.range;
    }
    // The last valid row and range give a full table of `b.size` samples.
    EXPECT_EQ(b.table(2, b.ranges - 1).size(), b.size);
}

TEST(OddValues, DelayLinesRefuseLengthsThatAreNotPowersOfTwo) {
    std::vector<float> memory(64, 3.0f);
    // 0, 3, 48 and 63 are not powers of two. 1 << 33 is a power of two but does not fit in 32
    // bits. (1 << 32) + 4096 is not a power of two, yet its low 32 bits are 4096, so a length cut
    // to 32 bits would read as a valid one.
    for (uint64_t length : {uint64_t{0}, uint64_t{3}, uint64_t{48}, uint64_t{63}, (uint64_t{1} << 33),
                            (uint64_t{1} << 32) + 4096}) {
        SCOPED_TRACE(length);
        DelayLine line;
        line.bind(memory.data(), length);
        EXPECT_FALSE(line.bound());
        EXPECT_EQ(line.data, nullptr);
        // The memory was filled with 3.0, so this shows a refused bind writes nothing to it.
        EXPECT_EQ(memory, std::vector<float>(64, 3.0f)); // not cleared
    }
    DelayLine line;
    line.bind(memory.data(), 64);
    EXPECT_TRUE(line.bound());
    // The mask of a 64-sample line is the length minus one.
    EXPECT_EQ(line.mask, 63u);
}

// A moved-from kernel or convolver is empty, as if never reserved: it builds and
// processes nothing, and leaves the audio alone.
TEST(OddValues, MovedFromConvolutionRecordsAreEmpty) {
    const Stereo impulse = quillorn::test::noise(5000, 0.5f, 4);
    ConvolutionKernel kernel;
    // Capacity 8192 is room for the 5000-frame impulse.
    kernel.reserve(8192);
    kernel.build(impulse.L.data(), impulse.R.data(), 5000, kRate, kRate);
    Convolver convolver;
    convolver.reserve(kernel.tailCapacity);
    // The kernel must have tail parts, so the move really has tail buffers to carry.
    ASSERT_GT(kernel.tailParts, 0);

    // The emptied records build and process nothing; the ones holding the buffers
    // work.
    auto expectEmptied = [&](ConvolutionKernel& emptyKernel, Convolver& emptyConvolver,
                             const ConvolutionKernel& fullKernel, Convolver& fullConvolver) {
        EXPECT_EQ(emptyKernel.length, 0);
        EXPECT_EQ(emptyKernel.capacity, 0);
        EXPECT_EQ(emptyKernel.tailParts, 0);
        EXPECT_EQ(emptyKernel.tailCapacity, 0);
        EXPECT_TRUE(emptyKernel.impulse[0].empty() && emptyKernel.tailRe[1].empty() && emptyKernel.fftRe.empty());
        EXPECT_EQ(emptyConvolver.capacity, 0);
        EXPECT_TRUE(emptyConvolver.channel[0].tailRe.empty() && emptyConvolver.fftRe.empty());

        // With no capacity, building into the emptied kernel must leave it empty.
        emptyKernel.build(impulse.L.data(), impulse.R.data(), 5000, kRate, kRate);
        EXPECT_EQ(emptyKernel.length, 0);
        const Stereo in = quillorn::test::noise(3000);
        Stereo s = in;
        // Both mixed pairs, an empty convolver with a full kernel and a full convolver with an
        // empty kernel, must leave the audio unchanged. Only the full pair afterwards may alter
        // it.
        emptyConvolver.process(fullKernel, s.L.data(), s.R.data(), s.frames(), 0.0, 1.0);
        fullConvolver.process(emptyKernel, s.L.data(), s.R.data(), s.frames(), 0.0, 1.0);
        EXPECT_EQ(s.L, in.L);
        EXPECT_EQ(s.R, in.R);
        fullConvolver.process(fullKernel, s.L.data(), s.R.data(), s.frames(), 0.0, 1.0);
        EXPECT_NE(s.L, in.L);
        // The full kernel keeps the whole 5000-frame impulse after the move.
        EXPECT_EQ(fullKernel.length, 5000);
    };

    ConvolutionKernel constructedKernel(std::move(kernel));
    Convolver constructedConvolver(std::move(convolver));
    {
        SCOPED_TRACE("move-constructed");
        expectEmptied(kernel, convolver, constructedKernel, constructedConvolver);
    }

    // Both targets are reserved before they receive the moved records, so move assignment must
    // replace buffers they already hold.
    ConvolutionKernel assignedKernel;
    assignedKernel.reserve(1024);
    Convolver assignedConvolver;
    assignedConvolver.reserve(1);
    assignedKernel = std::move(constructedKernel);
    assignedConvolver = std::move(constructedConvolver);
    {
        SCOPED_TRACE("move-assigned");
        expectEmptied(constructedKernel, constructedConvolver, assignedKernel, assignedConvolver);
    }

    // Moving a record onto itself keeps it.
    ConvolutionKernel& self = assignedKernel;
    // Moving through a reference to itself; the kernel must keep its length and equal-sized
    // impulse channels.
    assignedKernel = std::move(self);
    EXPECT_EQ(assignedKernel.length, 5000);
    EXPECT_EQ(assignedKernel.impulse[0].size(), assignedKernel.impulse[1].size());
}

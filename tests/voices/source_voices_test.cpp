/*
 * Renders single source blocks directly, without ticks: renderSource clears the engine's left
 * chain buffer and calls renderSourceVoices or renderGranular in chunks of at most kChunkFrames,
 * collecting what the block added. Each test makes an engine, adds one source block, starts voices
 * with startVoice and then sets voice fields (envelope, stage, glide, position) by hand to put the
 * renderer in a known state. A ramp sample from Sample makes a sample voice's output tell which
 * frame it read. Many expected values repeat the renderer's arithmetic in the same order, so the
 * checks can compare floats exactly.
 */
#include "quillorn/engine.h"

#include "catalogue/param_index.h"
#include "support/allocation_counter.h"
#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::blockOf;
using quillorn::test::configureParam;
using quillorn::test::countAllocations;
using quillorn::test::makeEngine;
using quillorn::test::startVoice;

namespace {

// Every expected voice output is multiplied by this gain. It is written out to full precision so
// exact comparisons with rendered floats hold.
constexpr double kVoiceGain = 0.31498026247371824;
// Infinity and NaN are fed as positions and pitches to check that reads stay inside the sample.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Envelope settings that hold level 1 from the first frame: attack 0 ends in one
// frame, sustain 1 ends the decay at once.
constexpr std::array<double, 4> kFlat = {0.0, 0.5, 1.0, 0.01};

// Renders one source block alone, as its chain's source pass does, for n frames
// (in calls of at most 1024); returns what it added.
std::vector<float> renderSource(Engine& e, Block& b, int n) {
    std::vector<float> out;
    while (n > 0) {
        // With at most kChunkFrames per call, the 4798 frames rendered below go as four chunks of
        // 1024 and one of 702.
        const int m = std::min(n, Engine::kChunkFrames);
        // The renderers add into chainL, so the whole buffer is zeroed first. What is collected
        // then holds only this block's contribution.
        std::fill(e.chainL.begin(), e.chainL.end(), 0.0f);
        // Cleared before every chunk, so each call starts with no pitch modulation flagged by an
        // earlier one.
        e.chainHasPitchMod = false;
        // Granular blocks have their own renderer; every other source type goes through
        // renderSourceVoices.
        if (b.type == BlockType::SourceGranular) e.renderGranular(b, m);
        else e.renderSourceVoices(b, m);
        // Only the first m frames were rendered in this chunk, so only those are appended.
        out.insert(out.end(), e.chainL.begin(), e.chainL.begin() + m);
        n -= m;
    }
    return out;
}

// Owns the frame data for a test sample. view passes pointers into these vectors, so a Sample must
// stay alive and unresized while an engine reads it.
struct Sample {
    std::vector<float> left, right;
    // A ramp: frame j reads j on both sides (as mono, too).
    explicit Sample(uint32_t frames) : left(frames), right(frames) {
        // Frame j holds the value j. A voice output of j × gain therefore reveals that position j
        // was read.
        for (uint32_t j = 0; j < frames; ++j) left[j] = right[j] = static_cast<float>(j);
    }
    SampleBuffer view(double rate) const { return {left.data(), right.data(), static_cast<uint32_t>(left.size()), rate}; }
};

// The positions a ramp sample voice read: its output divided by its gain.
std::vector<double> positionsRead(const std::vector<float>& out, double gain) {
    std::vector<double> at;
    // Dividing by the gain and rounding recovers the integer position despite float error; for
    // example 3 × kVoiceGain gives 3. Silence reads as position 0.
    for (float v : out) at.push_back(std::round(v / gain));
    return at;
}

} // namespace

TEST(Envelope, StagesStepAsTheyShould) {
    auto e = makeEngine(48000);
    e->apply(addBlock(1, BlockType::SourceNoise));
    Block& b = blockOf(*e, 1);
    Voice& v = b.voices[3];
    startVoice(*e, 1, 3, 0.0);

    // Attack 0: level 1 in one frame; sustain 1 ends the decay in the next.
    v.envelope = kFlat;
    // With attack 0 the first frame reaches level 1 and moves to stage 2.
    renderSource(*e, b, 1);
    EXPECT_EQ(v.envelopeLevel, 1.0);
    EXPECT_EQ(v.envelopeStage, 2);
    // Sustain is 1, so the decay has nowhere to go and the next frame enters stage 3.
    renderSource(*e, b, 1);
    EXPECT_EQ(v.envelopeStage, 3);

    // Release from 0.5 over 0.1 s: 0.5 / 4800 a frame, to 0 and off.
    v.envelopeLevel = v.releaseLevel = 0.5;
    v.envelopeStage = 4;
    v.envelope[3] = 0.1;
    renderSource(*e, b, 1);
    EXPECT_DOUBLE_EQ(v.envelopeLevel, 0.5 - 0.5 / 4800);
    // After 1 + 4798 = 4799 frames the release is one step short of 0 and still in stage 4.
    renderSource(*e, b, 4798);
    EXPECT_EQ(v.envelopeStage, 4);
    // Two more frames reach level 0 and turn the voice off (stage 0).
    renderSource(*e, b, 2);
    EXPECT_EQ(v.envelopeStage, 0);
    EXPECT_EQ(v.envelopeLevel, 0.0);

    // An attack of 10 ms to 1 (480 steps of 1/480, give or take the rounding of
    // their sum), then a decay of 100 ms to the sustain level.
    startVoice(*e, 1, 3, 0.0);
    // Attack 0.01 s, decay 0.1 s, sustain 0.25, release 0.01 s.
    v.envelope = {0.01, 0.1, 0.25, 0.01};
    // Counts frames until the stage changes. The cap of 100000 makes a stuck stage fail instead of
    // hanging.
    auto framesIn = [&](int stage) {
        int frames = 0;
        while (v.envelopeStage == stage && frames < 100000) {
            renderSource(*e, b, 1);
            ++frames;
        }
        return frames;
    };
    const int attack = framesIn(1);
    // 10 ms at 48 kHz is 480 frames. A 481st is allowed when the sum of 480 steps of 1/480 falls
    // just short of 1.
    EXPECT_GE(attack, 480);
    EXPECT_LE(attack, 481);
    EXPECT_EQ(v.envelopeLevel, 1.0);
    const int decay = framesIn(2);
    // 100 ms is 4800 frames, again with one frame of slack for rounding.
    EXPECT_GE(decay, 4800);
    EXPECT_LE(decay, 4801);
    EXPECT_EQ(v.envelopeStage, 3);
    EXPECT_EQ(v.envelopeLevel, 0.25);
}

TEST(Envelope, LevelFollowsTheGainWithFiveMillisecondSmoothing) {
    auto e = makeEngine(48000);
    e->apply(addBlock(1, BlockType::SourceNoise));
    Block& b = blockOf(*e, 1);
    Voice& v = b.voices[0];
    startVoice(*e, 1, 0, 0.0);
    // The voice starts at gain 1, so startGain must glide from 1 toward the new 0.5.
    v.gain = 0.5;
    renderSource(*e, b, 1);
    // One step of one-pole smoothing: the gap to the target shrinks by smoothCoef each frame.
    EXPECT_EQ(v.startGain, 1.0 + (0.5 - 1.0) * e->smoothCoef);
    int frames = 1;
    // Runs until startGain is exactly 0.5, capped at one second of frames.
    while (v.startGain != 0.5 && frames < 48000) {
        const double before = v.startGain;
        renderSource(*e, b, 1);
        ++frames;
        // Every frame before the last must move strictly downward.
        if (v.startGain != 0.5) {
            EXPECT_LT(v.startGain, before);
        } else {
            // At the last frame the value snaps to 0.5. That only happens when the ordinary step
            // would already have landed within 1e-7 of it.
            EXPECT_LT(std::fabs(0.5 - (before + (0.5 - before) * e->smoothCoef)), 1e-7);
        }
    }
    EXPECT_EQ(v.startGain, 0.5);
    // Shrinking a gap of 0.5 to 1e-7 takes ln(5e6), about 15.4 time constants, roughly 3700
    // frames.
    EXPECT_GT(frames, 3000); // about 16 time constants of 240 frames
    EXPECT_LT(frames, 5000);
}

TEST(ToneVoice, PlaysItsOscillatorAtTheVoiceGain) {
    struct Case {
        double waveform;
        double hz;
        int period; // frames at 48 kHz
    };
    // Waveforms 0 to 3. Each period is 48000 / hz frames: 480 Hz gives 100, 1000 Hz gives 48, 300
    // Hz gives 160.
    for (const Case c : {Case{0, 480.0, 100}, Case{1, 480.0, 100}, Case{2, 1000.0, 48}, Case{3, 300.0, 160}}) {
        SCOPED_TRACE(c.waveform);
        auto e = makeEngine(48000);
        e->apply(addBlock(1, BlockType::SourceTone));
        configureParam(*e, 1, 0, c.waveform);
        Block& b = blockOf(*e, 1);
        startVoice(*e, 1, 0, c.hz);
        b.voices[0].envelope = kFlat;
        // A copy of the oscillator taken before rendering replays the exact same samples through
        // ref.next().
        dsp::Oscillator ref = b.voices[0].oscillator;
        const std::vector<float> out = renderSource(*e, b, 4 * c.period);
        for (int i = 0; i < 4 * c.period; ++i) {
            ASSERT_EQ(out[i], static_cast<float>(ref.next() * 1.0 * kVoiceGain * 1.0)) << i;
            // After the first period every frame must match the frame one period earlier, within
            // 1e-4.
            if (i >= c.period) ASSERT_NEAR(out[i], out[i - c.period], 1e-4) << i;
        }
    }
}

TEST(ToneVoice, SilentVoiceZeroKeepsItsPhaseOthersStop) {
    auto e = makeEngine(48000);
    e->apply(addBlock(1, BlockType::SourceTone));
    Block& b = blockOf(*e, 1);
    startVoice(*e, 1, 0, 440.0);
    startVoice(*e, 1, 1, 440.0);
    // Every voice is off, so the block must add only zeros.
    for (Voice& v : b.voices) v.envelopeStage = 0;
    const double phase0 = b.voices[0].oscillator.phase;
    const double phase1 = b.voices[1].oscillator.phase;
    const std::vector<float> out = renderSource(*e, b, 300);
    for (float x : out) ASSERT_EQ(x, 0.0f);
    const dsp::Oscillator& osc = b.voices[0].oscillator;
    // Voice 0 still advances its phase while off, by 300 increments wrapped at the table size.
    // Voice 1 does not move.
    EXPECT_NEAR(osc.phase, std::fmod(phase0 + 300 * osc.increment, osc.size), 1e-6);
    EXPECT_EQ(b.voices[1].oscillator.phase, phase1);
}

TEST(ToneVoice, GlideMovesThePitchEveryFrameAndLandsOnTheTarget) {
    auto e = makeEngine(48000);
    e->apply(addBlock(1, BlockType::SourceTone));
    Block& b = blockOf(*e, 1);
    startVoice(*e, 1, 0, 440.0);
    Voice& v = b.voices[0];
    // 100 frames of 4.4 Hz each lead from 440 to 440 + 440 = 880. After 50 frames the pitch is
    // 660.
    v.glideTarget = 880.0;
    v.glideLeft = 100;
    v.glideStep = 4.4;
    renderSource(*e, b, 50);
    EXPECT_NEAR(v.pitch, 660.0, 1e-9);
    EXPECT_EQ(v.glideLeft, 50);
    // These 60 frames outnumber the 50 left, so the pitch must stop exactly on the target and
    // glideLeft at 0.
    renderSource(*e, b, 60);
    EXPECT_EQ(v.pitch, 880.0);
    EXPECT_EQ(v.glideLeft, 0);
}

TEST(SampleVoice, RegionLoopAndReverse) {
    // Parameter indices of the sample source. Start, end and loop bounds are in seconds; at the
    // 1000 Hz rate used here one frame is 0.001 s.
    constexpr int kReverse = 2, kStart = 3, kEnd = 4, kLoop = 5, kLoopStart = 6, kLoopEnd = 7;
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> params; // seconds at 1000 Hz: 0.001 s per frame
        int frames;
        std::vector<double> expected; // positions read, frame by frame
    };
    // Cases that leave kLoop alone still loop, so looping is on by default. For example, loop
    // start 4 and loop end 7 read 0 to 6, then 4 5 6 again. When the loop end is not above the
    // loop start, the loop runs from loop start to the sample's end (6 to 9). When the loop start
    // is past the end, it is held at the last frame before the end, which then repeats.
    const Case cases[] = {
        {"end 0 plays to the last frame", {{kLoop, 0}, {kEnd, 0}}, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}},
        {"end and start", {{kLoop, 0}, {kStart, 0.002}, {kEnd, 0.005}}, 5, {2, 3, 4, 0, 0}},
        {"loop from loop start to loop end", {{kLoopStart, 0.004}, {kLoopEnd, 0.007}}, 12,
         {0, 1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5}},
        {"loop end not above loop start loops to the end", {{kLoopStart, 0.006}, {kLoopEnd, 0.003}}, 14,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 6, 7, 8, 9}},
        {"reverse from the last frame", {{kLoop, 0}, {kReverse, 1}, {kEnd, 0}}, 11, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}},
        {"loop start past the end is held below it", {{kEnd, 0.005}, {kLoopStart, 0.009}, {kLoopEnd, 0.003}}, 9,
         {0, 1, 2, 3, 4, 4, 4, 4, 4}},
    };
    // A 10-frame ramp shared by all cases. Each case gets a fresh engine, so no case's state
    // carries over.
    const Sample data(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEngine(48000);
        e->apply(addBlock(1, BlockType::SourceSample));
        ASSERT_TRUE(e->attachSample(1, data.view(1000.0)));
        for (auto [i, v] : c.params) configureParam(*e, 1, i, v);
        Block& b = blockOf(*e, 1);
        startVoice(*e, 1, 0, 1.0);
        b.voices[0].envelope = kFlat;
        EXPECT_EQ(positionsRead(renderSource(*e, b, c.frames), kVoiceGain), c.expected);
    }
}

TEST(SampleVoice, InterpolatesBetweenFramesAndMixesToMono) {
    auto e = makeEngine(48000);
    e->apply(addBlock(1, BlockType::SourceSample));
    const std::vector<float> left = {0.0f, 1.0f, 0.5f}, right = {1.0f, 0.0f, 0.25f};
    // Mono is the average of both sides. That makes frames 0 and 1 both 0.5 and frame 2 0.375.
    ASSERT_TRUE(e->attachSample(1, {left.data(), right.data(), 3, 1000.0}));
    configureParam(*e, 1, 5, 0.0); // no loop
    Block& b = blockOf(*e, 1);
    // Pitch 0.25 moves the read position a quarter frame per output frame.
    startVoice(*e, 1, 0, 0.25);
    b.voices[0].envelope = kFlat;
    const std::vector<float> out = renderSource(*e, b, 10);
    // Frames 0 and 1 mix to 0.5 throughout; past frame 2 the last frame is held.
    const double expected[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.46875, 0.4375, 0.40625, 0.375, 0.375};
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(out[i], static_cast<float>(expected[i] * kVoiceGain)) << i;
}

TEST(SampleVoice, VolumeCountsOnlyOnTheRecorder) {
    struct Case {
        BlockType type;
        double volume, gain;
    };
    // Parameter 8 is a level in dB that only the recorder applies, as exp2(volume / 6). 20 dB
    // gives 2^(10/3), about 10.08, times kVoiceGain. The sample types ignore it.
    const Case cases[] = {
        {BlockType::SourceRecorder, 20.0, dmath::exp2(20.0 / 6.0) * kVoiceGain}, // about 3.17
        {BlockType::SourceRecorder, 0.0, kVoiceGain},
        {BlockType::SourceSample, 11.0, kVoiceGain},
        {BlockType::SourceSample, 40.0, kVoiceGain},
        {BlockType::SourceSampleGen, 40.0, kVoiceGain},
    };
    const Sample data(100);
    for (const Case& c : cases) {
        auto e = makeEngine(48000);
        e->apply(addBlock(1, c.type));
        ASSERT_TRUE(e->attachSample(1, data.view(48000.0)));
        configureParam(*e, 1, 8, c.volume);
        Block& b = blockOf(*e, 1);
        startVoice(*e, 1, 0, 1.0);
        b.voices[0].envelope = kFlat;
        const std::vector<float> out = renderSource(*e, b, 50);
        // At a rate of 48000 and pitch 1, output 40 reads ramp frame 40.
        EXPECT_EQ(out[40], static_cast<float>(40.0 * 1.0 * c.gain * 1.0)) << c.volume;
    }
}

// Out-of-range positions and pitches read the first or last frame, never outside.
TEST(SampleVoice, WildPositionsAndPitchesStayInsideTheSample) {
    constexpr int kReverse = 2, kStart = 3, kEnd = 4, kLoopStart = 6, kLoopEnd = 7;
    // Infinities, NaN, huge values and a negative value, fed as positions and as the pitch.
    const double wild[] = {kNaN, kInf, -kInf, -1e300, 1e300, -3.0};
    const Sample data(64);
    for (double x : wild) {
        // -1 sets no parameter; the wild value is used as the pitch instead.
        for (int param : {kStart, kEnd, kLoopStart, kLoopEnd, -1}) {
            for (double reverse : {0.0, 1.0}) {
                auto e = makeEngine(48000);
                e->apply(addBlock(1, BlockType::SourceSample));
                ASSERT_TRUE(e->attachSample(1, data.view(1000.0)));
                configureParam(*e, 1, kReverse, reverse);
                if (param >= 0) configureParam(*e, 1, param, x);
                Block& b = blockOf(*e, 1);
                startVoice(*e, 1, 0, param < 0 ? x : 1.7);
                // For kStart the voice's current position is also set directly, as seconds times
                // the 1000 Hz rate.
                if (param == kStart) b.voices[0].samplePosition = x * 1000.0;
                for (float v : renderSource(*e, b, 300)) {
                    if (std::isnan(v)) continue; // a NaN pitch may give NaN levels, not wild reads
                    // The ramp's largest frame is 63, so any read inside the sample stays within
                    // 63 × gain. The small margin covers float rounding.
                    ASSERT_LE(std::fabs(v), 63.0f * kVoiceGain * 1.0001f);
                }
            }
        }
    }
}

TEST(SampleVoice, WithoutDataOnlyTheEnvelopeRuns) {
    auto e = makeEngine(48000);
    e->apply(addBlock(1, BlockType::SourceSample));
    Block& b = blockOf(*e, 1);
    startVoice(*e, 1, 0, 1.0);
    // The voice is marked as playing a sample though none is attached. It is also put into release
    // from level 1.
    b.voices[0].samplePlaying = 1; // as if a sample had been there
    b.voices[0].envelopeStage = 4;
    b.voices[0].envelopeLevel = b.voices[0].releaseLevel = 1.0;
    for (float v : renderSource(*e, b, 1000)) ASSERT_EQ(v, 0.0f);
    // A 10 ms release is 480 frames, well inside the 1000 rendered.
    EXPECT_EQ(b.voices[0].envelopeStage, 0); // the 10 ms release ended on time
}

TEST(NoiseVoice, BrownNoiseThroughTheSmoothing) {
    auto e = makeEngine(48000, 7);
    e->apply(addBlock(9, BlockType::SourceNoise)); // brown by default
    Block& b = blockOf(*e, 9);
    startVoice(*e, 9, 2, 0.0);
    b.voices[2].envelope = kFlat;
    // Voice 0 is made silent, while voice 2 sounds with the flat envelope.
    b.voices[0].envelopeStage = 0;
    // Copies of both voices' generators taken before rendering replay their draws below.
    Pcg32 rng0 = b.voices[0].noiseRng;
    Pcg32 rng2 = b.voices[2].noiseRng;
    const std::vector<float> out = renderSource(*e, b, 500);

    // Voice 0 runs its generator while silent (adding nothing), voice 2 sounds.
    double a0 = 0, b0 = 0, a2 = 0, b2 = 0, last2 = 0;
    for (int i = 0; i < 500; ++i) {
        // Voice 0 draws twice per frame, once for each of its two smoothed values, even while
        // silent.
        for (double* s : {&a0, &b0}) *s = (*s + 0.02 * (rng0.nextDouble() * 2.0 - 1.0)) / 1.02;
        const double wA = rng2.nextDouble() * 2.0 - 1.0;
        const double wB = rng2.nextDouble() * 2.0 - 1.0;
        a2 = (a2 + 0.02 * wA) / 1.02;
        b2 = (b2 + 0.02 * wB) / 1.02;
        // Two one-pole smoothed white values are scaled by 3.5 and averaged. The result is then
        // blended 0.82 : 0.18 with the previous frame's mix.
        const double m = (a2 * 3.5 + b2 * 3.5) * 0.5;
        const double x = m * 0.82 + last2 * 0.18;
        last2 = m;
        ASSERT_EQ(out[i], static_cast<float>(x * 1.0 * kVoiceGain * 1.0)) << i;
    }
    // Matching generator state shows the silent voice used exactly the 1000 draws modelled here.
    EXPECT_EQ(b.voices[0].noiseRng.state, rng0.state);
}

TEST(NoiseVoice, ColoursDifferAndBlocksWithOtherIdsSoundDifferent) {
    auto render = [](uint32_t id, double colour) {
        // Every render builds a fresh engine with the same arguments, so the output depends only
        // on the id and the colour.
        auto e = makeEngine(48000, 3);
        e->apply(addBlock(id, BlockType::SourceNoise));
        configureParam(*e, id, 1, colour);
        startVoice(*e, id, 0, 0.0);
        blockOf(*e, id).voices[0].envelope = kFlat;
        return renderSource(*e, blockOf(*e, id), 4096);
    };
    // Brown noise moves slowly, white fast: the mean frame-to-frame step tells.
    auto roughness = [](const std::vector<float>& x) {
        // Total step size over total level. Dividing by the level makes the measure independent of
        // loudness.
        double step = 0, level = 0;
        for (std::size_t i = 1; i < x.size(); ++i) {
            step += std::fabs(x[i] - x[i - 1]);
            level += std::fabs(x[i]);
        }
        return step / level;
    };
    const double white = roughness(render(1, 0)), pinkish = roughness(render(1, 1)), brown = roughness(render(1, 2));
    EXPECT_GT(white, pinkish);
    EXPECT_GT(pinkish, brown);
    // Blocks differing only in id produce different noise, while the same id and colour repeat
    // exactly.
    EXPECT_NE(render(1, 0), render(2, 0));
    EXPECT_EQ(render(1, 0), render(1, 0));
}

TEST(GranularVoice, GrainsStartAtTheirIntervalInTheRegion) {
    constexpr int kDensity = 2, kRegion = 3, kSpread = 4, kGrainLength = 5;
    struct Case {
        double density, grainLength;
        int interval; // frames at 48 kHz
    };
    const Sample data(48000 * 4); // 4 s at 48 kHz
    // Each case gives a density, a grain length in seconds, and the expected number of frames
    // between grain starts.
    for (const Case c : {Case{1, 0.5, 72000}, Case{12, 0.03, 384}, Case{10, 0.25, 3600}}) {
        SCOPED_TRACE(c.density);
        auto e = makeEngine(48000);
        e->apply(addBlock(1, BlockType::SourceGranular));
        ASSERT_TRUE(e->attachSample(1, data.view(48000.0)));
        configureParam(*e, 1, kDensity, c.density);
        configureParam(*e, 1, kGrainLength, c.grainLength);
        // Region 1.0 s with spread 0.5, so each grain start must fall between 0.75 s and 1.25 s.
        configureParam(*e, 1, kRegion, 1.0);
        configureParam(*e, 1, kSpread, 0.5);
        Block& b = blockOf(*e, 1);
        startVoice(*e, 1, 0, 1.0);
        std::vector<int> spawns;
        std::vector<double> starts;
        for (int i = 0; i < 3 * c.interval; ++i) {
            renderSource(*e, b, 1);
            for (const Grain& g : b.grains) {
                // A grain of age 1 was spawned in the frame just rendered.
                if (g.active == 0 || g.age != 1) continue; // spawned in this frame
                spawns.push_back(i);
                // One increment back from the current position is where the grain started.
                starts.push_back(g.position - g.increment);
            }
        }
        // Over three intervals exactly three grains start: at frame 0, at one interval and at two
        // intervals.
        ASSERT_EQ(spawns.size(), 3u);
        EXPECT_EQ(spawns[0], 0);
        EXPECT_EQ(spawns[1], c.interval);
        EXPECT_EQ(spawns[2], 2 * c.interval);
        for (double s : starts) {
            EXPECT_GE(s, 0.75 * 48000);
            EXPECT_LE(s, 1.25 * 48000);
        }
    }
}

TEST(GranularVoice, SilentWithoutSampleOrWhenItIsShorterThanAGrain) {
    // 0.2 s of data is shorter than the 0.25 s default grain, so no grain may start. Without any
    // sample attached, none may start either.
    const Sample shortData(48000 / 5); // 0.2 s
    for (bool attach : {false, true}) {
        auto e = makeEngine(48000);
        e->apply(addBlock(1, BlockType::SourceGranular)); // grain length 0.25 s
        if (attach) ASSERT_TRUE(e->attachSample(1, shortData.view(48000.0)));
        Block& b = blockOf(*e, 1);
        startVoice(*e, 1, 0, 1.0);
        for (float v : renderSource(*e, b, 20000)) ASSERT_EQ(v, 0.0f);
        for (const Grain& g : b.grains) EXPECT_EQ(g.active, 0);
    }
}

TEST(GranularVoice, GrainsEndWhenNoVoiceSounds) {
    const Sample data(48000 * 2);
    auto e = makeEngine(48000);
    e->apply(addBlock(1, BlockType::SourceGranular));
    ASSERT_TRUE(e->attachSample(1, data.view(48000.0)));
    Block& b = blockOf(*e, 1);
    startVoice(*e, 1, 0, 1.0);
    renderSource(*e, b, 4000);
    int active = 0;
    // After 4000 frames at least one grain has started and is still running.
    for (const Grain& g : b.grains) active += g.active;
    EXPECT_GT(active, 0);
    // With the only voice off, every grain must end and the output must be zero from the next
    // frame.
    b.voices[0].envelopeStage = 0;
    for (float v : renderSource(*e, b, 10)) ASSERT_EQ(v, 0.0f);
    for (const Grain& g : b.grains) EXPECT_EQ(g.active, 0);
}

TEST(MicrophoneVoice, GateOpensAndClosesInFiveMilliseconds) {
    EngineConfig config;
    config.hostInputMode = false;
    auto e = Engine::create(config);
    e->apply(addBlock(1, BlockType::SourceMicrophone));
    // Parameter 0 at 1.5 scales the input; the full level is 0.4 × 1.5 × kVoiceGain.
    configureParam(*e, 1, 0, 1.5);
    Block& b = blockOf(*e, 1);
    std::vector<float> in(4000, 0.4f);
    // The input is a constant 0.4, read from the start of the host buffer.
    e->hostInL = in.data(); // mono: the left side feeds both
    e->hostInR = nullptr;
    e->hostOffset = 0;
    startVoice(*e, 1, 0, 0.0);
    b.voices[0].envelope = {0.0, 0.5, 1.0, 0.0};
    const float full = static_cast<float>(static_cast<double>(0.4f) * (1.5 * kVoiceGain) * 1.0);
    std::vector<float> out = renderSource(*e, b, 480);
    // The gate opens over 5 ms (240 frames). It is above zero at once, still below full at 200,
    // and full from 240.
    EXPECT_GT(out[0], 0.0f);
    EXPECT_LT(out[200], full);
    EXPECT_EQ(out[240], full);
    EXPECT_EQ(out[479], full);

    // The release time is 0 in this envelope, so the release lasts one frame.
    b.voices[0].envelopeStage = 4; // a release of one frame
    b.voices[0].releaseLevel = b.voices[0].envelopeLevel;
    out = renderSource(*e, b, 480);
    EXPECT_EQ(out[0], full); // the frame in which the release ends still counts
    // After the release the gate closes over 240 frames. Output 242 is silent and micRamp is back
    // at 0.
    EXPECT_LT(out[10], full);
    EXPECT_EQ(out[242], 0.0f);
    EXPECT_EQ(b.micRamp, 0.0);
}

TEST(SourceVoices, RenderWithoutAllocating) {
    const Sample data(48000);
    auto e = makeEngine(48000);
    const BlockType types[] = {BlockType::SourceTone,   BlockType::SourceWavetable, BlockType::SourceNoise,
                               BlockType::SourceSample, BlockType::SourceRecorder,  BlockType::SourceGranular};
    uint32_t id = 1;
    for (BlockType t : types) {
        e->apply(addBlock(id, t, 100.0 * id, 0));
        (void)e->attachSample(id, data.view(44100.0));
        // Every voice of every block is started. The first three use pitch 1.0, the rest 220 × (v
        // + 1).
        for (int v = 0; v < kVoicesPerBlock; ++v) startVoice(*e, id, v, v < 3 ? 1.0 : 220.0 * (v + 1));
        ++id;
    }
    // Renders 20 chunks of 1024 frames per block, and expects no heap allocation during that.
    EXPECT_EQ(countAllocations([&] {
                  for (uint32_t i = 1; i < id; ++i) {
                      Block& b = blockOf(*e, i);
                      for (int k = 0; k < 20; ++k) {
                          // Reset before each call, as renderSource does.
                          e->chainHasPitchMod = false;
                          if (b.type == BlockType::SourceGranular) e->renderGranular(b, 1024);
                          else e->renderSourceVoices(b, 1024);
                      }
                  }
              }),
              0);
}

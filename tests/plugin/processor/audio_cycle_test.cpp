// The audio cycle: the host's tempo and transport, world power following the
// transport, notes into the world at their sample, the computer-keyboard copy of
// host notes, bypass and the snapshot cadence.
#include "plugin/support/host_transport.h"
#include "plugin/support/processor_harness.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillorn::test {
namespace {

using plugin::Snapshot;

using json = nlohmann::json;

// Restores the fixture before prepareToPlay, so the prepared world is the fixture's patch and not
// the processor's start patch; rate and block default to 48 kHz and 512 frames.
std::unique_ptr<QuillornProcessor> prepared(const std::string& patch, double rate = 48000.0, int block = 512) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/" + patch));
    processor->prepareToPlay(rate, block);
    return processor;
}

// Renders one block of `frames` frames into a fresh stereo buffer, giving renderBlock a local copy
// of the events so the caller's buffer is never the one handed on.
void render(QuillornProcessor& processor, int frames, const juce::MidiBuffer& events = {}) {
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi(events);
    renderBlock(processor, buffer, midi);
}

// Goes from key to block id, from id to engine slot, and from slot to the block; the key must name
// a block of the restored patch.
const Block& blockOfKey(const QuillornProcessor& processor, const std::string& key) {
    const Engine& engine = *processor.mainEngine();
    return engine.blocks[static_cast<std::size_t>(engine.slotOf(idOfKey(processor, key)))];
}

// ---- Host tempo and transport ------------------------------------------------------

// One audio block as the host reports it: playing at a beat, or stopped; a tempo
// of 0 is not reported.
struct HostBlock {
    bool playing;
    double ppq;
    // A value of 0 or less reaches the play head as no tempo at all.
    double bpm;
};

struct TransportCase {
    // Printed by PrintTo and used as the generated test name, so it must be a valid identifier.
    std::string name;
    std::vector<HostBlock> blocks;
    std::vector<int> resyncs; // blocks at which the world's clock is re-anchored
    double bpm;               // the world's tempo at the end
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

// Blocks of 480 frames at 48 kHz: 0.01 s, 0.02 beats at 120 bpm, while one control
// tick is 1/120 beat.
constexpr int kHostBlock = 480;

// Each block is 0.01 s, so the beat advances by 0.01 * bpm / 60 per block: 0.02 at 120 bpm. A
// negative reportedBpm (the default) reports `bpm` itself; 0 makes the host report no tempo while
// the beat still advances at `bpm`.
std::vector<HostBlock> playing(int count, double fromPpq, double bpm, double reportedBpm = -1.0) {
    std::vector<HostBlock> blocks;
    const double step = 0.01 * bpm / 60.0;
    for (int i = 0; i < count; ++i)
        blocks.push_back({true, fromPpq + step * i, reportedBpm < 0.0 ? bpm : reportedBpm});
    return blocks;
}

// `count` stopped blocks at beat 0, each reporting `bpm`.
std::vector<HostBlock> stopped(int count, double bpm) { return std::vector<HostBlock>(static_cast<std::size_t>(count), {false, 0.0, bpm}); }

// Joins two runs of blocks, so a case can jump, drift or stop between them.
std::vector<HostBlock> then(std::vector<HostBlock> a, const std::vector<HostBlock>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TransportTable : public testing::TestWithParam<TransportCase> {};

TEST_P(TransportTable, TheWorldIsReanchoredOnlyWhereTheTransportStartsOrJumps) {
    auto processor = prepared("world.json");
    HostTransport host;
    processor->setPlayHead(&host);
    host.stop(120.0);
    render(*processor, kHostBlock); // the first block of a world is never at sample 0 below
    std::vector<int> resyncs;
    int index = 0;
    for (const HostBlock& b : GetParam().blocks) {
        // The table's bpm of 0 becomes an unreported tempo here.
        const std::optional<double> bpm = b.bpm > 0.0 ? std::optional<double>(b.bpm) : std::nullopt;
        if (b.playing)
            host.play(b.ppq, bpm);
        else
            host.stop(bpm);
        // The anchor is read before each block, so a change after rendering marks that block's
        // index as a re-anchor.
        const int64_t anchor = processor->mainEngine()->samplesAtSync;
        render(*processor, kHostBlock);
        if (processor->mainEngine()->samplesAtSync != anchor) resyncs.push_back(index);
        ++index;
    }
    EXPECT_EQ(resyncs, GetParam().resyncs);
    EXPECT_EQ(processor->mainEngine()->bpm, GetParam().bpm);
}

INSTANTIATE_TEST_SUITE_P(
    Host, TransportTable,
    testing::Values(
        TransportCase{"SteadyPlaybackFromZero", playing(60, 0.0, 120.0), {0}, 120.0},
        TransportCase{"StartsMidSong", playing(30, 16.0, 120.0), {0}, 120.0},
        TransportCase{"LoopJump", then(playing(25, 0.0, 120.0), playing(25, 0.0, 120.0)), {0, 25}, 120.0},
        TransportCase{"DriftWithinATick", then(playing(10, 0.0, 120.0), playing(20, 0.205, 120.0)), {0}, 120.0},
        TransportCase{"DriftBeyondATick", then(playing(10, 0.0, 120.0), playing(20, 0.21, 120.0)), {0, 10}, 120.0},
        TransportCase{"StopAndStartAgain",
                      then(then(playing(10, 0.0, 120.0), stopped(5, 120.0)), playing(10, 0.2, 120.0)), {0, 15}, 120.0},
        TransportCase{"TempoChangeWhilePlaying", then(playing(10, 0.0, 120.0), playing(20, 0.2, 90.0)), {0}, 90.0},
        TransportCase{"PlayingWithoutATempo", playing(20, 4.0, 120.0, 0.0), {0}, 120.0},
        TransportCase{"StoppedOnly", stopped(10, 75.0), {}, 75.0}),
    [](const testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

TEST(HostTempo, AStartAtBeatZeroSetsTheBeatAndSteadyPlaybackKeepsIt) {
    auto processor = prepared("world.json");
    HostTransport host;
    processor->setPlayHead(&host);
    host.play(0.0, 120.0);
    render(*processor, kHostBlock);
    const Engine& engine = *processor->mainEngine();
    // Without an earlier stopped block, the first playing block at beat 0 anchors the world at
    // sample 0.
    EXPECT_EQ(engine.samplesAtSync, 0);
    // 200 blocks later the world's beat still runs with the host's, to within a tick.
    for (int i = 1; i <= 200; ++i) {
        host.play(0.02 * i, 120.0);
        render(*processor, kHostBlock);
    }
    EXPECT_EQ(engine.samplesAtSync, 0) << "not re-anchored";
    // 201 blocks of 0.02 beats put the host at beat 4.02.
    EXPECT_NEAR(engine.beat, 0.02 * 201, 1.0 / 120.0);
}

TEST(HostTempo, ParticlesSurviveSteadyPlaybackAndALoopJumpDropsThem) {
    auto processor = prepared("world.json");
    HostTransport host;
    processor->setPlayHead(&host);
    const Engine& engine = *processor->mainEngine();
    int most = 0;
    for (int i = 0; i < 300; ++i) {
        host.play(0.02 * i, 120.0);
        render(*processor, kHostBlock);
        most = std::max(most, engine.particleCount);
    }
    // Three seconds of particles in flight, not what one block's ticks emit.
    EXPECT_GT(most, 30);
    // Particles are still counted after the last steady block, not only at the peak.
    EXPECT_GT(engine.particleCount, 30);
    host.play(0.0, 120.0);
    render(*processor, kHostBlock);
    // Jumping back to beat 0 re-anchors the world and leaves fewer than a quarter of the peak's
    // particles.
    EXPECT_LT(engine.particleCount, most / 4);
}

TEST(HostTempo, AStoppedHostSendsItsTempoOnlyWhenItChanges) {
    auto processor = prepared("keys-tone.json"); // the patch's own tempo: 100
    const Engine* engine = processor->mainEngine();
    EXPECT_EQ(engine->bpm, 100.0);

    // No play head: nothing changes.
    render(*processor, 512);
    EXPECT_EQ(processor->mainEngine()->bpm, 100.0);

    // A play head without a position changes nothing either.
    HostTransport host;
    processor->setPlayHead(&host);
    host.silent();
    render(*processor, 512);
    EXPECT_EQ(processor->mainEngine()->bpm, 100.0);

    // Stopped and reporting no tempo: 120 once, since no host tempo was taken yet.
    host.stop();
    render(*processor, 512);
    EXPECT_EQ(processor->mainEngine()->bpm, 120.0);

    // A rebuild keeps the host's tempo as taken: the new world plays the patch's
    // tempo until the host's changes.
    processor->prepareToPlay(48000.0, 512);
    // The host still reports no tempo and its taken tempo of 120 has not changed, so the rebuilt
    // world keeps the patch's 100.
    render(*processor, 512);
    render(*processor, 512);
    EXPECT_EQ(processor->mainEngine()->bpm, 100.0);
    host.stop(90.0);
    render(*processor, 512);
    EXPECT_EQ(processor->mainEngine()->bpm, 90.0);
    // hostBpm holds the last tempo taken from the host, which is what the comparison for a change
    // is made against.
    EXPECT_EQ(processor->hostBpm, 90.0);

    // A tempo a host reports as not a number, or as 0, counts as not reported.
    host.stop(std::numeric_limits<double>::quiet_NaN());
    render(*processor, 512);
    host.stop(0.0);
    render(*processor, 512);
    EXPECT_EQ(processor->mainEngine()->bpm, 90.0);
}

TEST(HostTempo, AWorldRebuiltWhilePlayingTakesTheHostsBeat) {
    auto processor = prepared("world.json");
    HostTransport host;
    processor->setPlayHead(&host);
    for (int i = 0; i < 100; ++i) {
        host.play(8.0 + 0.02 * i, 120.0);
        render(*processor, kHostBlock);
    }
    processor->prepareToPlay(48000.0, kHostBlock);
    host.play(8.0 + 0.02 * 100, 120.0);
    render(*processor, kHostBlock);
    // A hundred blocks from beat 8 put the host at 8 + 0.02 * 100 = 10.0; the rebuilt world takes
    // that beat within 0.03.
    EXPECT_NEAR(processor->mainEngine()->beat, 10.0, 0.03);
}

// ---- Power following the transport -----------------------------------------------

TEST(PowerFollow, TheWorldRunsWithTheHostAndEachChangeIsSentOnce) {
    auto processor = prepared("world.json");
    HostTransport host;
    processor->setPlayHead(&host);
    Engine& engine = *processor->engine;
    // Switches the world by hand, as a user would, by applying a WorldPower command straight to
    // the engine; the steps use it to show that the follow mode does not resend a state it has
    // already sent.
    const auto worldPower = [&](bool on) {
        Command c;
        c.type = Command::Type::WorldPower;
        c.value = on ? 1.0 : 0.0;
        c.x = 1.0;
        c.atSample = -1;
        engine.apply(c); // the test is the engine's only consumer here
    };

    struct Step {
        const char* what;
        bool hostPlaying;
        int mode;              // power mode for this block
        bool resync;           // arm a one-shot resend first
        std::optional<bool> setBefore; // the world switched by hand before the block
        bool running;          // the world after the block
        bool playingForPage;
    };
    // Each step's hand switch is chosen against what follow mode would send: in "stopped again"
    // the world is switched on and stays on, proving the off state is not resent; in "still
    // playing" it is switched off and stays off. Mode 1 never touches the world, and returning to
    // mode 2 sends the stopped state in its first block.
    const Step steps[] = {
        {"mode 1 leaves the world alone", false, 1, false, std::nullopt, true, false},
        {"mode 2, stopped: off", false, 2, false, std::nullopt, false, false},
        {"stopped again: nothing sent", false, 2, false, true, true, false},
        {"the host starts: on", true, 2, false, false, true, true},
        {"still playing: nothing sent", true, 2, false, false, false, true},
        {"a resync sends the state", true, 2, true, std::nullopt, true, true},
        {"the host stops: off", false, 2, false, std::nullopt, false, false},
        {"mode 1 again", false, 1, false, true, true, false},
        {"back to mode 2: sent at once", false, 2, false, std::nullopt, false, false},
    };
    for (const Step& step : steps) {
        // Mode, resync flag and hand switch are all set before the host state and the render, so
        // the block decides whether to overwrite them.
        processor->powerMode.store(step.mode);
        if (step.resync) processor->powerResync.store(true);
        if (step.setBefore) worldPower(*step.setBefore);
        if (step.hostPlaying)
            host.play(0.0, 120.0);
        else
            host.stop(120.0);
        render(*processor, 512);
        EXPECT_EQ(engine.running, step.running) << step.what;
        EXPECT_EQ(processor->playingForPage.load(), step.playingForPage) << step.what;
    }
}

// The stopped state was already sent to the old world and has not changed since, so the rebuilt
// world is not switched off.
TEST(PowerFollow, ARebuildWhileStoppedLeavesTheNewWorldRunning) {
    auto processor = prepared("world.json");
    HostTransport host;
    processor->setPlayHead(&host);
    processor->powerMode.store(2);
    host.stop(120.0);
    render(*processor, 512);
    EXPECT_FALSE(processor->mainEngine()->running);
    processor->prepareToPlay(48000.0, 512);
    render(*processor, 512);
    EXPECT_TRUE(processor->mainEngine()->running);
}

// ---- Notes ----------------------------------------------------------------------

// The first frame of the left output that is not 0, over four blocks of 1024 with
// one note-on at `position` of the first.
int firstSoundWithNoteAt(int position) {
    // Blocks of 1024 frames at 48 kHz; the note goes into the first block only and the next three
    // blocks get no events.
    auto processor = prepared("keys-tone.json", 48000.0, 1024);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 69, 1.0f), position);
    std::vector<float> left;
    for (int b = 0; b < 4; ++b) {
        juce::AudioBuffer<float> buffer(2, 1024);
        juce::MidiBuffer events = b == 0 ? midi : juce::MidiBuffer();
        renderBlock(*processor, buffer, events);
        left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 1024);
    }
    const auto sound = std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; });
    // -1 when all 4096 frames stay silent.
    return sound == left.end() ? -1 : static_cast<int>(sound - left.begin());
}

// Whatever the delay from note to sound, it must be the same at every position, so each first
// sound sits exactly as far from at200 as its note sits from 200; a note at 1010 checks a sound
// that may start in the second block.
TEST(Notes, ANoteStartsAtItsSample) {
    const int at200 = firstSoundWithNoteAt(200);
    ASSERT_GE(at200, 200) << "frames 0 to 199 are exactly 0";
    EXPECT_EQ(firstSoundWithNoteAt(600), at200 + 400);
    EXPECT_EQ(firstSoundWithNoteAt(300), at200 + 100);
    EXPECT_EQ(firstSoundWithNoteAt(1000), at200 + 800);
    EXPECT_EQ(firstSoundWithNoteAt(1010), at200 + 810);
}

TEST(Notes, HostNotesPlayTheComputerKeyboardOnAnyChannel) {
    auto processor = prepared("controllers.json");
    const auto held = [&] { return blockOfKey(*processor, "emitter").heldKeyCount; };
    struct Step {
        std::vector<uint8_t> bytes;
        int held;
    };
    // Status bytes carry the channel in their low four bits (0x96 is channel 7, 0x8F channel 16),
    // and the held count ignores it: the velocity-0 note-on on channel 3 releases key 60 held
    // through channel 7. A pitch wheel (0xE0) changes nothing.
    const Step steps[] = {
        {{0x96, 60, 64}, 1},
        {{0x90, 62, 64}, 2},
        {{0x92, 60, 0}, 1}, // velocity 0: a note off, whatever the channel
        {{0x8F, 62, 0}, 0},
        {{0x90, 64, 64}, 1},
        {{0x90, 64}, 0}, // two bytes: a note off
        {{0xE0, 0, 0}, 0},
    };
    for (const Step& step : steps) {
        juce::MidiBuffer midi;
        midi.addEvent(step.bytes.data(), static_cast<int>(step.bytes.size()), 10);
        // Confirms the buffer kept each message at the byte count given, so the two-byte note-on
        // reaches the processor short.
        ASSERT_EQ((*midi.begin()).numBytes, static_cast<int>(step.bytes.size()));
        render(*processor, 256, midi);
        EXPECT_EQ(held(), step.held) << testing::PrintToString(step.bytes);
    }
}

TEST(Notes, HostMidiReachesTheControllersThroughTheRouter) {
    auto processor = prepared("controllers.json");
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    midi.addEvent(juce::MidiMessage::noteOn(3, 64, 1.0f), 0);
    midi.addEvent(juce::MidiMessage::pitchWheel(3, 0), 100); // MPE member channel 2: -24 semitones
    render(*processor, 256, midi);

    ASSERT_EQ(processor->midiRouter.count, 2);
    // The first sounding voice (on != 0) of that note in the block's voices, or null when none
    // sounds.
    const auto voiceOf = [&](const std::string& key, int note) -> const Voice* {
        for (const Voice& v : blockOfKey(*processor, key).voices)
            if (v.on != 0 && v.note == note) return &v;
        return nullptr;
    };
    const Voice* plain = voiceOf("mtone", 60);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->input, idOfKey(*processor, "midi"));
    const Voice* expressive = voiceOf("ptone", 64);
    ASSERT_NE(expressive, nullptr);
    EXPECT_EQ(expressive->input, idOfKey(*processor, "mpe"));
    // The channel-1 note plays through the plain midi controller, the channel-3 note through the
    // MPE one, and pitch wheel value 0 on its channel bends that voice fully down, to -24
    // semitones.
    EXPECT_EQ(expressive->bend, -24.0);
}

// ---- Bypass ---------------------------------------------------------------------

void renderBypassed(QuillornProcessor& processor, juce::AudioBuffer<float>& buffer) {
    juce::MidiBuffer midi;
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlockBypassed(buffer, midi);
}

TEST(Bypass, TheInstrumentIsSilentWhileItsWorldRunsOn) {
    // The standalone wrapper's start patch is a demo that makes sound on its own, so bypass has
    // something to silence.
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone); // the demo patch
    processor->prepareToPlay(48000.0, 512);
    const auto audible = renderBlocks(*processor, 200, 512);
    ASSERT_TRUE(std::any_of(audible.left.begin(), audible.left.end(), [](float v) { return v != 0.0f; }));

    const int64_t before = processor->mainEngine()->sampleCounter;
    const uint64_t seqBefore = processor->snapshotSeq;
    juce::AudioBuffer<float> buffer(2, 512);
    for (int b = 0; b < 20; ++b) {
        // Filled with 0.5 so silence cannot come from the buffer's own contents.
        for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, 512);
        renderBypassed(*processor, buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i) ASSERT_EQ(buffer.getSample(c, i), 0.0f);
    }
    // The world advances by exactly the bypassed frames: 20 blocks of 512.
    EXPECT_EQ(processor->mainEngine()->sampleCounter, before + 20 * 512);
    // 10240 frames at an interval of 800 could publish up to 12 snapshots; at least two is asked.
    EXPECT_GE(processor->snapshotSeq, seqBefore + 2);

    // A block longer than the bypass scratch (4096 frames here) is cleared and the
    // world does not run.
    juce::AudioBuffer<float> longBuffer(2, 5000);
    longBuffer.clear();
    longBuffer.setSample(0, 10, 1.0f);
    renderBypassed(*processor, longBuffer);
    EXPECT_EQ(longBuffer.getMagnitude(0, 5000), 0.0f);
    // The counter stands where the twenty short blocks left it.
    EXPECT_EQ(processor->mainEngine()->sampleCounter, before + 20 * 512);
}

// ---- Snapshot cadence -----------------------------------------------------------

struct CadenceRow {
    double rate;
    int block;
    int blocks;
    // Snapshots taken over the run.
    int published;
    // samplesSinceSnapshot after the last block.
    int carried;
};

TEST(SnapshotCadence, OnePerIntervalAtMostOnePerBlockWithTheRemainderCarried) {
    // The interval is rate / 60 frames: 800 at 48 kHz, 735 at 44.1 kHz, 1600 at 96 kHz, 367 at
    // 22.05 kHz. A block publishes at most once and carries the remainder modulo the interval:
    // three 4096-frame blocks carry 96, then 192, then 288. At 44.1 kHz two blocks of 734 sum to
    // 1468, publish once and carry 733; at 22.05 kHz 1000 frames publish twice and carry 1000 -
    // 734 = 266.
    const CadenceRow rows[] = {
        {48000.0, 10, 79, 0, 790},   {48000.0, 10, 80, 1, 0},      {48000.0, 4096, 3, 3, 288},
        {44100.0, 735, 7, 7, 0},     {44100.0, 734, 2, 1, 733},    {96000.0, 1600, 2, 2, 0},
        {96000.0, 64, 100, 4, 0},    {22050.0, 100, 10, 2, 266},
    };
    for (const CadenceRow& row : rows) {
        auto processor = prepared("world.json", row.rate, row.block);
        int published = 0;
        for (int b = 0; b < row.blocks; ++b) {
            render(*processor, row.block);
            if (const Snapshot* s = processor->takeSnapshot()) {
                ++published;
                // Sequence numbers start at 1 and rise by one per published snapshot.
                EXPECT_EQ(s->seq, static_cast<uint64_t>(published));
            }
        }
        EXPECT_EQ(published, row.published) << row.rate << " Hz, blocks of " << row.block;
        EXPECT_EQ(processor->samplesSinceSnapshot, row.carried) << row.rate << " Hz, blocks of " << row.block;
    }
}

TEST(SnapshotCadence, ALongBlockPublishesOnceAndCarriesTheRest) {
    auto processor = prepared("world.json", 48000.0, 4096);
    for (int b = 0; b < 79; ++b) render(*processor, 10);
    EXPECT_EQ(processor->takeSnapshot(), nullptr);
    render(*processor, 10);
    const Snapshot* first = processor->takeSnapshot();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->seq, 1u);

    render(*processor, 4096);
    const Snapshot* second = processor->takeSnapshot();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->seq, 2u);
    // 4096 frames publish once and carry 4096 mod 800 = 96.
    EXPECT_EQ(processor->samplesSinceSnapshot, 96);

    for (int b = 0; b < 70; ++b) render(*processor, 10); // 796
    EXPECT_EQ(processor->takeSnapshot(), nullptr);
    // 796 + 10 = 806 reaches the interval.
    render(*processor, 10);
    const Snapshot* third = processor->takeSnapshot();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->seq, 3u);
}

TEST(SnapshotCadence, TheCountSurvivesARebuild) {
    auto processor = prepared("world.json");
    for (int b = 0; b < 3; ++b) render(*processor, 256); // 768 of 800
    processor->prepareToPlay(48000.0, 256);
    render(*processor, 256);
    EXPECT_NE(processor->takeSnapshot(), nullptr);
    // The 768 frames carried across the rebuild plus 256 make 1024: one snapshot, 224 carried.
    EXPECT_EQ(processor->samplesSinceSnapshot, 224);
}

TEST(AudioCycle, WithoutAnEngineTheOutputIsSilenceAndMidiIsIgnored) {
    auto processor = makeProcessor();
    // A rate of 0 leaves the processor without an engine, so the block below clears the buffer,
    // ignores the note and publishes no snapshot.
    processor->prepareToPlay(0.0, 512);
    ASSERT_EQ(processor->mainEngine(), nullptr);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    renderBlock(*processor, buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
    EXPECT_EQ(processor->snapshotSeq, 0u);
}

} // namespace
} // namespace quillorn::test

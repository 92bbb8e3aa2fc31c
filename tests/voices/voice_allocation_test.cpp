// Voices of sources played from controllers, on worlds loaded from
// tests/voices/scenarios/notes.json: monophonic legato and glide, the power voice,
// a released voice regained, polyphonic allocation and stealing.
#include "quillorn/engine.h"

#include "support/allocation_counter.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::eventLines;
using quillorn::test::loadScenario;
using quillorn::test::runTicks;
using quillorn::test::World;
using E = Event::Type;

namespace {

// Equal-tempered pitch with note 69 at 440 Hz, e.g. hz(60) ≈ 261.63 and hz(72) = 523.25.
double hz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Binds a world, a block name and a controller type so a test can send note-on and note-off
// commands to one controller; the id is looked up again on each call.
struct Notes {
    World& w;
    const char* key;
    BlockType type;
    void on(int note, double velocity = 1.0, int channel = 0) {
        w.engine->apply(test::noteOn(w.id(key), type, note, velocity, channel));
    }
    void off(int note, int channel = 0) { w.engine->apply(test::noteOff(w.id(key), type, note, channel)); }
};

// Counts every voice in b.voices with on set, including voices past voiceCount.
int voicesOn(const Block& b) {
    int n = 0;
    for (const Voice& v : b.voices) n += v.on;
    return n;
}

} // namespace

TEST(Voices, MonophonicKeysPlayLegatoAndGlideBackToTheKeyStillHeld) {
    World w = loadScenario("voices/scenarios/notes.json");
    Notes keys{w, "keys", BlockType::InputComputerKeyboard};
    const Block& tone = w.block("tone");
    const Voice& v = tone.voices[0];
    // 0.05 s × 48000 frames/s = 2400 frames.
    const int glideFrames = 2400; // the keyboard's 0.05 s at 48 kHz

    keys.on(60);
    // eventLines keeps only the listed event types, one "tick type block" string each.
    EXPECT_EQ(eventLines(w, {E::GateOn, E::GateOff}), std::vector<std::string>{"0 GateOn tone"});
    EXPECT_TRUE(v.on);
    EXPECT_EQ(v.input, w.id("keys"));
    // A voice's first note sets its pitch at once; glideLeft stays 0.
    EXPECT_NEAR(v.pitch, hz(60), 1e-9) << "a voice's first pitch is set at once";
    EXPECT_EQ(v.glideLeft, 0);
    // notePower counts held notes: 1 here, back to 0 once the last key is released.
    EXPECT_EQ(tone.notePower, 1);

    keys.on(64); // legato: the same voice, re-pitched with glide, no new gate
    EXPECT_EQ(tone.monoVoice, 0);
    EXPECT_EQ(v.note, 64);
    EXPECT_NEAR(v.glideTarget, hz(64), 1e-9);
    EXPECT_EQ(v.glideLeft, glideFrames);
    // The glide is linear in Hz: (329.63 − 261.63) / 2400 ≈ 0.0283 Hz per frame.
    EXPECT_NEAR(v.glideStep, (hz(64) - hz(60)) / glideFrames, 1e-12);

    keys.off(64); // back to 60, still without a new gate
    EXPECT_EQ(v.note, 60);
    EXPECT_TRUE(v.on);
    EXPECT_NEAR(v.glideTarget, hz(60), 1e-9);
    // Going back to the held key starts a full 2400-frame glide again, toward 60.
    EXPECT_EQ(v.glideLeft, glideFrames);
    EXPECT_EQ(eventLines(w, {E::GateOn, E::GateOff}).size(), 1u);

    keys.off(60);
    EXPECT_FALSE(v.on);
    // Stage 4 is the release stage of the envelope.
    EXPECT_EQ(v.envelopeStage, 4) << "released";
    EXPECT_EQ(tone.monoVoice, -1);
    // The release time is kept so a new note soon after can take this voice back; the regain test
    // depends on it.
    EXPECT_EQ(tone.monoReleasedAt, w.engine->sampleCounter);
    EXPECT_EQ(tone.notePower, 0);
    EXPECT_EQ(eventLines(w, {E::GateOn, E::GateOff}), (std::vector<std::string>{"0 GateOn tone", "0 GateOff tone"}));
}

TEST(Voices, ReleasedKeyOfAPoweredSourceLeavesItsPowerVoiceSounding) {
    World w = loadScenario("voices/scenarios/notes.json");
    // The power voice exists only after a tick has run.
    runTicks(*w.engine, 1); // the power block opens the source: its power voice
    const Block& ptone = w.block("ptone");
    const Voice& v = ptone.voices[0];
    ASSERT_TRUE(v.on);
    // Note −1 and input 0 mark the voice as the power voice, not one started by a key.
    EXPECT_EQ(v.note, -1);
    EXPECT_EQ(v.input, 0u);
    EXPECT_NEAR(v.pitch, 261.6, 1e-9) << "the power voice of a tone";
    EXPECT_EQ(ptone.notePower, 0) << "the power voice is no note";

    Notes keys{w, "keys2", BlockType::InputComputerKeyboard};
    // A key on channel 5 takes over the power voice legato rather than opening a second voice.
    keys.on(62, 1.0, 5); // takes over the power voice, legato
    EXPECT_EQ(v.note, 62);
    EXPECT_EQ(v.channel, 5);
    EXPECT_EQ(ptone.notePower, 1);
    keys.off(62, 5);
    EXPECT_TRUE(v.on) << "still powered: the voice plays on";
    EXPECT_EQ(v.note, -1);
    EXPECT_EQ(v.input, 0u);
    // On release the voice goes back to the power voice's own settings: note −1, input 0, channel
    // 0 and the tuning pitch.
    EXPECT_EQ(v.channel, 0) << "where the power's release finds it";
    EXPECT_NEAR(v.pitch, 261.6, 1e-9);
    EXPECT_EQ(ptone.notePower, 0);

    // Power goes: the power voice is released.
    w.engine->apply(test::moveBlock(w.id("power"), 103, 40));
    runTicks(*w.engine, 1);
    EXPECT_FALSE(v.on);
    EXPECT_EQ(eventLines(w, {E::GateOn, E::GateOff}),
              (std::vector<std::string>{"0 GateOn ptone", "1 GateOff ptone"}));
}

TEST(Voices, AMonoVoiceIsRegainedWithGlideWithinAQuarterSecond) {
    // 48 ticks is 0.2 s, so one tick is 200 frames at 48 kHz; 72 ticks (0.3 s) is past the quarter
    // second.
    for (const auto& [ticks, regained] : {std::pair{48, true}, std::pair{72, false}}) {
        SCOPED_TRACE(ticks);
        World w = loadScenario("voices/scenarios/notes.json");
        Notes keys{w, "keys", BlockType::InputComputerKeyboard};
        const Voice& v = w.block("tone").voices[0];
        keys.on(60);
        keys.off(60);
        runTicks(*w.engine, ticks); // 0.2 s or 0.3 s
        // Clears earlier events so only the gate of note 67 is counted.
        w.engine->clearEvents();
        keys.on(67);
        EXPECT_EQ(eventLines(w, {E::GateOn}).size(), 1u) << "a new gate either way";
        if (regained) {
            // Inside the window the voice is taken back and glides toward 67 from where it was.
            EXPECT_EQ(v.glideLeft, 2400);
            EXPECT_NEAR(v.glideTarget, hz(67), 1e-9);
        } else {
            // Past the window the voice starts fresh, and its pitch is set at once.
            EXPECT_EQ(v.glideLeft, 0);
            EXPECT_NEAR(v.pitch, hz(67), 1e-9);
        }
    }
}

TEST(Voices, ATenthNoteStealsTheOldestAndKeepsItsEnvelopeRunning) {
    World w = loadScenario("voices/scenarios/notes.json");
    Notes poly{w, "poly", BlockType::InputComputerKeyboard};
    Block& tone = w.block("ntone");
    // The polyphonic controller gives the tone nine voices; notes 60 to 68 take voices 0 to 8 in
    // order.
    for (int i = 0; i < 9; ++i) poly.on(60 + i);
    ASSERT_EQ(voicesOn(tone), 9);
    ASSERT_EQ(tone.voiceCount, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(tone.voices[i].note, 60 + i);
    // Setting every voice to sustain makes it visible whether a steal restarts the envelope.
    for (Voice& v : tone.voices) v.envelopeStage = 3; // sustaining
    w.engine->clearEvents();

    // With all nine sounding, note 69 steals voice 0, whose note 60 is the oldest.
    poly.on(69);
    EXPECT_EQ(tone.voices[0].note, 69) << "the first note's voice";
    EXPECT_EQ(tone.voices[0].envelopeStage, 3) << "no new gate";
    EXPECT_TRUE(eventLines(w, {E::GateOn, E::GateOff}).empty());
    EXPECT_EQ(tone.voices[0].glideLeft, 0) << "no glide while other voices sound";
    EXPECT_NEAR(tone.voices[0].pitch, hz(69), 1e-9);

    // Voice 0 was just renewed, so voice 1 (note 61) is now the oldest and is stolen.
    poly.on(70);
    EXPECT_EQ(tone.voices[1].note, 70) << "then the next oldest, not the note just stolen";

    // A free voice is the one that went off first.
    poly.off(65);
    poly.off(63);
    poly.on(50);
    EXPECT_EQ(tone.voices[5].note, 50);
    // Voice 3 is still off and still records note 63.
    EXPECT_EQ(tone.voices[3].note, 63);
    EXPECT_FALSE(tone.voices[3].on);
}

TEST(Voices, MidiVelocityPressureBendAndChannel) {
    World w = loadScenario("voices/scenarios/notes.json");
    Notes midi{w, "midi", BlockType::InputMidiController};
    const Block& m = w.block("mtone");
    midi.on(60, 0.0);
    midi.on(62, 1.0);
    midi.on(64, 0.5);
    // These values fit gain = 0.2 + 0.8 × velocity²: velocity 0 gives 0.2, velocity 1 gives 1.0,
    // and velocity 0.5 gives 0.4.
    EXPECT_DOUBLE_EQ(m.voices[0].gain, 0.2);
    EXPECT_DOUBLE_EQ(m.voices[0].startGain, 0.2);
    EXPECT_DOUBLE_EQ(m.voices[1].gain, 1.0);
    EXPECT_DOUBLE_EQ(m.voices[2].velocityGain, 0.2 + 0.8 * 0.25);

    Notes keys{w, "keys", BlockType::InputComputerKeyboard};
    keys.on(60, 0.0);
    // A keyboard ignores velocity: velocity 0 still gives gain 1.0.
    EXPECT_DOUBLE_EQ(w.block("tone").voices[0].gain, 1.0) << "keyboards play at full level";

    // Uses a note-on command for its addressing, then turns it into a NoteExpression; y selects
    // the dimension (0 bend, 1 pressure, 2 slide, as the checks below show) and value carries the
    // amount.
    const auto expression = [&](int note, int dimension, double value) {
        Command c = test::noteOn(w.id("midi"), BlockType::InputMidiController, note);
        c.type = Command::Type::NoteExpression;
        c.y = dimension;
        c.value = value;
        w.engine->apply(c);
    };
    expression(60, 1, 1.0);
    EXPECT_DOUBLE_EQ(m.voices[0].gain, 1.0) << "full pressure: full level whatever the velocity";
    expression(60, 1, 0.5);
    // With velocity gain 0.2, pressure 0.5 gives 0.2 + 0.8 × 0.5 = 0.6; pressure 1 gives full
    // level.
    EXPECT_DOUBLE_EQ(m.voices[0].gain, 0.6);
    expression(62, 0, 200.0);
    // A bend of 200 is capped at 96 semitones, so the pitch becomes hz(158).
    EXPECT_DOUBLE_EQ(m.voices[1].bend, 96.0);
    EXPECT_NEAR(m.voices[1].pitch, hz(62 + 96), 1e-6);
    expression(62, 2, 0.0);
    // Slide 0 gives a one-pole coefficient for 20000/256 ≈ 78 Hz at 48 kHz; slide 1 gives one for
    // 20000 Hz.
    EXPECT_NEAR(m.voices[1].slideCoefficient, 1.0 - std::exp(-2.0 * M_PI * 20000.0 / 256.0 / 48000.0), 1e-12);
    expression(62, 2, 1.0);
    EXPECT_NEAR(m.voices[1].slideCoefficient, 1.0 - std::exp(-2.0 * M_PI * 20000.0 / 48000.0), 1e-12);

    Notes ch3{w, "midi3", BlockType::InputMidiController};
    ch3.on(60, 1.0, 0);
    // Channels are indexed from 0, so the controller set to channel 3 responds only to index 2.
    EXPECT_EQ(voicesOn(w.block("ctone")), 0) << "channel 3 hears channel index 2 only";
    ch3.on(60, 1.0, 2);
    EXPECT_EQ(voicesOn(w.block("ctone")), 1);
}

TEST(Voices, KeysHeldOnAPowerSourcePowerItAndFireIt) {
    World w = loadScenario("voices/scenarios/notes.json");
    Notes keys{w, "ekeys", BlockType::InputComputerKeyboard};
    Block& emitter = w.block("emitter");
    keys.on(60);
    keys.on(64);
    // Each held key is recorded; keyPower stays 1 while any key is held, and noteFire asks the
    // emitter to fire.
    EXPECT_EQ(emitter.heldKeyCount, 2);
    EXPECT_EQ(emitter.keyPower, 1);
    EXPECT_EQ(emitter.noteFire, 1);
    runTicks(*w.engine, 1);
    EXPECT_EQ(eventLines(w, {E::Emit}), std::vector<std::string>{"0 Emit emitter"}) << "a key fires at once";
    keys.off(60);
    EXPECT_EQ(emitter.keyPower, 1);
    keys.off(64);
    EXPECT_EQ(emitter.keyPower, 0);
    // Twenty keys overflow the held-key table; keys 0 to 3 are dropped, leaving 4 to 19.
    for (int n = 0; n < 20; ++n) keys.on(n);
    EXPECT_EQ(emitter.heldKeyCount, Block::kMaxHeldKeys);
    EXPECT_EQ(emitter.heldKeys[0], 4) << "the oldest keys went";
    // Note 200 is above the MIDI range, so the table still ends with 19.
    Command high = test::noteOn(w.id("ekeys"), BlockType::InputComputerKeyboard, 200);
    w.engine->apply(high);
    EXPECT_EQ(emitter.heldKeys[Block::kMaxHeldKeys - 1], 19) << "notes above 127 never reach power sources";
}

TEST(Voices, SamplePitchFollowsTheKeyTheTranspositionAndTheSampleRate) {
    World w = loadScenario("voices/scenarios/notes.json");
    static const float data[4] = {0, 0, 0, 0};
    // Four zero samples are enough here: only the buffer's 24000 Hz rate affects pitch.
    ASSERT_TRUE(w.engine->attachSample(w.id("sample"), SampleBuffer{data, nullptr, 4, 24000.0}));
    Notes keys{w, "skeys", BlockType::InputComputerKeyboard};
    keys.on(67);
    // playbackRate 12, one octave up from the keyboard, seven semitones over 60,
    // and a sample at half the engine's rate.
    EXPECT_NEAR(w.block("sample").voices[0].pitch, std::pow(2.0, (12 + 12 + 7) / 12.0) * 0.5, 1e-12);
}

TEST(Voices, UnlinkedControllerLetsItsVoicesGo) {
    World w = loadScenario("voices/scenarios/notes.json");
    Notes poly{w, "poly", BlockType::InputComputerKeyboard};
    poly.on(60);
    poly.on(64);
    // Moving the controller to (200, 40) unlinks it, which releases its voices and takes the tone
    // back to a single voice.
    w.engine->apply(test::moveBlock(w.id("poly"), 200, 40));
    const Block& tone = w.block("ntone");
    EXPECT_EQ(voicesOn(tone), 0);
    EXPECT_EQ(tone.voiceCount, 1) << "no polyphonic controller any more";
    EXPECT_EQ(tone.notePower, 0);
}

TEST(Voices, NoAllocationWhileNotesAreApplied) {
    World w = loadScenario("voices/scenarios/notes.json");
    // The two warm-up ticks run outside the allocation count.
    runTicks(*w.engine, 2);
    const int64_t allocations = test::countAllocations([&] {
        for (const char* key : {"keys", "keys2", "poly", "ekeys", "skeys"}) {
            Notes n{w, key, BlockType::InputComputerKeyboard};
            // Forty notes exceed the nine polyphonic voices and the held-key table, so stealing
            // and dropped keys run under the count too.
            for (int note = 40; note < 80; ++note) n.on(note);
            for (int note = 40; note < 80; ++note) n.off(note);
        }
        Notes midi{w, "midi", BlockType::InputMidiController};
        // note % 16 spreads the MIDI notes over channels 0 to 15.
        for (int note = 40; note < 80; ++note) midi.on(note, 0.5, note % 16);
        runTicks(*w.engine, 20);
    });
    EXPECT_EQ(allocations, 0);
}

TEST(Voices, PitchOfTonesFromTheirTuningTheKeyAndTheControllers) {
    World w = loadScenario("voices/scenarios/notes.json");
    const uint32_t tone = w.id("tone"), keys = w.id("keys");
    const int transpose = gen::findParam(BlockType::SourceTone, "transpose");
    const int fine = gen::findParam(BlockType::SourceTone, "fine");
    const int keysTranspose = gen::findParam(BlockType::InputComputerKeyboard, "transpose");
    w.engine->apply(test::setParam(tone, transpose, 2.0));
    w.engine->apply(test::setParam(tone, fine, 0.5));
    w.engine->apply(test::setParam(keys, keysTranspose, -1.0));
    Notes k{w, "keys", BlockType::InputComputerKeyboard};
    k.on(60);
    const Voice& v = w.block("tone").voices[0];
    // The tone's transpose (2) and fine tuning (0.5) add 2.5 semitones; the keyboard's transpose
    // counts in octaves, so −1 is −12.
    EXPECT_NEAR(v.pitch, 440.0 * std::pow(2.0, (2.5 - 12.0 + 60.0 - 69.0) / 12.0), 1e-9);
    // A keyboard moving its transposition re-pitches what it plays.
    w.engine->apply(test::setParam(keys, keysTranspose, 0.0));
    EXPECT_NEAR(v.pitch, 440.0 * std::pow(2.0, (2.5 + 60.0 - 69.0) / 12.0), 1e-9);

    // The power voice follows only the tone's own tuning: +12 semitones doubles 261.6 Hz, and −12
    // halves it while the voice sounds, without a tick.
    w.engine->apply(test::setParam(w.id("ptone"), transpose, 12.0));
    runTicks(*w.engine, 1);
    EXPECT_NEAR(w.block("ptone").voices[0].pitch, 261.6 * 2.0, 1e-9) << "the power voice: the tuning alone";
    w.engine->apply(test::setParam(w.id("ptone"), transpose, -12.0));
    EXPECT_NEAR(w.block("ptone").voices[0].pitch, 261.6 / 2.0, 1e-9) << "re-tuned while it sounds";
}

TEST(Voices, NoteStreamsThroughArrangementPlayWithoutAllocating) {
    // MPE notes with expression on two sources, MIDI on one channel through a chord
    // and a random arpeggio, keyboard keys on an emitter and a random-note source.
    World w = loadScenario("voices/scenarios/streams.json");
    std::map<std::string, int> gates;
    int64_t allocations = 0;
    for (int t = 0; t < 600; ++t) {
        w.engine->clearEvents();
        allocations += test::allocationsWhileTicking(*w.engine, 1);
        // Drops the leading tick number, so counts are kept per event type and block across all
        // 600 ticks.
        for (const std::string& line : eventLines(w, {E::GateOn, E::Emit})) ++gates[line.substr(line.find(' ') + 1)];
    }
    EXPECT_EQ(allocations, 0);
    // Each source has to fire more than five times in the run.
    for (const char* what : {"GateOn mtone", "GateOn mtable", "GateOn atone", "GateOn rtone", "Emit emitter"})
        EXPECT_GT(gates[what], 5) << what;
}

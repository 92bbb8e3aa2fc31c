// Arrangement: chords, random notes and arpeggios over worlds loaded from
// tests/voices/scenarios.
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "support/patch_support.h"
#include "world/seeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::eventLines;
using quillorn::test::loadScenario;
using quillorn::test::runTicks;
using quillorn::test::World;
using E = Event::Type;

namespace {

// The pitches sounding on a source (note + offset of each voice that is on), low
// to high.
std::vector<double> sounding(const Block& b) {
    std::vector<double> out;
    // A voice whose note is negative counts as note 60 before its offset is added. The sort puts
    // the lowest pitch first, so front() is the step an arpeggio is currently sounding.
    for (const Voice& v : b.voices)
        if (v.on) out.push_back((v.note < 0 ? 60 : v.note) + v.offset);
    std::sort(out.begin(), out.end());
    return out;
}

// Applies a note-on or note-off for the block named controller. The type defaults to the computer
// keyboard; the MIDI controller tests pass InputMidiController.
void key(World& w, const char* controller, int note, bool on, BlockType type = BlockType::InputComputerKeyboard) {
    w.engine->apply(on ? test::noteOn(w.id(controller), type, note) : test::noteOff(w.id(controller), type, note));
}

} // namespace

TEST(Arrangement, KeyboardChordAndUpDownArpeggioGateByTick) {
    World w = loadScenario("voices/scenarios/arpeggio.json");
    // Key 60 at tick 10, released at tick 200. The chord makes 60 64 67; the
    // arpeggio (up and down, 8 steps a second: every 30 ticks) sounds 60 at once,
    // then steps at ticks 40, 70, ... through 64 67 64 60 64 67.
    std::vector<double> heard;
    // Each pass advances exactly one tick, so t is the tick just run, from 0 through the release
    // at 200.
    for (uint32_t t = 0; t <= 200; ++t) {
        runTicks(*w.engine, 1);
        const auto now = sounding(w.block("tone"));
        // The first reading that is not empty is kept, then one at each t with t % 30 == 10. Tick
        // 10 is both, and 40, 70, ..., 190 add six more, giving the seven expected notes; 200 is
        // not sampled.
        if (!now.empty() && (heard.empty() || t % 30 == 10)) heard.push_back(now.front());
    }
    EXPECT_EQ(heard, (std::vector<double>{60, 64, 67, 64, 60, 64, 67}));
    // Each step is a GateOff and a GateOn in the same tick; the key's release at 200 ends with a
    // lone GateOff.
    EXPECT_EQ(eventLines(w, {E::GateOn, E::GateOff}),
              (std::vector<std::string>{"10 GateOn tone",  "40 GateOff tone", "40 GateOn tone",  "70 GateOff tone",
                                        "70 GateOn tone",  "100 GateOff tone", "100 GateOn tone", "130 GateOff tone",
                                        "130 GateOn tone", "160 GateOff tone", "160 GateOn tone", "190 GateOff tone",
                                        "190 GateOn tone", "200 GateOff tone"}));
    // 60 mod 12 = 0, so the chord block's first readout is 0.
    EXPECT_EQ(w.block("chord").readout[0], 0.0f) << "the pitch class it last arranged";
}

TEST(Arrangement, SmoothChordsMoveTheirUpperNotesNearTheLastChord) {
    World w = loadScenario("voices/scenarios/arrangement.json");
    key(w, "pkeys", 60, true);
    EXPECT_EQ(sounding(w.block("ptone")), (std::vector<double>{60, 64, 67}));
    key(w, "pkeys", 60, false);
    key(w, "pkeys", 65, true);
    // 65 69 72, with 72 nearer to the last chord an octave down.
    EXPECT_EQ(sounding(w.block("ptone")), (std::vector<double>{60, 65, 69}));
    // 65 mod 12 = 5 is the pitch class last arranged; the second readout counts the chords made.
    EXPECT_EQ(w.block("pchord").readout[0], 5.0f);
    EXPECT_EQ(w.block("pchord").readout[1], 2.0f) << "two chords made";
}

TEST(Arrangement, RandomNoteWithoutWeightsLeavesNotesAlone) {
    World w = loadScenario("voices/scenarios/arrangement.json");
    key(w, "zkeys", 63, true);
    EXPECT_EQ(sounding(w.block("ztone")), std::vector<double>{63});
    // Even without weights the block reports the pitch class of the note it passed on: 63 mod 12 =
    // 3.
    EXPECT_EQ(w.block("zero").readout[0], 3.0f);
}

TEST(Arrangement, RandomNotePicksFromItsWeightsWithItsOwnStream) {
    World w = loadScenario("voices/scenarios/arrangement.json");
    // Default weights: pitch classes 0 2 4 5 7 9 11 between 60 and 71.
    Pcg32 rng;
    // Seeded from the id of block random, this generator has to draw what that block draws. The
    // predicted picks depend on that, one draw per new key.
    seeds::block(rng, w.id("random"));
    const int scale[] = {60, 62, 64, 65, 67, 69, 71};
    for (int i = 0; i < 6; ++i) {
        // The keys 50 to 55 are never released. Each one draws a new pick, and only that pick is
        // expected to sound, whatever the key's own note.
        key(w, "rkeys", 50 + i, true, BlockType::InputMidiController);
        const double r = 7.0 * rng.nextDouble();
        // The draw is scaled to [0, 7) and floored to an index into the scale; for example 0.5
        // gives r = 3.5 and so 65.
        const int want = scale[static_cast<int>(r)];
        EXPECT_EQ(sounding(w.block("rtone")), std::vector<double>{static_cast<double>(want)}) << i;
    }
}

TEST(Arrangement, OctavesAreHeldAtThreeAndSpeedAtSixtyStepsASecond) {
    World w = loadScenario("voices/scenarios/arrangement.json");
    key(w, "okeys", 60, true);
    // speed 100 reads as 60: a step every 4 ticks; octaves 5 as 3.
    std::vector<double> heard;
    // Sampling at t = 0, 4, ..., 28 gives eight readings, one per 4-tick step, cycling 60 72 84.
    for (int t = 0; t < 4 * 7 + 1; ++t) {
        runTicks(*w.engine, 1);
        // at(0) throws if nothing sounds, so a silent step fails the test instead of reading past
        // the end.
        if (t % 4 == 0) heard.push_back(sounding(w.block("otone")).at(0));
    }
    EXPECT_EQ(heard, (std::vector<double>{60, 72, 84, 60, 72, 84, 60, 72}));
}

TEST(Arrangement, KeysThatOnlySetThePitchSoundOnceTheSourceIsPowered) {
    World w = loadScenario("voices/scenarios/arrangement.json");
    key(w, "skeys", 67, true);
    runTicks(*w.engine, 1);
    // Before the move the key only sets a pitch: nothing sounds and notePower stays 0.
    EXPECT_TRUE(sounding(w.block("stone")).empty());
    EXPECT_EQ(w.block("stone").notePower, 0);
    // The block spower is moved to (303, 4). After the next tick the source sounds the held 67.
    w.engine->apply(test::moveBlock(w.id("spower"), 303, 4));
    runTicks(*w.engine, 1);
    EXPECT_EQ(sounding(w.block("stone")), std::vector<double>{67});
    key(w, "skeys", 67, false);
    // With the key released the source keeps sounding, now at 60.
    EXPECT_EQ(sounding(w.block("stone")), std::vector<double>{60}) << "the power note without keys";
}

TEST(Arrangement, OnlyTheNewestKeyOfAMonophonicControllerIsArranged) {
    World w = loadScenario("voices/scenarios/arrangement.json");
    key(w, "mkeys", 60, true);
    // 60 is still held when 62 arrives, but only 62 is arranged.
    key(w, "mkeys", 62, true);
    // 62 alone: pitch class 2 of the default table is chord 5 (0 3 7 10), smoothed
    // toward the chord of 60 made first (72 nearer as 60).
    EXPECT_EQ(sounding(w.block("mtone")), (std::vector<double>{60, 62, 65, 69}));
    key(w, "mkeys", 62, false);
    // Releasing 62 brings back the arrangement of the still-held 60.
    EXPECT_EQ(sounding(w.block("mtone")), (std::vector<double>{60, 64, 67}));
}

TEST(Arrangement, APoweredSourceWithoutKeysPlaysTheRandomPickOfItsPowerNote) {
    World w = loadScenario("voices/scenarios/arrangement.json");
    Pcg32 rng;
    seeds::block(rng, w.id("qrandom"));
    const int scale[] = {60, 62, 64, 65, 67, 69, 71};
    // The expected pick is drawn before the tick, as the block's first draw.
    const int want = scale[static_cast<int>(7.0 * rng.nextDouble())];
    runTicks(*w.engine, 1);
    // The power note counts as 60: the pick sounds as itself.
    EXPECT_EQ(sounding(w.block("qtone")), std::vector<double>{static_cast<double>(want)});
    // The readout is the pick's pitch class; for example 67 would read 7.
    EXPECT_EQ(w.block("qrandom").readout[0], static_cast<float>(want % 12));
}

TEST(Arrangement, BendOfAnArrangedKeyReachesItsVoices) {
    World w = loadScenario("voices/scenarios/arrangement.json");
    key(w, "bkeys", 60, true, BlockType::InputMidiController);
    // noteOn supplies the controller id, type and note 60; only the type, y and value are then
    // changed to make it an expression.
    Command bend = test::noteOn(w.id("bkeys"), BlockType::InputMidiController, 60);
    bend.type = Command::Type::NoteExpression;
    bend.y = 0;
    bend.value = -2.0;
    w.engine->apply(bend);
    const Block& tone = w.block("btone");
    EXPECT_EQ(tone.arrNotes[0].bend, -2.0);
    EXPECT_EQ(tone.voices[0].bend, -2.0);
    // A bend of -2 on note 60 gives note 58. In equal temperament from A4 = 440 at note 69 that is
    // 440 × 2^(-11/12), about 233.08 Hz.
    EXPECT_NEAR(tone.voices[0].pitch, 440.0 * std::pow(2.0, (58.0 - 69.0) / 12.0), 1e-9);
}

TEST(Arrangement, ANoteEffectJoiningAChainTurnsItsSourceArranged) {
    World w = loadScenario("voices/scenarios/notes.json");
    const uint32_t keys = w.id("keys");
    w.engine->apply(test::noteOn(keys, BlockType::InputComputerKeyboard, 60));
    const Block& tone = w.block("tone");
    // Before the effect joins, the source plays the key directly: not arranged, with voice 0 on.
    ASSERT_EQ(tone.arranged, 0);
    ASSERT_TRUE(tone.voices[0].on);
    // Adding an FxChord at (3, 3) joins the chain, and from this call on the source is arranged.
    w.engine->apply(test::addBlock(900, BlockType::FxChord, 3, 3));
    EXPECT_EQ(tone.arranged, 1);
    EXPECT_FALSE(tone.voices[0].on) << "its voices were let go";
    EXPECT_EQ(tone.voiceCount, 9);
    // The same key is sent again; now it goes through the chord and sounds three notes.
    w.engine->apply(test::noteOn(keys, BlockType::InputComputerKeyboard, 60));
    EXPECT_EQ(sounding(tone), (std::vector<double>{60, 64, 67}));
}

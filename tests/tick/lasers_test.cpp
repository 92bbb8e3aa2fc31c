// Lasers and beams over worlds loaded from scenario files.
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillorn;
using quillorn::test::eventLines;
using quillorn::test::loadScenario;
using quillorn::test::runTicks;
using quillorn::test::World;
using E = Event::Type;

namespace {

void runThrough(World& w, uint32_t last) { runTicks(*w.engine, static_cast<int>(last + 1 - w.engine->tick)); }

struct Segment {
    double x1, y1, x2, y2;
};

void expectBeams(const Engine& e, const std::vector<Segment>& want) {
    ASSERT_EQ(e.beamCount, static_cast<int>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const Engine::BeamSegment& s = e.beams[i];
        EXPECT_NEAR(s.x1, want[i].x1, 1e-12);
        EXPECT_NEAR(s.y1, want[i].y1, 1e-12);
        EXPECT_NEAR(s.x2, want[i].x2, 1e-12);
        EXPECT_NEAR(s.y2, want[i].y2, 1e-12);
    }
}

const double kCos30 = std::sqrt(3.0) / 2.0;

} // namespace

TEST(Lasers, BeamStopsAtAClosedGateAndSplitsAtAPrismOnceTheGateOpens) {
    World w = loadScenario("tick/scenarios/laser.json");
    // Range 150: 10 grid units. The closed gate's outline starts at x = 2.
    runThrough(w, 9);
    expectBeams(*w.engine, {{0, 0, 2, 0}});
    EXPECT_DOUBLE_EQ(w.block("laser").beamLength, 2.0);
    EXPECT_EQ(w.block("tone").beamPower, 0);

    // Tick 10: the power block has come near the gate, which opens. The beam runs
    // on to the prism's outline at x = 7 and three streams leave the prism's centre
    // with the 3 units left, at -30, 0 and +30 degrees, the smallest angle first.
    runThrough(w, 10);
    expectBeams(*w.engine, {{0, 0, 7, 0},
                            {8, 0, 8 + 3 * kCos30, -1.5},
                            {8, 0, 11, 0},
                            {8, 0, 8 + 3 * kCos30, 1.5}});
    EXPECT_DOUBLE_EQ(w.block("laser").beamLength, 7.0);
    EXPECT_EQ(eventLines(w, {E::Hit}), std::vector<std::string>{"10 Hit tone laser"});
    EXPECT_EQ(w.block("tone").beamPower, 1);
    EXPECT_EQ(w.block("tone").sounding, 1);

    // Lit for as long as the beam stays on it: struck once only.
    runThrough(w, 19);
    EXPECT_EQ(eventLines(w, {E::Hit}).size(), 1u);
    EXPECT_EQ(w.block("tone").beamPower, 1);

    // Tick 20: the gate closes again and the beam no longer reaches the source.
    runThrough(w, 20);
    expectBeams(*w.engine, {{0, 0, 2, 0}});
    EXPECT_EQ(w.block("tone").beamPower, 0);
    EXPECT_EQ(w.block("tone").sounding, 0);
}

TEST(Lasers, DarkLaserGivesItsBeamPowerBack) {
    World w = loadScenario("tick/scenarios/laser.json");
    runThrough(w, 12);
    ASSERT_EQ(w.block("tone").beamPower, 1);
    w.engine->apply(test::worldPower(false, true));
    EXPECT_EQ(w.block("tone").beamPower, 0) << "turning the world off releases every beam";
    EXPECT_EQ(w.block("laser").litValid, 0);
    runThrough(w, 13);
    EXPECT_EQ(w.engine->beamCount, 0);
    w.engine->apply(test::worldPower(true));
    runThrough(w, 14);
    EXPECT_EQ(w.block("tone").beamPower, 1);
}

TEST(Lasers, NothingInTheWayGivesOneSegmentOfTheWholeRange) {
    World w = loadScenario("tick/scenarios/laser-turns.json");
    runThrough(w, 0);
    const uint32_t free = w.id("free");
    int segments = 0;
    for (int i = 0; i < w.engine->beamCount; ++i) {
        if (w.engine->beams[i].laser != free) continue;
        ++segments;
        EXPECT_DOUBLE_EQ(w.engine->beams[i].x2 - w.engine->beams[i].x1, 10.0);
    }
    EXPECT_EQ(segments, 1);
    EXPECT_DOUBLE_EQ(w.block("free").beamLength, 10.0);
}

TEST(Lasers, SyncedLasersTurnOncePerTurnBeatsAndFreeOnesByRotate) {
    World w = loadScenario("tick/scenarios/laser-turns.json");
    // 120 bpm: one beat every 120 ticks. turnBeats -4: -90 degrees per beat, within
    // (-270, 90]. turnBeats 0.1 turns as 0.25: half a turn in 15 ticks. rotate 400:
    // one degree per powered tick.
    struct Want {
        uint32_t tick;
        double synced, rotating;
    };
    const Want want[] = {{0, -90.0, 1.0},       {60, -135.0, 61.0},   {89, -156.75, 90.0},
                         {90, -157.5, -269.0},  {120, -180.0, -239.0}, {250, 82.5, -109.0},
                         {300, 45.0, -59.0}};
    for (const Want& row : want) {
        SCOPED_TRACE(row.tick);
        runThrough(w, row.tick);
        EXPECT_NEAR(w.block("synced").params[0], row.synced, 1e-9);
        EXPECT_NEAR(w.block("rotating").params[0], row.rotating, 1e-9);
    }

    World s = loadScenario("tick/scenarios/laser-turns.json");
    const std::pair<uint32_t, double> slow[] = {{5, -30.0}, {10, 30.0}, {20, -210.0}};
    for (const auto& [tick, angle] : slow) {
        runThrough(s, tick);
        EXPECT_NEAR(s.block("slow").params[0], angle, 1e-9) << tick;
    }
}

TEST(Lasers, StruckLaserStrikesWhatItLightsAgain) {
    World w = loadScenario("tick/scenarios/struck-laser.json");
    // rate 5: emissions every 20 ticks from tick 19; the laser's outline starts at
    // x = 7.5: struck 60 ticks later, from tick 79, each hit powering it for 36
    // ticks. It shines from the tick after the first hit; every later hit finds it
    // powered by hits alone, so it strikes what it lights once more.
    runThrough(w, 140);
    EXPECT_EQ(eventLines(w, {E::Hit}), (std::vector<std::string>{"79 Hit laser", "80 Hit tone laser", "99 Hit laser",
                                                                 "100 Hit tone laser", "119 Hit laser",
                                                                 "120 Hit tone laser", "139 Hit laser",
                                                                 "140 Hit tone laser"}));
    EXPECT_EQ(w.block("tone").beamPower, 1) << "struck again, not powered twice";
}

TEST(Lasers, RaysPassPrismsTheyCameThroughAndALaserTracesAtMostSixtyFourSegments) {
    World w = loadScenario("tick/scenarios/prism-maze.json");
    runThrough(w, 0);
    int facing = 0, fanned = 0;
    for (int i = 0; i < w.engine->beamCount; ++i) {
        facing += w.engine->beams[i].laser == w.id("laser");
        fanned += w.engine->beams[i].laser == w.id("fan");
    }
    // Into a, on to b, back through a (passed) to the end of the range.
    EXPECT_EQ(facing, 3);
    // Four stacked prisms of four streams each: every ray starts inside the prisms
    // it has not come through yet, so the fan would grow without end.
    EXPECT_EQ(fanned, 64);
}

TEST(Lasers, SoundLaserOpensAboveItsThresholdAndHolds) {
    World w = loadScenario("tick/scenarios/sound-laser.json");
    Engine& e = *w.engine;
    // Ticks run directly: the listen level is set by hand, as the renderer would.
    auto tickWith = [&](double level) {
        w.block("ears").level = level;
        w.block("inverted").level = level;
        e.runTick();
        ++e.tick;
    };
    tickWith(0.0);
    EXPECT_EQ(w.block("ears").listenOpen, 0);
    EXPECT_EQ(w.block("ears").readout[0], -120.0f);
    EXPECT_EQ(w.block("inverted").listenOpen, 1) << "inverted: open at or below the threshold";
    EXPECT_EQ(e.beamCount, 1) << "the open one shines";

    tickWith(0.1); // -20 dB, above -30
    EXPECT_EQ(w.block("ears").listenOpen, 1);
    EXPECT_NEAR(w.block("ears").readout[0], -20.0f, 1e-5);
    EXPECT_EQ(w.block("ears").readout[1], 1.0f);
    EXPECT_EQ(w.block("tone").beamPower, 1);
    // hold 0.1 s = 24 ticks from the last tick above the threshold.
    for (int i = 0; i < 23; ++i) {
        tickWith(0.0);
        ASSERT_EQ(w.block("ears").listenOpen, 1) << i;
    }
    tickWith(0.0);
    EXPECT_EQ(w.block("ears").listenOpen, 0);
    EXPECT_EQ(w.block("tone").beamPower, 0) << "a dark sound laser gives its beam back";
}

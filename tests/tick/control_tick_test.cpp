// The control tick over worlds loaded from scenario files (tests/tick/scenarios):
// emission, particles striking logic blocks, pulses, toggles and gates, event by
// event and tick by tick.
//
// The scenarios share one geometry: an emitter at y = 0.5 shoots along +x at speed
// 7.5, i.e. 7.5 / 15 x 0.25 = 0.125 grid units per tick, exactly. A particle
// emitted at tick E is tested at x = 0.125 k in tick E + k, so it reaches a block
// whose outline starts at x = X (on the line y = 0.5) in tick E + 8 X. A
// free-running emitter with `rate` r has the period P = 4 r ticks and, powered from
// the first tick, first fires in tick P - 1.
#include "quillorn/engine.h"

#include "support/allocation_counter.h"
#include "support/engine_support.h"
#include "support/patch_support.h"
#include "world/seeds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillorn;
using quillorn::test::eventLines;
using quillorn::test::loadScenario;
using quillorn::test::runTicks;
using quillorn::test::World;
using E = Event::Type;

namespace {

// Runs ticks up to and including tick `last`.
void runThrough(World& w, uint32_t last) { runTicks(*w.engine, static_cast<int>(last + 1 - w.engine->tick)); }

std::vector<std::string> linesAbout(const World& w, const std::string& key, std::initializer_list<E> only = {}) {
    std::vector<std::string> out;
    for (const std::string& line : eventLines(w, only)) {
        const std::size_t space = line.find(' ', line.find(' ') + 1);
        if (line.compare(space + 1, std::string::npos, key) == 0 || line.substr(space + 1).rfind(key + " ", 0) == 0)
            out.push_back(line);
    }
    return out;
}

} // namespace

TEST(ControlTick, EmitterFiresOnItsPthPoweredTickThenEveryPeriod) {
    World w = loadScenario("tick/scenarios/counter-and-chance.json");
    runThrough(w, 160);
    // rate 10: P = 40, first emission in tick 39.
    EXPECT_EQ(linesAbout(w, "emitter", {E::Emit}),
              (std::vector<std::string>{"39 Emit emitter", "79 Emit emitter", "119 Emit emitter", "159 Emit emitter"}));
}

TEST(ControlTick, ParticlesStrikeACounterThatPowersItsSourceOnItsSteps) {
    World w = loadScenario("tick/scenarios/counter-and-chance.json");
    // The counter's outline starts at x = 8 on the particles' line: 64 ticks of
    // flight. steps 4, hits 2: on, off, on, off.
    const uint32_t strikes[] = {103, 143, 183, 223};
    const int on[] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        runThrough(w, strikes[i] - 1);
        EXPECT_EQ(w.block("counter").counterStep, i);
        runThrough(w, strikes[i]);
        EXPECT_EQ(w.block("counter").logicState, on[i]) << strikes[i];
        EXPECT_EQ(w.block("tone").staticPower, on[i]) << "a counter that is on powers its source";
        EXPECT_EQ(w.block("tone").sounding, on[i]);
    }
    EXPECT_EQ(linesAbout(w, "counter", {E::Logic, E::Hit}),
              (std::vector<std::string>{"103 Hit counter", "103 Logic counter", "143 Hit counter", "143 Logic counter",
                                        "183 Hit counter", "183 Logic counter", "223 Hit counter",
                                        "223 Logic counter"}));
    // In flight: the counter's from tick 199 and the chance block's from tick 199.
    EXPECT_EQ(w.engine->particleCount, 2);
}

TEST(ControlTick, ChanceLogsLogicThenPassOrBlockFromItsOwnStream) {
    World w = loadScenario("tick/scenarios/counter-and-chance.json");
    runThrough(w, 400);
    Pcg32 rolls;
    seeds::block(rolls, w.id("chance"));
    std::vector<std::string> want;
    // The chance block's outline starts at x = 7: struck 56 ticks after each emission.
    for (uint32_t strike = 95; strike <= 400; strike += 40) {
        want.push_back(std::to_string(strike) + " Logic chance");
        const bool pass = 0.5 > static_cast<double>(rolls.nextFloat());
        want.push_back(std::to_string(strike) + (pass ? " Pass chance" : " Block chance"));
    }
    EXPECT_EQ(linesAbout(w, "chance", {E::Logic, E::Pass, E::Block}), want);
}

TEST(ControlTick, DelayedPulseHitPowersItsSourceForItsLength) {
    World w = loadScenario("tick/scenarios/pulses.json");
    // rate 60: first emission in tick 239; the pulse's outline starts at x = 7:
    // struck in tick 295. delay 0.5 s = 120 ticks; length 0.15 s = 36 ticks.
    runThrough(w, 295);
    EXPECT_EQ(linesAbout(w, "pulse", {E::Logic}), std::vector<std::string>{"295 Logic pulse"});
    EXPECT_EQ(w.block("pulse").pulseCount, 1);
    runThrough(w, 414);
    EXPECT_EQ(w.block("tone").hitCount, 0);
    EXPECT_EQ(w.block("tone").sounding, 0);
    runThrough(w, 415);
    EXPECT_EQ(w.block("pulse").pulseCount, 0);
    EXPECT_EQ(w.block("tone").hitCount, 1);
    EXPECT_EQ(w.block("tone").sounding, 1);
    runThrough(w, 450);
    EXPECT_EQ(w.block("tone").sounding, 1);
    runThrough(w, 451);
    EXPECT_EQ(w.block("tone").hitCount, 0);
    EXPECT_EQ(w.block("tone").sounding, 0);
}

TEST(ControlTick, PendingPulsesBeyondSixteenAreLost) {
    World w = loadScenario("tick/scenarios/pulses.json");
    // "fast" fires every 4 ticks from tick 3 and strikes "busy" 56 ticks later; a
    // 120-tick delay would need 30 pending pulses.
    int most = 0;
    for (int t = 0; t < 300; ++t) {
        runTicks(*w.engine, 1);
        most = std::max(most, w.block("busy").pulseCount);
    }
    EXPECT_EQ(most, Block::kMaxPendingPulses);
}

TEST(ControlTick, ToggleStruckTwiceReturnsToItsFirstState) {
    World w = loadScenario("tick/scenarios/toggle.json");
    // rate 20: emissions in ticks 79, 159; the toggle's outline starts at x = 7:
    // struck 56 ticks later.
    runThrough(w, 134);
    EXPECT_EQ(w.block("toggle").params[0], 0.0);
    EXPECT_EQ(w.block("tone").staticPower, 0);
    runThrough(w, 135);
    EXPECT_EQ(w.block("toggle").params[0], 1.0);
    EXPECT_EQ(w.block("tone").staticPower, 1);
    runThrough(w, 215);
    EXPECT_EQ(w.block("toggle").params[0], 0.0);
    EXPECT_EQ(w.block("tone").staticPower, 0);
    EXPECT_EQ(linesAbout(w, "toggle", {E::Logic}), (std::vector<std::string>{"135 Logic toggle", "215 Logic toggle"}));
}

TEST(ControlTick, OpenGateLetsParticlesThroughAndAClosedOneAbsorbsThem) {
    World w = loadScenario("tick/scenarios/gate.json");
    // The power block holds the gate open except from tick 200 to 299 (moved away
    // and back by the script). The gate's outline starts at x = 4.5, the counter's
    // at x = 14. Emissions every 40 ticks from tick 39.
    runThrough(w, 199);
    EXPECT_TRUE(w.engine->gateOpen(w.block("gate")));
    runThrough(w, 200);
    EXPECT_FALSE(w.engine->gateOpen(w.block("gate")));
    runThrough(w, 431);
    std::vector<std::string> seen = eventLines(w, {E::Absorb, E::Logic});
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "151 Logic counter", // emitted 39, through the open gate
                        "191 Logic counter", // 79
                        "200 Absorb gate",   // 159: inside the gate when it closed
                        "231 Logic counter", // 119: already past it
                        "235 Absorb gate",   // 199
                        "275 Absorb gate",   // 239
                        "391 Logic counter", // 279: reaches the gate after it opened again
                        "431 Logic counter", // 319
                    }));
}

TEST(ControlTick, AParticleBornInsideAnotherBlockStrikesItAtOnce) {
    World w = loadScenario("tick/scenarios/counter-and-chance.json");
    // A source over the emitter: the first particle is inside it from its birth.
    const uint32_t id = w.loaded.nextId;
    w.engine->apply(test::addBlock(id, gen::BlockType::SourceTone, 0, 0.5));
    runThrough(w, 39);
    const auto hits = eventLines(w, {E::Hit});
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0], "39 Hit ?") << "the unnamed source, in the tick the particle was born";
}

TEST(ControlTick, ParticleAndSplitLimitsHoldSilently) {
    World w = loadScenario("tick/scenarios/limits.json");
    // 300 stacked emitters fire together every 4 ticks, as long as fewer than 4096
    // particles live; each volley enters the prism in one tick, 60 ticks later,
    // where every particle is consumed (and logs Split) and 256 at most are split.
    int most = 0, fullVolleys = 0;
    for (int t = 0; t < 200; ++t) {
        w.engine->clearEvents();
        runTicks(*w.engine, 1);
        most = std::max(most, w.engine->particleCount);
        const auto entered = static_cast<int>(eventLines(w, {E::Split}).size());
        EXPECT_EQ(w.engine->splitCount, std::min(entered, Engine::kMaxSplits)) << "tick " << t;
        fullVolleys += entered == 300;
    }
    EXPECT_GE(fullVolleys, 1);
    EXPECT_EQ(most, Engine::kMaxParticles);
}

TEST(ControlTick, GridAndFullScanGiveTheSameWorld) {
    // crowd: 144 blocks of many kinds strewn at random, 24 emitters shooting every
    // way, lasers and turning prisms, and a script that moves, sets and removes.
    const std::pair<const char*, int> runs[] = {{"tick/scenarios/crowd.json", 400}, {"tick/scenarios/limits.json", 120}};
    for (const auto& [scenario, ticks] : runs) {
        SCOPED_TRACE(scenario);
        World gridded = loadScenario(scenario);
        World scanned = loadScenario(scenario);
        scanned.engine->particleGrid = false;
        for (int t = 0; t < ticks; ++t) {
            runTicks(*gridded.engine, 1);
            runTicks(*scanned.engine, 1);
            ASSERT_EQ(test::worldHash(*gridded.engine), test::worldHash(*scanned.engine)) << "tick " << t;
        }
    }
}

TEST(ControlTick, NoAllocationWhileTicking) {
    for (const char* scenario : {"tick/scenarios/limits.json", "tick/scenarios/gate.json",
                                 "tick/scenarios/laser.json", "tick/scenarios/pulses.json"}) {
        SCOPED_TRACE(scenario);
        World w = loadScenario(scenario);
        EXPECT_EQ(test::allocationsWhileTicking(*w.engine, 600), 0);
    }
}

// Logic and power blocks: counter steps, power cut by hits and by beams, held keys
// without a controller, and the transport resync.
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillorn;
using quillorn::test::eventLines;
using quillorn::test::loadScenario;
using quillorn::test::runTicks;
using quillorn::test::World;
using gen::BlockType;
using E = Event::Type;

namespace {

// Runs just enough ticks that tick `last` is the final one run: with the engine at tick 0 and last
// 174, it runs 175 ticks (0 through 174).
void runThrough(World& w, uint32_t last) { runTicks(*w.engine, static_cast<int>(last + 1 - w.engine->tick)); }

// Index of a named param within a block's params array for the given type, as the rows below use
// it to write `counter.params` directly.
int param(BlockType type, const char* key) { return gen::findParam(type, key); }

} // namespace

TEST(Logic, CounterSpreadsItsHitsOrFollowsItsPattern) {
    World w = loadScenario("tick/scenarios/counter-and-chance.json");
    Block& counter = w.block("counter");
    struct Row {
        double steps, hits, rotate, pattern;
        const char* outputs; // one per step, from step 0
    };
    // Each row gives the params and the outputs expected from step 0. Steps 8 and hits 3 spread
    // the three hits as "10010010". Steps 40 give only 16 outputs and steps 0.2 give one, so the
    // step count is held to 1 through 16. A pattern of 0b101 over 3 steps gives "101", whatever
    // hits says.
    const Row rows[] = {
        {8, 3, 0, -1, "10010010"},
        {8, 3, 1, -1, "00100101"}, // the same, turned by one step
        {4, 4, 0, -1, "1111"},
        {5, 0, 0, -1, "00000"},
        {4, 9, 0, -1, "1111"},     // more hits than steps: all
        {3, 0, 0, 0b101, "101"},   // a pattern ignores hits
        {40, 1, 0, -1, "1000000000000000"}, // at most 16 steps
        {0.2, 1, 0, -1, "1"},      // at least 1
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.outputs);
        counter.params[param(BlockType::PowerCounter, "steps")] = r.steps;
        counter.params[param(BlockType::PowerCounter, "hits")] = r.hits;
        counter.params[param(BlockType::PowerCounter, "rotate")] = r.rotate;
        counter.params[param(BlockType::PowerCounter, "pattern")] = r.pattern;
        // Back to step 0 for every row; without this each row would start wherever the previous
        // row left the counter.
        counter.counterStep = 0;
        std::string got;
        const std::string want = r.outputs;
        // Each advanceCounter call reports whether the current step fires, then moves on one step.
        // Running twice the row's length checks that the last step wraps back to step 0.
        for (std::size_t i = 0; i < 2 * want.size(); ++i) got += w.engine->advanceCounter(counter) ? '1' : '0';
        EXPECT_EQ(got, want + want) << "and it wraps";
    }
}

// Tone is powered through tick 174 and unpowered from 175 through 210. That is 36 ticks, counting
// 175 and 210. It is powered again at 211, when the cutter's gapUntil is back at 0.
TEST(Logic, HitCutsAPowerBlockForThirtySixTicks) {
    World w = loadScenario("tick/scenarios/power-blocks.json");
    // rate 30: first emission in tick 119; the power block's outline starts at x = 7.
    runThrough(w, 174);
    EXPECT_EQ(w.block("tone").staticPower, 1);
    runThrough(w, 175);
    EXPECT_EQ(w.block("tone").staticPower, 0);
    // The scenario's beam cut of cutter2 in tick 0 is the first logged Hit or Logic line, ahead of
    // anything about cutter.
    EXPECT_EQ(eventLines(w, {E::Hit, E::Logic})[0], "0 Hit cutter2 beamer");
    // Keeps only lines about cutter itself: "cutter " inside a line, or " cutter" at its end. "0
    // Hit cutter2 beamer" has neither, so cutter2's lines drop out.
    const auto cut = [&] {
        std::vector<std::string> out;
        for (const std::string& l : eventLines(w, {E::Hit, E::Logic}))
            if (l.find("cutter ") != std::string::npos || l.size() >= 7 && l.compare(l.size() - 7, 7, " cutter") == 0)
                out.push_back(l);
        return out;
    }();
    EXPECT_EQ(cut, (std::vector<std::string>{"175 Hit cutter", "175 Logic cutter"}));
    runThrough(w, 210);
    EXPECT_EQ(w.block("tone").staticPower, 0);
    runThrough(w, 211);
    EXPECT_EQ(w.block("tone").staticPower, 1);
    EXPECT_EQ(w.block("cutter").gapUntil, 0u);
}

TEST(Logic, BeamCutsAPowerBlockWhileItLightsIt) {
    World w = loadScenario("tick/scenarios/power-blocks.json");
    // A beam only cuts power once ticks run, so tone2 starts powered.
    EXPECT_EQ(w.block("tone2").staticPower, 1) << "before the first tick";
    // From tick 0 through 59, tone2 must be unpowered and silent after every single tick, not only
    // at the end.
    for (uint32_t t = 0; t < 60; ++t) {
        runThrough(w, t);
        ASSERT_EQ(w.block("tone2").staticPower, 0) << t;
        ASSERT_EQ(w.block("tone2").sounding, 0) << t;
    }
    const auto lines = eventLines(w, {E::Hit, E::Logic});
    // While the beam keeps cutter2 cut, its Hit and Logic events are logged once, in tick 0, and
    // not again on each tick it stays lit.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "0 Hit cutter2 beamer"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "0 Logic cutter2"), 1);
}

TEST(Logic, PowerRecomputedDuringTheLaserPassNeverLeavesACutBlockPowering) {
    World w = loadScenario("tick/scenarios/power-blocks.json");
    // In tick 50 laserA starts shining and flips the toggle, which recomputes
    // static power while laserB has not yet cut its power block again this tick.
    for (uint32_t t = 0; t <= 60; ++t) {
        runThrough(w, t);
        ASSERT_EQ(w.block("tone3").staticPower, 0) << t;
        ASSERT_EQ(w.block("tone3").sounding, 0) << t;
    }
    // Shows that laserA really reached the toggle, so the mid-pass power recompute that the loop
    // above guards against did take place.
    EXPECT_EQ(w.block("flip").params[0], 1.0) << "the toggle was struck";
}

TEST(Logic, KeysHeldWithoutAControllerAreReleased) {
    World w = loadScenario("tick/scenarios/power-blocks.json");
    Block& emitter = w.block("emitter");
    // Key power and held keys are set by hand, with no controller behind them; one tick is enough
    // to clear both.
    emitter.keyPower = 1;
    emitter.heldKeyCount = 2;
    runTicks(*w.engine, 1);
    EXPECT_EQ(emitter.keyPower, 0);
    EXPECT_EQ(emitter.heldKeyCount, 0);
}

TEST(Logic, TransportResyncClearsParticlesCountersAndHits) {
    World w = loadScenario("tick/scenarios/counter-and-chance.json");
    runThrough(w, 150);
    ASSERT_GT(w.engine->particleCount, 0);
    ASSERT_EQ(w.block("counter").counterStep, 2);
    // A hit that would still be live ten ticks from now, so only the resync can explain hitCount
    // and power dropping to 0.
    w.block("tone").hitCount = 1;
    w.block("tone").hitUntil[0] = w.engine->tick + 10;
    // Applying this tempo patch is the resync: particles, counter step, logic state and hits are
    // all cleared, and power and gates are recomputed from them.
    w.engine->apply(test::tempo(120, 8.0, true));
    EXPECT_EQ(w.engine->particleCount, 0);
    EXPECT_EQ(w.block("counter").counterStep, 0);
    EXPECT_EQ(w.block("counter").logicState, 0);
    EXPECT_EQ(w.block("tone").hitCount, 0);
    EXPECT_EQ(w.block("tone").staticPower, 0) << "static power follows the cleared logic";
    EXPECT_EQ(w.block("tone").sounding, 0) << "and the gates follow the power";
}

// Particles entering prisms, and prisms turning.
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillorn;
using quillorn::test::eventLines;
using quillorn::test::loadScenario;
using quillorn::test::runTicks;
using quillorn::test::World;
using E = Event::Type;

namespace {

// Runs just enough ticks that tick `last` is the final one run.
void runThrough(World& w, uint32_t last) { runTicks(*w.engine, static_cast<int>(last + 1 - w.engine->tick)); }

} // namespace

TEST(Particles, APrismSplitsAParticleIntoAFanWithItsSpeedAndLife) {
    World w = loadScenario("tick/scenarios/split.json");
    // First emission in tick 39; the prism's outline starts at x = 7.5: entered in
    // tick 99. Life at emission: 4 x lround(2000 / 7.5) = 1068, one less per tick.
    runThrough(w, 98);
    const int before = w.engine->particleCount;
    runThrough(w, 99);
    EXPECT_EQ(eventLines(w, {E::Split}), std::vector<std::string>{"99 Split prism"});
    // The prism consumes the particle that entered it and adds three, so the count grows by two.
    ASSERT_EQ(w.engine->particleCount, before - 1 + 3) << "one consumed, three spawned";
    const double angles[] = {-30.0, 0.0, 30.0};
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        // The three new particles are the last three in the array, in fan order from -30 to +30
        // degrees.
        const Engine::Particle& p = w.engine->particles[w.engine->particleCount - 3 + j];
        EXPECT_EQ(p.x, 8.0);
        EXPECT_EQ(p.y, 0.0);
        EXPECT_NEAR(p.vx, 0.125 * std::cos(angles[j] * M_PI / 180.0), 1e-15);
        EXPECT_NEAR(p.vy, 0.125 * std::sin(angles[j] * M_PI / 180.0), 1e-15);
        // 61 ticks of aging, counting ticks 39 through 99, taken off the 1068 the particle had at
        // emission; the fan inherits the age of the particle it split.
        EXPECT_EQ(p.life, 1068 - 61);
        EXPECT_EQ(p.fresh, 1);
        EXPECT_GE(p.value, 2.0f);
        EXPECT_LT(p.value, 3.0f);
    }
    // Particles spawned by the split are not counted as emissions.
    EXPECT_EQ(eventLines(w, {E::Emit}).size(), 2u) << "ticks 39 and 79: split particles log no Emit";
}

TEST(Particles, PrismsTurnByRotateWhileTheWorldRuns) {
    World w = loadScenario("tick/scenarios/split.json");
    // rotate 400: one degree per tick, kept within (-270, 90].
    runThrough(w, 179);
    EXPECT_DOUBLE_EQ(w.block("spinner").params[0], 90.0);
    runThrough(w, 180);
    EXPECT_DOUBLE_EQ(w.block("spinner").params[0], -269.0);
    // After this patch is applied the spinner stays at -269 through tick 200.
    w.engine->apply(test::worldPower(false, true));
    runThrough(w, 200);
    EXPECT_DOUBLE_EQ(w.block("spinner").params[0], -269.0);
}

// Emitter timing: free-running periods and phase offsets, beat slots with swing,
// and the first emission when power comes on.
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace quillorn;
using quillorn::test::eventLines;
using quillorn::test::loadScenario;
using quillorn::test::runTicks;
using quillorn::test::World;
using E = Event::Type;

namespace {

std::vector<uint32_t> emissionTicks(const World& w, const std::string& key) {
    std::vector<uint32_t> ticks;
    for (int i = 0; i < w.engine->eventCount; ++i) {
        const Event& ev = w.engine->events[i];
        if (ev.type == E::Emit && ev.block == w.id(key)) ticks.push_back(ev.tick);
    }
    return ticks;
}

} // namespace

TEST(Emitters, FirstEmissionAfterPowerComesOnFollowsTheOffset) {
    World w = loadScenario("tick/scenarios/emitter-timing.json");
    // Power comes on in tick 100 (the script moves the power blocks near). rate 80:
    // period 320 ticks. Offset 0 fires on the first powered tick, offset 0.5 on the
    // 160th. The synced one (half a beat = 60 ticks at 120 bpm) fires at once, then
    // at every slot boundary.
    runTicks(*w.engine, 760);
    EXPECT_EQ(emissionTicks(w, "free"), (std::vector<uint32_t>{100, 420, 740}));
    EXPECT_EQ(emissionTicks(w, "late"), (std::vector<uint32_t>{259, 579}));
    const auto synced = emissionTicks(w, "synced");
    ASSERT_GE(synced.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(synced.begin(), synced.begin() + 4), (std::vector<uint32_t>{100, 120, 180, 240}));
    EXPECT_TRUE(emissionTicks(w, "swung").empty()) << "unpowered emitters never fire";
}

TEST(Emitters, BeatSlotsWithSwingDivisionLimitAndOffset) {
    World w = loadScenario("tick/scenarios/emitter-timing.json");
    const Engine& e = *w.engine;
    struct Row {
        const char* key;
        double beat;
        int64_t slot;
    };
    const Row rows[] = {
        // swing 1, division 1: pairs of slots share 2 beats, the second starting at 4/3.
        {"swung", 0.0, 0},
        {"swung", 4.0 / 3.0 - 2e-9, 0},
        {"swung", 4.0 / 3.0 - 1e-9, 1},
        {"swung", 1.9, 1},
        {"swung", 2.0, 2},
        {"swung", 3.3, 2},
        {"swung", 3.34, 3},
        {"swung", -0.5, -1},
        // division 0.01 reads as 1/64.
        {"tiny", 1.0, 64},
        {"tiny", 0.25, 16},
        // division 0.5.
        {"synced", 0.99999999995, 2},
        {"synced", 0.9999999, 1},
    };
    for (const Row& r : rows) EXPECT_EQ(e.beatSlotAt(w.block(r.key), r.beat), r.slot) << r.key << " at " << r.beat;

    // Offset moves the slots later by offset x division.
    Block& synced = w.block("synced");
    synced.params[gen::findParam(gen::BlockType::PowerEmitter, "offset")] = 0.5;
    EXPECT_EQ(e.beatSlotAt(synced, 0.2), -1);
    EXPECT_EQ(e.beatSlotAt(synced, 0.25), 0);
    // A division that is not a number reads as 1/64; beats far out stay defined.
    synced.params[gen::findParam(gen::BlockType::PowerEmitter, "division")] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(e.beatSlotAt(synced, 1.0), 63); // (1 - 0.5/64) x 64
    EXPECT_EQ(e.beatSlotAt(synced, 1e300), std::numeric_limits<int64_t>::max());
}

TEST(Emitters, OutOfRangeParametersNeverBreakTheTick) {
    World w = loadScenario("tick/scenarios/emitter-timing.json");
    Block& b = w.block("free");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [key, value] : std::vector<std::pair<const char*, double>>{
             {"speed", 0.0}, {"rate", 1e300}, {"range", -1e300}, {"offset", nan}, {"rate", nan}, {"speed", nan}}) {
        b.params[gen::findParam(gen::BlockType::PowerEmitter, key)] = value;
    }
    b.params[gen::findParam(gen::BlockType::PowerEmitter, "selfPoweredMode")] = 1.0;
    runTicks(*w.engine, 50);
    for (int i = 0; i < w.engine->particleCount; ++i) EXPECT_GE(w.engine->particles[i].life, 0);
}

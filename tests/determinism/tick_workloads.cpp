// Determinism workloads of the control tick: every scenario of tests/tick run tick
// by tick, hashing each tick's events, particles and beams, then the whole world.
#include "determinism/fixtures.h"
#include "determinism/harness.h"

#include "quillorn/patch.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <string>

namespace quillorn::determinism {

namespace {

constexpr int kTicks = 600;

// Hashes each count before its items, so a different number of particles or beams changes the hash
// even where the item bytes would line up. Each particle contributes its position, velocity, life,
// value and fresh flag; each beam contributes its laser field and both end points.
void hashMotion(Hasher& h, const Engine& e) {
    h.add(e.particleCount);
    for (int i = 0; i < e.particleCount; ++i) {
        const Engine::Particle& p = e.particles[i];
        for (double v : {p.x, p.y, p.vx, p.vy}) h.add(v);
        h.add(p.life);
        h.add(p.value);
        // Hasher deletes add() for any type not listed, so the flag is widened to uint32_t on
        // purpose.
        h.add(static_cast<uint32_t>(p.fresh));
    }
    h.add(e.beamCount);
    for (int i = 0; i < e.beamCount; ++i) {
        const Engine::BeamSegment& s = e.beams[i];
        h.add(s.laser);
        for (double v : {s.x1, s.y1, s.x2, s.y2}) h.add(v);
    }
}

} // namespace

void tickWorkloads(WorkloadList& list) {
    const std::string_view prefix = "tick/scenarios/";
    for (const Fixture& f : fixtures()) {
        if (f.name.substr(0, prefix.size()) != prefix) continue;
        // `f` is captured by reference, so the entries of fixtures() must outlive the list. A
        // fixture "tick/scenarios/x" becomes the workload "tick.scenario/x".
        list.add("tick.scenario/" + std::string(f.name.substr(prefix.size())), [&f](Hasher& h) {
            nlohmann::json scenario;
            std::string error;
            // A parse error is reported but does not stop the workload; the world is built from
            // whatever `scenario` then holds.
            if (!patch::parseJson(f.text, scenario, error)) std::fprintf(stderr, "%s: %s\n", std::string(f.name).c_str(), error.c_str());
            test::World world = test::scenarioWorld(scenario);
            Engine& e = *world.engine;
            for (int t = 0; t < kTicks; ++t) {
                test::runTicks(e, 1);
                test::hashEvents(h, e);
                hashMotion(h, e);
                // Events are cleared after hashing, so each tick's hash covers only the events of
                // that tick.
                e.clearEvents();
            }
            test::hashWorld(h, e);
        });
    }
}

} // namespace quillorn::determinism

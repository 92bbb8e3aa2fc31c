// Determinism workloads of the control tick and of notes: every scenario of
// tests/tick and tests/voices run tick by tick, hashing each tick's events,
// particles and beams (and, for the note scenarios, every voice), then the whole
// world.
#include "determinism/fixtures.h"
#include "determinism/harness.h"

#include "quillorn/patch.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <string>

namespace quillorn::determinism {

namespace {

// Ticks run per scenario. Every tick adds to the hash, so changing this count changes every
// scenario's hash.
constexpr int kTicks = 600;

// Walks only the active blocks, in the order of e.active. For each one it adds the block's note
// counters and then every voice slot, including voices that are off, so leftover fields of idle
// voices also affect the hash.
void hashVoices(Hasher& h, const Engine& e) {
    for (int i = 0; i < e.activeCount; ++i) {
        const Block& b = e.blocks[e.active[i]];
        h.add(b.notePower);
        h.add(b.keyPower);
        h.add(b.monoVoice);
        h.add(b.heldNoteCount);
        h.add(b.arrNoteCount);
        for (const Voice& v : b.voices) {
            h.add(static_cast<uint32_t>(v.on));
            h.add(v.input);
            h.add(v.note);
            h.add(v.channel);
            h.add(v.onStamp);
            h.add(v.offStamp);
            h.add(static_cast<uint32_t>(v.envelopeStage));
            for (double d : {v.pitch, v.offset, v.bend, v.glideTarget, v.glideStep, v.gain, v.velocityGain,
                             v.slideCoefficient, v.samplePosition})
                h.add(d);
            h.add(v.glideLeft);
        }
    }
}

// Registers one workload for each fixture whose name starts with prefix, named from name plus the
// rest of the fixture's name. For example, "tick/scenarios/x" with "tick.scenario/" becomes
// "tick.scenario/x". The lambda holds f by reference, so the fixture must outlive the workload
// list.
void scenarios(WorkloadList& list, std::string_view prefix, const std::string& name, bool voices) {
    for (const Fixture& f : fixtures()) {
        if (f.name.substr(0, prefix.size()) != prefix) continue;
        list.add(name + std::string(f.name.substr(prefix.size())), [&f, voices](Hasher& h) {
            nlohmann::json scenario;
            std::string error;
            // A parse failure is only printed. The world is still built from whatever the scenario
            // holds, and its hash then records that.
            if (!patch::parseJson(f.text, scenario, error)) std::fprintf(stderr, "%s: %s\n", std::string(f.name).c_str(), error.c_str());
            test::World world = test::scenarioWorld(scenario);
            Engine& e = *world.engine;
            for (int t = 0; t < kTicks; ++t) {
                test::runTicks(e, 1);
                test::hashEvents(h, e);
                test::hashMotion(h, e);
                if (voices) hashVoices(h, e);
                // Clearing after hashing means the next tick's hashEvents sees only that tick's
                // events.
                e.clearEvents();
            }
            // Once all the ticks have run, the whole world is hashed, including any events logged
            // since the last clear.
            test::hashWorld(h, e);
        });
    }
}

const WorkloadGroup kGroup("tick", [](WorkloadList& list) {
    scenarios(list, "tick/scenarios/", "tick.scenario/", false);
    scenarios(list, "voices/scenarios/", "voices.scenario/", true);
});

} // namespace

} // namespace quillorn::determinism

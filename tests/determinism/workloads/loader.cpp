// Determinism workloads of the patch and script loaders: every good patch fixture
// loaded into an engine (with its stage engines), hashed on the resulting worlds.
#include "determinism/fixtures.h"
#include "determinism/harness.h"

#include "quillorn/patch.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <string>

namespace quillorn::determinism {

namespace {

nlohmann::json parsed(const Fixture& f) {
    nlohmann::json value;
    std::string error;
    if (!patch::parseJson(f.text, value, error)) std::fprintf(stderr, "%s: %s\n", std::string(f.name).c_str(), error.c_str());
    return value;
}

void loaderPatches(WorkloadList& list) {
    const std::string_view prefix = "loader/patches/good/";
    for (const Fixture& f : fixtures()) {
        if (f.name.substr(0, prefix.size()) != prefix) continue;
        list.add("loader.patch/" + std::string(f.name.substr(prefix.size())), [&f](Hasher& h) {
            test::World world = test::loadWorld(parsed(f));
            h.add(world.loaded.seed);
            h.add(static_cast<uint64_t>(world.loaded.commands.size()));
            h.add(static_cast<uint64_t>(world.loaded.warnings.size()));
            test::hashWorld(h, *world.engine);
            for (const auto& [id, stage] : world.stages) {
                h.add(id);
                stage->applyDueCommands();
                test::hashWorld(h, *stage);
            }
        });
    }
}

const WorkloadGroup kGroup("loader", loaderPatches);

} // namespace

} // namespace quillorn::determinism

// One inner engine per stage sub-patch, bound to its stage block.
#include "quillorn/engine.h"
#include "quillorn/patch.h"

namespace quillorn::patch {

std::map<uint32_t, std::unique_ptr<Engine>> attachStagesById(Engine& parent, const Loaded& loaded, int sampleRate) {
    // The patch's blocks, its stage blocks among them, must exist first.
    parent.applyDueCommands();
    std::map<uint32_t, std::unique_ptr<Engine>> engines;
    for (const auto& [stageId, sub] : loaded.stages) {
        EngineConfig config;
        config.sampleRate = sampleRate;
        config.seed = loaded.seed; // the parent patch's seed
        config.masterCompressor = true;
        config.hostInputMode = false;
        config.isStage = true;
        config.parent = &parent;
        std::unique_ptr<Engine> inner = Engine::create(config);
        // Queued, not applied: they run when the inner engine first renders. Only a
        // sub-patch larger than the queue has some applied here, to make room.
        if (sub) pushCommands(*inner, sub->commands);
        if (parent.attachStage(stageId, inner.get())) engines[stageId] = std::move(inner);
    }
    return engines;
}

std::vector<std::unique_ptr<Engine>> attachStages(Engine& parent, const Loaded& loaded, int sampleRate) {
    auto byId = attachStagesById(parent, loaded, sampleRate);
    std::vector<std::unique_ptr<Engine>> engines;
    engines.reserve(byId.size());
    for (auto& entry : byId) engines.push_back(std::move(entry.second));
    return engines;
}

} // namespace quillorn::patch

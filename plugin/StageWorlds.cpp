#include "StageWorlds.h"

namespace quillorn::plugin {

StageWorlds::~StageWorlds() {
    innerKeys.clear();
    while (!retired.empty()) retired.pop_back(); // last retired first
    worlds.clear();
}

void StageWorlds::reset(Worlds newWorlds, InnerKeys newInnerKeys) {
    worlds = std::move(newWorlds);
    innerKeys = std::move(newInnerKeys);
    while (!retired.empty()) retired.pop_back();
}

Engine* StageWorlds::find(uint32_t stageId) const {
    const auto it = worlds.find(stageId);
    return it == worlds.end() ? nullptr : it->second.get();
}

Engine* StageWorlds::world(Engine& main, uint32_t stageId, EngineConfig config, const Suspend& suspend) {
    if (Engine* existing = find(stageId)) return existing;

    config.isStage = true;
    config.parent = &main;
    auto engine = Engine::create(config);

    suspend(true);
    collect(main);
    const bool bound = main.attachStage(stageId, engine.get());
    suspend(false);
    if (!bound) return nullptr; // the engine made for the attempt goes with `engine`

    innerKeys[stageId].clear(); // a world made here has no inner blocks from a patch
    Engine* made = engine.get();
    worlds[stageId] = std::move(engine);
    return made;
}

void StageWorlds::collect(Engine& main) {
    // A queued removal of a stage block takes effect first, so its engine counts as
    // unbound.
    main.applyDueCommands();
    for (auto it = retired.begin(); it != retired.end();) {
        if (main.stage(it->stageId) != it->engine.get())
            it = retired.erase(it);
        else
            ++it;
    }
}

void StageWorlds::retire(uint32_t stageId, std::vector<std::shared_ptr<const void>> held) {
    if (auto it = worlds.find(stageId); it != worlds.end()) {
        retired.push_back(Retired{stageId, std::move(held), std::move(it->second)});
        worlds.erase(it);
    }
    innerKeys.erase(stageId);
}

} // namespace quillorn::plugin

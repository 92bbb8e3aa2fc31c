// The inner engines of the main world's source.stage blocks.
//
// The main engine only keeps plain pointers to its stage engines and renders them
// itself; StageWorlds owns them. It hands them out by stage block id, creates one
// when the page addresses a stage that has no world yet, keeps the map from inner
// engine ids to the inner blocks' patch keys, and frees an engine only once nothing
// renders it any more: a stage the page removed waits in `retired` until the main
// engine has applied the removal (collect) or the world is rebuilt (reset).
//
// Message thread only. Engines are freed only with processing suspended (collect
// inside world's suspension, reset inside the rebuild's) or on destruction.
#pragma once

#include "quillorn/engine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillorn::plugin {

class StageWorlds {
public:
    using Worlds = std::map<uint32_t, std::unique_ptr<Engine>>;
    using InnerKeys = std::map<uint32_t, std::map<uint32_t, std::string>>; // stage id -> inner id -> key
    // Called with true before and false after a change the audio thread must not
    // see half-done (the processor's suspendProcessing).
    using Suspend = std::function<void(bool)>;

    StageWorlds() = default;
    StageWorlds(const StageWorlds&) = delete;
    StageWorlds& operator=(const StageWorlds&) = delete;
    ~StageWorlds();

    // Installs a rebuild's worlds and inner keys; frees the previous worlds and every
    // retired engine. Processing must be suspended.
    void reset(Worlds newWorlds, InnerKeys newInnerKeys);
    // The world of that stage block, or null.
    Engine* find(uint32_t stageId) const;
    // The world of that stage block, created and bound to `main` on demand; null
    // when `main` has no stage block of that id or refuses the engine.
    Engine* world(Engine& main, uint32_t stageId, EngineConfig config, const Suspend& suspend);
    // Frees the retired engines `main` no longer refers to. Processing must be
    // suspended: it applies `main`'s due commands first.
    void collect(Engine& main);
    // Takes a stage's world out of use (the page removed its block); the engine
    // stays alive, since `main` renders it until it applies the removal. `held`
    // (the samples its blocks read) is released with it.
    void retire(uint32_t stageId, std::vector<std::shared_ptr<const void>> held = {});

    // A world taken out of use, with what must outlive it. The engine goes first.
    struct Retired {
        uint32_t stageId = 0;
        std::vector<std::shared_ptr<const void>> held;
        std::unique_ptr<Engine> engine;
    };

    Worlds worlds;
    std::vector<Retired> retired;
    InnerKeys innerKeys;
    uint64_t seed = 1; // the patch seed, for the config of a world made on demand
};

} // namespace quillorn::plugin

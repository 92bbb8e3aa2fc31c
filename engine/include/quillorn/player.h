// A patch document, and optionally a timed script, played in an engine built the
// way the processor rebuilds one: load, queue the commands (the engine applies the
// due ones when the queue fills), apply what is due, build and bind one engine per
// stage sub-patch; samples are attached afterwards, by block key. Tools that
// render patches offline (the render tool, the WebAssembly build) play them
// through this, so what they render is what the instrument plays.
//
//     patch::Player player;
//     std::string error;
//     if (!player.load(document, &script, 48000, error)) { /* report error */ }
//     player.attachSample("kick", view, error);
//     player.process(nullptr, nullptr, left, right, 512);
//
// A long timed script can hold more commands than the engine's queue: the rest
// wait here. While any wait, process ends each engine call at the next control
// tick and tops the queue up before it, so a command reaches the queue before the
// tick at which it is due whatever size of buffer the caller renders, and the
// output does not depend on that size.
//
// Threads: one at a time, like the engine's consumer. load and attachSample
// allocate; process does not.
#pragma once

#include "quillorn/engine.h"
#include "quillorn/patch.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quillorn::patch {

class Player {
public:
    // Builds the world of `document` (and `script`, when not null) at `sampleRate`
    // Hz, replacing whatever this player held. False with one message when either
    // does not load; the player is then empty. The load's warnings are in
    // loaded().warnings either way.
    bool load(const nlohmann::json& document, const nlohmann::json* script, int sampleRate, std::string& error);

    // Null before a successful load.
    Engine* engine() const { return engine_.get(); }
    const Loaded& loaded() const { return loaded_; }

    // The engine that holds the block of a key and the block's id there: a
    // main-world block by its "id", a block inside a stage world by the stage
    // block's key, "/" and the inner block's "id". False when no loaded block has
    // that key.
    bool find(std::string_view key, Engine*& owner, uint32_t& id) const;
    // The key of a main-world block id; empty when none.
    std::string keyOf(uint32_t id) const;

    // Attaches a view of sample data (which must outlive the player or the next
    // attachment to that block) to the sampler or convolver block of a key, after
    // the block's engine has applied its due commands, as the processor does. False
    // with a message when there is no such block or it takes no sample.
    bool attachSample(std::string_view key, const SampleBuffer& buffer, std::string& error);

    // Commands of the load that have not reached the engine's queue yet.
    std::size_t waiting() const { return loaded_.commands.size() - fed_; }

    // Renders n frames as Engine::process does, keeping the queue fed. Nothing
    // happens before a successful load. Allocates nothing.
    void process(const float* inL, const float* inR, float* outL, float* outR, unsigned n);

private:
    void feed();
    int64_t framesToNextTick() const;

    // Stage engines first: the main engine, which points at them, goes first.
    std::map<uint32_t, std::unique_ptr<Engine>> stages_; // by stage block id
    std::unique_ptr<Engine> engine_;
    Loaded loaded_;
    std::size_t fed_ = 0; // commands of loaded_ pushed so far
};

} // namespace quillorn::patch

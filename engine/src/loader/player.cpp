// Playing a loaded patch: the processor's rebuild order, block keys, and a queue
// kept fed while a long script runs.
#include "quillorn/player.h"

#include <algorithm>

namespace quillorn::patch {

bool Player::load(const nlohmann::json& document, const nlohmann::json* script, int sampleRate, std::string& error) {
    engine_.reset();
    stages_.clear();
    loaded_ = Loaded{};
    fed_ = 0;

    Loaded loaded;
    if (!patch::load(document, loaded, error) || (script != nullptr && !loadScript(*script, loaded, error))) {
        loaded_.warnings = std::move(loaded.warnings);
        return false;
    }

    EngineConfig config;
    config.sampleRate = sampleRate;
    config.seed = loaded.seed;
    config.masterCompressor = true;
    config.hostInputMode = true;
    config.isStage = false;
    config.parent = nullptr;
    std::unique_ptr<Engine> engine = Engine::create(config);

    // As the processor rebuilds: queue everything (the engine takes what is due
    // when the queue fills), apply what is due, then build the stage worlds.
    fed_ = pushCommands(*engine, loaded.commands);
    engine->applyDueCommands();
    stages_ = attachStagesById(*engine, loaded, config.sampleRate);
    engine_ = std::move(engine);
    loaded_ = std::move(loaded);
    return true;
}

bool Player::find(std::string_view key, Engine*& owner, uint32_t& id) const {
    if (engine_ == nullptr) return false;
    if (const uint32_t top = loaded_.idOf(key); top != 0) {
        owner = engine_.get();
        id = top;
        return true;
    }
    // A stage world's block: the stage part ends at the first "/".
    const std::size_t slash = key.find('/');
    if (slash == std::string_view::npos) return false;
    const uint32_t stageId = loaded_.idOf(key.substr(0, slash));
    const auto stage = stages_.find(stageId);
    if (stageId == 0 || stage == stages_.end()) return false;
    for (const auto& [subId, sub] : loaded_.stages) {
        if (subId != stageId || sub == nullptr) continue;
        const uint32_t inner = sub->idOf(key.substr(slash + 1));
        if (inner == 0) return false;
        owner = stage->second.get();
        id = inner;
        return true;
    }
    return false;
}

std::string Player::keyOf(uint32_t id) const {
    for (const auto& [key, value] : loaded_.ids)
        if (value == id) return key;
    return {};
}

bool Player::attachSample(std::string_view key, const SampleBuffer& buffer, std::string& error) {
    Engine* owner = nullptr;
    uint32_t id = 0;
    if (!find(key, owner, id)) {
        error = "the patch has no block " + std::string(key);
        return false;
    }
    // As the processor attaches: the engine's queued commands first, so that the
    // block exists (a stage world's blocks are still queued after a load).
    owner->applyDueCommands();
    if (!owner->attachSample(id, buffer)) {
        error = "block " + std::string(key) + " takes no sample";
        return false;
    }
    return true;
}

void Player::feed() {
    // Never drains: commands are applied only at the ticks where they fall due.
    while (fed_ < loaded_.commands.size() && engine_->push(loaded_.commands[fed_])) ++fed_;
}

int64_t Player::framesToNextTick() const {
    const Engine& e = *engine_;
    // The sample of tick k, as Engine::process computes it; a tick due now runs at
    // the start of the next call, so the call ends at the one after it.
    const auto tickSample = [&e](uint32_t k) {
        const uint32_t sinceSync = k - e.tickAtSync;
        return static_cast<int64_t>(uint64_t{sinceSync} * static_cast<uint64_t>(e.sampleRate) / 240u) +
               e.samplesAtSync;
    };
    uint32_t k = e.tick;
    while (tickSample(k) <= e.sampleCounter && k != e.tick - 1) ++k;
    return std::max<int64_t>(1, tickSample(k) - e.sampleCounter);
}

void Player::process(const float* inL, const float* inR, float* outL, float* outR, unsigned n) {
    if (engine_ == nullptr) return;
    unsigned done = 0;
    do {
        feed();
        unsigned m = n - done;
        if (fed_ < loaded_.commands.size())
            m = static_cast<unsigned>(std::min<int64_t>(m, framesToNextTick()));
        engine_->process(inL != nullptr ? inL + done : nullptr, inR != nullptr ? inR + done : nullptr, outL + done,
                         outR + done, m);
        done += m;
    } while (done < n);
}

} // namespace quillorn::patch

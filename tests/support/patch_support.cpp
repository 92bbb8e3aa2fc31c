/*
 * Loads JSON fixtures and patches into a World for tests and turns the engine's event log into
 * readable lines keyed by patch names. Every failure goes through fail, which prints and aborts,
 * so callers only ever receive loaded values. The loadWorld overload that takes an EngineConfig
 * parses the patch, applies an optional script, creates the engine with the patch's seed, queues
 * the patch's commands and attaches stages. The other loaders build a config and pass it on to
 * that overload.
 */
#include "support/patch_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>

#ifndef QUILLORN_TEST_DIR
// Resolved against the working directory unless the build defines it.
#define QUILLORN_TEST_DIR "tests"
#endif

namespace quillorn::test {

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "test fixture: %s\n", message.c_str());
    std::abort();
}

std::filesystem::path fixturePath(std::string_view relative) {
    return std::filesystem::path(QUILLORN_TEST_DIR) / std::filesystem::path(relative);
}

} // namespace

std::string readFixture(std::string_view relative) {
    std::ifstream in(fixturePath(relative), std::ios::binary);
    // Aborts with the full path when the file cannot be opened.
    if (!in) fail("cannot read " + fixturePath(relative).string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

nlohmann::json fixtureJson(std::string_view relative) {
    nlohmann::json value;
    std::string error;
    if (!patch::parseJson(readFixture(relative), value, error)) fail(std::string(relative) + ": " + error);
    return value;
}

std::vector<std::string> fixtureNames(std::string_view folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fixturePath(folder)))
        if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t World::id(std::string_view key) const {
    const uint32_t found = loaded.idOf(key);
    // idOf returns 0 for an unknown key, so 0 is treated as absence.
    if (found == 0) fail("the patch has no block " + std::string(key));
    return found;
}

Block& World::block(std::string_view key) {
    const int slot = engine->slotOf(id(key));
    if (slot < 0) fail("block " + std::string(key) + " is not in the world");
    return engine->blocks[slot];
}

std::string World::keyOf(uint32_t blockId) const {
    // Id 0 gives an empty name and an id with no key gives "?"; the search is linear over ids.
    if (blockId == 0) return "";
    for (const auto& [key, value] : loaded.ids)
        if (value == blockId) return key;
    return "?";
}

nlohmann::json nestedArrays(int depth) {
    // Depth 0 gives 1 and depth 2 gives [[1]]; the moves avoid copying the growing tree.
    nlohmann::json v = 1;
    for (int i = 0; i < depth; ++i) {
        nlohmann::json a = nlohmann::json::array();
        a.push_back(std::move(v));
        v = std::move(a);
    }
    return v;
}

World loadWorld(const nlohmann::json& patchDocument, const nlohmann::json* script, int sampleRate) {
    EngineConfig config;
    config.sampleRate = sampleRate;
    config.masterCompressor = true;
    config.hostInputMode = true;
    return loadWorld(patchDocument, script, config);
}


World loadWorld(const nlohmann::json& patchDocument, const nlohmann::json* script, const EngineConfig& base) {
    World world;
    std::string error;
    if (!patch::load(patchDocument, world.loaded, error)) fail("patch does not load: " + error);
    if (script != nullptr && !patch::loadScript(*script, world.loaded, error)) fail("script does not load: " + error);
    EngineConfig config = base;
    // The patch's seed replaces any seed in the base config.
    config.seed = world.loaded.seed;
    world.engine = Engine::create(config);
    // pushCommands returns how many commands it queued; any shortfall aborts.
    if (patch::pushCommands(*world.engine, world.loaded.commands) != world.loaded.commands.size())
        fail("the queue is full of timed commands");
    // Stages are attached after the commands are queued, at the config's rate.
    world.stages = patch::attachStagesById(*world.engine, world.loaded, config.sampleRate);
    return world;
}

namespace {

EngineConfig processorConfig(int sampleRate) {
    EngineConfig config;
    config.sampleRate = sampleRate;
    config.masterCompressor = true;
    config.hostInputMode = true;
    return config;
}

} // namespace

World loadScenario(std::string_view relative, int sampleRate) { return scenarioWorld(fixtureJson(relative), sampleRate); }

World loadScenario(std::string_view relative, const EngineConfig& config) {
    return scenarioWorld(fixtureJson(relative), config);
}

World scenarioWorld(const nlohmann::json& scenario, int sampleRate) {
    return scenarioWorld(scenario, processorConfig(sampleRate));
}

World scenarioWorld(const nlohmann::json& scenario, const EngineConfig& config) {
    if (!scenario.is_object() || !scenario.contains("patch")) fail("a scenario needs a \"patch\"");
    const auto script = scenario.find("script");
    // The script is optional; when it is present a pointer into the scenario is passed.
    return loadWorld(scenario["patch"], script == scenario.end() ? nullptr : &*script, config);
}

const char* eventName(Event::Type type) {
    static constexpr const char* kNames[] = {"Emit",    "Hit",        "Absorb", "Expire", "GateOn", "GateOff",
                                             "Connect", "Disconnect", "Logic",  "Pass",   "Block",  "Split"};
    const auto index = static_cast<std::size_t>(type);
    // The names must stay in the enum's order; a type past the table prints "?".
    return index < std::size(kNames) ? kNames[index] : "?";
}

std::vector<std::string> eventLines(const World& world, std::initializer_list<Event::Type> only) {
    std::vector<std::string> lines;
    const Engine& e = *world.engine;
    for (int i = 0; i < e.eventCount; ++i) {
        const Event& ev = e.events[i];
        // An empty filter keeps every event.
        if (only.size() != 0 && std::find(only.begin(), only.end(), ev.type) == only.end()) continue;
        std::string line = std::to_string(ev.tick);
        line.append(" ").append(eventName(ev.type)).append(" ").append(world.keyOf(ev.block));
        // A line reads "tick Type key", with the other block's key appended when other is nonzero,
        // as in "12 Hit a b".
        if (ev.other != 0) line.append(" ").append(world.keyOf(ev.other));
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace quillorn::test

// Worlds for tests and determinism workloads, written as patch documents and timed
// scripts in fixture files under tests/.
//
//     auto world = quillorn::test::loadScenario("tick/scenarios/counter.json");
//     runTicks(*world.engine, 240);
//     EXPECT_EQ(world.block("counter").counterStep, 3);
//
// A scenario file is {"patch": <patch document>, "script": <timed script>}; the
// script is optional. The helpers abort with a message when a fixture is missing
// or does not load: a test's world is never half-built.
#pragma once

#include "quillorn/engine.h"
#include "quillorn/patch.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillorn::test {

// The bytes of a file under tests/ ("loader/patches/good/empty.json").
std::string readFixture(std::string_view relative);
// The same, parsed with patch::parseJson.
nlohmann::json fixtureJson(std::string_view relative);
// The names of the .json files in a folder under tests/, sorted.
std::vector<std::string> fixtureNames(std::string_view folder);

// A number inside `depth` nested arrays ([[1]] for 2): values at and past the
// bound on nesting of documents.
nlohmann::json nestedArrays(int depth);

// A loaded world: its engine with every command of the patch (and script) queued
// and those due at once applied, the stage engines bound, and the load's result
// for looking blocks up by key.
struct World {
    std::unique_ptr<Engine> engine;
    patch::Loaded loaded;
    std::map<uint32_t, std::unique_ptr<Engine>> stages; // by stage block id

    // The numeric id of a block key; aborts when the patch has none.
    uint32_t id(std::string_view key) const;
    // The block of a key in the engine; aborts when it is not in use.
    Block& block(std::string_view key);
    // The key of a numeric id ("" for 0, "?" for an id no key has).
    std::string keyOf(uint32_t id) const;
};

// Loads a patch, and a timed script when given, into a fresh engine the way the
// processor builds one (the patch's seed, master compressor and host input on),
// then attaches the stage engines.
World loadWorld(const nlohmann::json& patch, const nlohmann::json* script = nullptr, int sampleRate = 48000);
// The same with an engine configured otherwise (the master compressor off, say);
// the seed is the patch's whatever config.seed holds.
World loadWorld(const nlohmann::json& patch, const nlohmann::json* script, const EngineConfig& config);
// A scenario file under tests/.
World loadScenario(std::string_view relative, int sampleRate = 48000);
World loadScenario(std::string_view relative, const EngineConfig& config);
// A scenario document ({"patch": ..., "script": ...}).
World scenarioWorld(const nlohmann::json& scenario, int sampleRate = 48000);
World scenarioWorld(const nlohmann::json& scenario, const EngineConfig& config);

// The events logged since the last clear, one line each as "<tick> <Type> <block
// key>" (and " <other key>" where the event names a second block), for comparing
// whole sequences by eye. Types listed in `only` are kept; an empty list keeps all.
std::vector<std::string> eventLines(const World& world, std::initializer_list<Event::Type> only = {});
// The name of an event type ("Emit", "Hit", ...).
const char* eventName(Event::Type type);

} // namespace quillorn::test

// Timed scripts: any text through parseJson and loadScript, played over a small
// patch whose keys the script may name.
#include "fuzz_checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Four keys a script may name ("keys", "tone", "filter", "lfo"); the lfo's target ties it to the
// filter's "frequency" parameter.
constexpr std::string_view kPatch = R"({"blocks": [
  {"id": "keys", "type": "input.midi-controller", "x": 0, "y": 0},
  {"id": "tone", "type": "source.tone", "x": 3, "y": 0, "params": {"transpose": 2}},
  {"id": "filter", "type": "fx.filter", "x": 6, "y": 0},
  {"id": "lfo", "type": "fx.lfo", "x": 6, "y": 3, "params": {"target": "filter:frequency"}}
]})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quillorn;
    // Parsed once per process, since the patch never changes and only the script is fuzzed.
    static const nlohmann::json patchDocument = nlohmann::json::parse(kPatch);
    nlohmann::json script;
    std::string error;
    if (!patch::parseJson(std::string_view(reinterpret_cast<const char*>(data), size), script, error)) return 0;
    patch::Loaded loaded;
    // Loaded afresh on each run, so every script starts from the same commands.
    QUILLORN_FUZZ_CHECK(patch::load(patchDocument, loaded, error));
    if (patch::loadScript(script, loaded, error)) {
        // Commands must stay in non-decreasing due order; any atSample below -1 counts as -1, so
        // -5 and -1 tie and either order passes.
        const auto due = [](const Command& c) { return std::max<int64_t>(c.atSample, -1); };
        for (std::size_t i = 1; i < loaded.commands.size(); ++i)
            QUILLORN_FUZZ_CHECK(due(loaded.commands[i - 1]) <= due(loaded.commands[i]));
    } else {
        QUILLORN_FUZZ_CHECK(!error.empty());
    }
    // Runs whether or not the script loaded, so a refused script must still leave loaded
    // consistent.
    fuzz::checkLoaded(loaded);
    return 0;
}

// What the processor accepts, it plays and restores: any input through a road that
// puts something into the patch document (saved state from a host, an opened or
// placed patch, the page's commands and setters); the loader must then take every
// block the saved document keeps (one it refused would silence the whole world),
// and the saved state restored into a second processor must save exactly the same
// bytes. The saved state must also be text the reader of outside JSON takes.
//
// An input that is a JSON object {"road": "restore" | "open" | "place" | "page",
// "value": ...} takes that road with its value (for "page": an object with any of
// "commands", "macros", "view", "labels" and "order"); any other input is saved
// state bytes.
#include "fuzz_checks.h"
#include "processor_fixture.h"

#include "OutsideJson.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using json = nlohmann::json;
using quillorn::plugin::QuillornProcessor;

std::string savedText(QuillornProcessor& processor) {
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    return std::string(static_cast<const char*>(saved.getData()), saved.getSize());
}

void takeRoad(QuillornProcessor& processor, const std::string& road, const json& value) {
    if (road == "restore") {
        const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
        processor.setStateInformation(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)));
    } else if (road == "open" || road == "place") {
        processor.applyPatch(value, road == "open");
    } else if (road == "page" && value.is_object()) {
        if (const auto it = value.find("commands"); it != value.end()) processor.applyUiCommands(*it);
        if (const auto it = value.find("macros"); it != value.end()) processor.setMacros(*it);
        if (const auto it = value.find("view"); it != value.end()) processor.setView(*it);
        if (const auto it = value.find("labels"); it != value.end()) processor.setLabels(*it);
        if (const auto it = value.find("order"); it != value.end()) processor.setConnectionOrder(*it);
    }
}

// The saved document loads into an engine, every block of it. Left to the loader's
// refusal are only a document without "blocks" (an empty world either way) and one
// of another "version", which is kept as it came for the program that wrote it.
void checkLoads(const json& state) {
    json document = state;
    document.erase("plugin");
    const json* blocks = quillorn::plugin::outside::member(document, "blocks");
    const json* version = quillorn::plugin::outside::member(document, "version");
    if (blocks == nullptr || (version != nullptr && !(version->is_number() && version->get<double>() == 2.0))) return;
    quillorn::patch::Loaded loaded;
    std::string error;
    QUILLORN_FUZZ_CHECK(quillorn::patch::load(document, loaded, error));
    QUILLORN_FUZZ_CHECK(loaded.ids.size() == blocks->size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quillorn;
    auto& fixture = fuzz::ProcessorFixture::get();
    auto& a = fixture.processor();
    // The processor the state is restored into: never prepared, as a host's fresh
    // instance before its first activation.
    static auto b = [] {
        auto made = std::make_unique<QuillornProcessor>();
        made->sampleLoader.allowDownloads(false);
        return made;
    }();
    static int runs = 0;
    if (++runs % 256 == 0) fixture.reset();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    json input;
    std::string error;
    const bool parsed = patch::parseJson(text, input, error);
    const json* road = parsed ? plugin::outside::member(input, "road") : nullptr;
    if (road != nullptr && road->is_string()) {
        const json* value = plugin::outside::member(input, "value");
        takeRoad(a, road->get<std::string>(), value != nullptr ? *value : json());
    } else {
        a.setStateInformation(data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    }
    fixture.renderBlock();

    const std::string saved = savedText(a);
    json reread;
    QUILLORN_FUZZ_CHECK(patch::parseJson(saved, reread, error));
    checkLoads(reread);
    b->setStateInformation(saved.data(), static_cast<int>(saved.size()));
    QUILLORN_FUZZ_CHECK(savedText(*b) == saved);
    return 0;
}

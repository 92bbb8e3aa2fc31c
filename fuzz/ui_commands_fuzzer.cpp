// The page's commands: any JSON text into applyUiCommands (and the page's other
// document setters), against a running world with a stage. Nothing may throw or
// crash, and the document must stay one the loader takes.
#include "fuzz_checks.h"
#include "processor_fixture.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quillorn;
    nlohmann::json value;
    std::string error;
    if (!patch::parseJson(std::string_view(reinterpret_cast<const char*>(data), size), value, error)) return 0;

    auto& fixture = fuzz::ProcessorFixture::get();
    auto& processor = fixture.processor();
    static int runs = 0;
    if (++runs % 256 == 0) fixture.reset();

    processor.applyUiCommands(value);
    if (value.is_object()) {
        if (const auto it = value.find("commands"); it != value.end()) processor.applyUiCommands(*it);
        if (const auto it = value.find("macros"); it != value.end()) processor.setMacros(*it);
        if (const auto it = value.find("view"); it != value.end()) processor.setView(*it);
        if (const auto it = value.find("labels"); it != value.end()) processor.setLabels(*it);
    }
    fixture.renderBlock();
    processor.releasePageKeys();

    // Whatever the page sent, the document still loads: no duplicate block keys.
    patch::Loaded loaded;
    QUILLORN_FUZZ_CHECK(patch::load(processor.patchDoc, loaded, error));
    QUILLORN_FUZZ_CHECK(!processor.patchJson().empty());
    return 0;
}

// Saved state from a host: any bytes into setStateInformation. Whatever they are,
// nothing may throw or crash, and the state saved afterwards is a clean document
// with "plugin" (the patch library's rule changes nothing in it).
#include "fuzz_checks.h"
#include "processor_fixture.h"

#include "PatchFiles.h"

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quillorn;
    auto& fixture = fuzz::ProcessorFixture::get();
    auto& processor = fixture.processor();
    processor.setStateInformation(data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    fixture.renderBlock();

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    const auto* bytes = static_cast<const char*>(saved.getData());
    const auto state = nlohmann::json::parse(bytes, bytes + saved.getSize(), nullptr, false);
    QUILLORN_FUZZ_CHECK(state.is_object() && state.contains("plugin"));
    QUILLORN_FUZZ_CHECK(plugin::patchfiles::wellFormed(state) == state);
    QUILLORN_FUZZ_CHECK(state["plugin"]["flisk"].size() == plugin::QuillornProcessor::kFliskCount);
    for (const auto& value : state["plugin"]["flisk"]) QUILLORN_FUZZ_CHECK(value >= 0.0 && value <= 1.0);
    return 0;
}

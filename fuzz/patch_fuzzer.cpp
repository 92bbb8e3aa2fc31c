// Patch documents: any text through parseJson and load.
#include "fuzz_checks.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quillorn;
    nlohmann::json document;
    std::string error;
    // Text the parser refuses must come back with a reason in error, and it never reaches the
    // loader.
    if (!patch::parseJson(std::string_view(reinterpret_cast<const char*>(data), size), document, error)) {
        QUILLORN_FUZZ_CHECK(!error.empty());
        return 0;
    }
    patch::Loaded loaded;
    // A document the loader takes must leave no pendingTargets and must pass checkLoaded's id and
    // catalogue rules; one it refuses must say why.
    if (patch::load(document, loaded, error)) {
        QUILLORN_FUZZ_CHECK(loaded.pendingTargets.empty());
        fuzz::checkLoaded(loaded);
    } else {
        QUILLORN_FUZZ_CHECK(!error.empty());
    }
    return 0;
}

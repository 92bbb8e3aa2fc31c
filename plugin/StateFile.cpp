/*
 * Saves and restores the processor's state through a file the user picks; each returns empty text
 * on success, or a reason for the user. Save hands the state's raw bytes to the checked writer,
 * and load vets a size-bounded regular file before the processor sees it.
 */
#include "StateFile.h"

#include "CheckedFile.h"
#include "PatchFiles.h"

#include "quillorn/patch.h"

#include <nlohmann/json.hpp>

namespace quillorn::plugin::statefile {
namespace {

// The largest state file read (bytes): far above what a document keeps.
constexpr int64_t kMaxStateBytes = int64_t{64} << 20;

} // namespace

juce::String save(juce::AudioProcessor& processor, const juce::File& file) {
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return checkedfile::replaceContent(file, std::string(static_cast<const char*>(state.getData()), state.getSize()));
}

juce::String load(juce::AudioProcessor& processor, const juce::File& file) {
    const auto bytes = patchfiles::readRegularFile(file, kMaxStateBytes);
    if (!bytes) return "It is not a file Quillorn can read.";
    nlohmann::json state;
    std::string error;
    if (!patch::parseJson(*bytes, state, error) || !state.is_object()) return "It is not a saved Quillorn state.";
    // Parsing only vets the bytes; the processor gets them unchanged.
    processor.setStateInformation(bytes->data(), static_cast<int>(bytes->size()));
    return {};
}

} // namespace quillorn::plugin::statefile

// The sample road: which sample each sampler block key loads, installing finished
// loads into the document and the engines, restoring samples after a rebuild.
//
// Not built yet: blocks get no samples. The processor already calls these at the
// places where samples come and go (a rebuild, a restored state or patch, the
// page's macros, a new sampler block).
#include "PluginProcessor.h"

namespace quillorn::plugin {

void QuillornProcessor::attachSamples() {}

void QuillornProcessor::restoreSamples() {}

void QuillornProcessor::restoreSample(const std::string&, const nlohmann::json&) {}

std::vector<std::pair<std::string, nlohmann::json*>> QuillornProcessor::innerSamplers() {
    return {};
}

void QuillornProcessor::startDefaultSound(const std::string&, std::string_view) {}

} // namespace quillorn::plugin

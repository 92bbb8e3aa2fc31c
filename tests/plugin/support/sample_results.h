// Waiting for the sample loader's results on the message thread.
#pragma once

#include "Samples.h"

#include <memory>
#include <string>

namespace quillorn::test {

struct SampleResult {
    int calls = 0;                 // how often the callback ran
    bool onMessageThread = true;   // every call ran on the message thread
    std::shared_ptr<plugin::LoadedSample> sample;
    std::string error;
};

// A callback that records into `result`.
inline plugin::SampleLoader::SampleCallback recordInto(const std::shared_ptr<SampleResult>& result) {
    return [result](std::shared_ptr<plugin::LoadedSample> sample, std::string error) {
        ++result->calls;
        result->onMessageThread = result->onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        result->sample = std::move(sample);
        result->error = std::move(error);
    };
}

} // namespace quillorn::test

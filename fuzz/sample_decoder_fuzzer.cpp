// Sample files: any bytes through the sample decoder, as a download reaches it.
// They are refused, or decoded into one or two channels at a positive rate, at
// most the frame limit, every value finite and within the ceiling. No allocation
// may be larger than a sample reader may allocate in all (the memory it is given in
// the instrument): one that is counts as a finding.
#include "sample_decoder.h"
#include "sample_reader.h"

#include <string>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#define QUILLORN_FUZZ_CHECK(condition) \
    do {                                \
        if (!(condition)) __builtin_trap(); \
    } while (0)

// The reader's limit, as libFuzzer's own (given after the command line's, so it
// holds whatever scripts/fuzz passes).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> arguments(*argv, *argv + *argc);
    static std::string limit = "-malloc_limit_mb=" + std::to_string(quillorn::reader::kDecodeMemoryBytes >> 20);
    arguments.push_back(limit.data());
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quillorn::decoder;
    static const bool quiet = (silenceLibraryMessages(), true);
    (void)quiet;

    // A lower limit than the loader's keeps each run short; the limit's logic is
    // the same.
    constexpr int64_t kLimit = int64_t{1} << 20;
    MemorySource source(data, size);
    Options options;
    options.maxFrames = kLimit;
    DecodedAudio audio;
    const Status status = decode(source, options, audio);
    QUILLORN_FUZZ_CHECK(status != Status::Stopped && status != Status::CannotRead);
    if (status != Status::Decoded) {
        QUILLORN_FUZZ_CHECK(audio.frames() == 0);
        return 0;
    }
    QUILLORN_FUZZ_CHECK(audio.channels() == 1 || audio.channels() == 2);
    QUILLORN_FUZZ_CHECK(audio.sourceChannels() >= audio.channels());
    QUILLORN_FUZZ_CHECK(audio.sampleRate() > 0);
    QUILLORN_FUZZ_CHECK(audio.frames() >= 1 && audio.frames() <= kLimit);
    std::vector<float> values(static_cast<std::size_t>(audio.frames()));
    for (int channel = 0; channel < audio.channels(); ++channel) {
        audio.copyChannel(channel, values.data());
        for (float v : values) QUILLORN_FUZZ_CHECK(std::isfinite(v) && std::fabs(v) <= kSampleCeiling);
    }
    return 0;
}

// What a file's headers claim, looked at before FFmpeg reads them.
//
// FFmpeg 5.1 takes what a container's headers claim for the memory it asks for:
// an index entry for every sample a movie's tables claim, a zero-filled buffer
// for every metadata chunk of a WAV, the length a compressed tag frame claims it
// inflates to. It asks before it reads anything that could show the claim false,
// and looks at no stop flag meanwhile: a 72-byte WAV took 2 GB and seconds. The
// checks (index_bounds.h, metadata_bounds.h) read headers only, and refuse a
// claim that no whole file makes: more than the file holds, or more than a
// sample can use.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quillorn::decoder {

struct Claims {
    enum class Verdict {
        Fit,     // nothing claims more than the file holds or a sample can use
        Refused, // refuse the file, for `refusal`
        Stopped, // the caller's stop flag or deadline ended the look
    };
    Verdict verdict = Verdict::Fit;
    // What was claimed, as a sample's error text ("its index claims more audio
    // than the file holds").
    std::string refusal;

    static Claims fit() { return {}; }
    static Claims refused(std::string why) { return {Verdict::Refused, std::move(why)}; }
    static Claims stopped() { return {Verdict::Stopped, {}}; }
    bool fits() const { return verdict == Verdict::Fit; }
};

// Claims added up: a + b, or the most a count holds when that overflows (more than
// any file, which is refused all the same).
inline uint64_t addCapped(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace quillorn::decoder

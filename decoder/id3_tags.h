// ID3v2 tags, walked as FFmpeg 5.1 walks them.
//
// Samples use nothing of a tag, but FFmpeg reads every tag it meets whole: in
// front of any file, in a WAV's or an AIFF's "ID3 " chunk, between the frames of
// raw AAC. It inflates each compressed frame (ID3v2.3 and 2.4) into a buffer of
// the length the frame claims, up to 32768 times the frame's own, and keeps what
// it inflated: a quarter of a megabyte of tag took half a gigabyte. The walk
// reads frame headers only and adds up those claims, so that a file whose tags
// claim too much is refused before FFmpeg meets them.
#pragma once

#include "byte_window.h"

#include <cstdint>
#include <functional>

namespace quillorn::decoder::id3 {

inline constexpr int kHeaderBytes = 10;
// What the compressed frames of one file's tags may claim to inflate to, all
// together: text and pictures, which nobody compresses further.
inline constexpr uint64_t kMaxInflatedBytes = uint64_t{16} << 20;

// Whether `header` (kHeaderBytes) begins a tag, as FFmpeg tells one: "ID3", a
// version and a revision other than 0xFF, a size of four 7-bit bytes.
bool isTag(const uint8_t* header);
// The bytes a tag takes by its header (header, frames, padding and the footer
// it announces), as FFmpeg reads a tag between frames of raw AAC.
int64_t tagBytes(const uint8_t* header);

struct Tags {
    int64_t end = 0;       // where FFmpeg reads on after them (where they began when none did)
    int count = 0;         // tags read
    uint64_t inflated = 0; // what their compressed frames claim to inflate to, all together
    bool stopped = false;  // `stopped` said so, part way
};

// The tags that follow one another from `at`, as FFmpeg reads them: every tag
// while the next bytes begin one, at most `maxTags` of them (0: any number), and
// only those that begin within `within` bytes of `at` (0: anywhere), as in an
// AIFF's chunk. Reads frame headers only; `stopped` is asked now and then.
Tags walk(ByteWindow& in, int64_t at, int maxTags, int64_t within, const std::function<bool()>& stopped);

} // namespace quillorn::decoder::id3

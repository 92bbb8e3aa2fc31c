#include "id3_tags.h"

#include "claims.h"

#include <cstring>

namespace quillorn::decoder::id3 {
namespace {

// Frames between two looks at the stop flag.
constexpr uint64_t kFramesPerLook = 65536;
// FFmpeg ends a tag's walk at a frame claiming more.
constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 28;
// Frame flags, read alike for ID3v2.3 and 2.4 (in 2.4's places).
constexpr uint64_t kDataLength = 0x0001;
constexpr uint64_t kEncrypted = 0x0004;
constexpr uint64_t kCompressed = 0x0008;

// Four 7-bit bytes.
int64_t sevenBits(const uint8_t* b) {
    return (int64_t{b[0] & 0x7f} << 21) | (int64_t{b[1] & 0x7f} << 14) | (int64_t{b[2] & 0x7f} << 7) | (b[3] & 0x7f);
}

// A size written as a plain number read as four 7-bit bytes.
uint64_t asSevenBits(uint64_t v) {
    return (v & 0x7f) + ((v & 0x7f00) >> 1) + ((v & 0x7f0000) >> 2) + ((v & 0x7f000000) >> 3);
}

class Walk {
public:
    Walk(ByteWindow& in, const std::function<bool()>& stopped) : in_(in), stopped_(stopped) {}

    // The frames of a tag whose body (`length` bytes as its header says) begins at
    // `body`. False when FFmpeg gives the tag up before its frames (a version it
    // does not read, a broken extended header): it then reads on without a footer.
    bool frames(int64_t body, int64_t length, int version, int flags, Tags& tags) {
        if (version == 2) return (flags & 0x40) == 0; // frames without flags, or skipped whole
        if (version != 3 && version != 4) return false;
        int64_t at = body;
        int64_t left = length;
        if (flags & 0x40) { // an extended header
            uint8_t size[4];
            if (!in_.bytes(at, 4, size)) return true;
            int64_t extended = sevenBits(size);
            if (version == 4) extended -= 4; // counting its own size field
            if (extended < 0) return false;
            at += 4 + extended;
            left -= extended + 4;
            if (left < 0) return false;
        }
        while (left >= 10) {
            if (++frames_ % kFramesPerLook == 0 && stopped_ && stopped_()) {
                tags.stopped = true;
                return true;
            }
            uint8_t id[4];
            uint64_t size = 0, flagBits = 0;
            if (!in_.bytes(at, 4, id) || !in_.bigEndian(at + 4, 4, size) || !in_.bigEndian(at + 8, 2, flagBits)) break;
            const int64_t sizeEnd = at + 8;
            // Some writers put plain sizes in 2.4 tags: FFmpeg takes the reading
            // after which another frame's name follows.
            if (version == 4 && size > 0x7f) {
                if (size < static_cast<uint64_t>(left)) {
                    if (nameAt(sizeEnd + 2 + static_cast<int64_t>(asSevenBits(size))) == 1)
                        size = asSevenBits(size);
                    else if (nameAt(sizeEnd + 2 + static_cast<int64_t>(size)) != 1)
                        break;
                } else {
                    size = asSevenBits(size);
                }
            }
            at = sizeEnd + 2;
            if (size > kMaxFrameBytes) break;
            left -= 10 + static_cast<int64_t>(size);
            if (left < 0) break;
            const int64_t next = at + static_cast<int64_t>(size);
            if (size == 0) continue;
            uint64_t inflated = size;
            if (flagBits & kDataLength) {
                if (size < 4 || !in_.bigEndian(at, 4, inflated)) break;
            }
            if (!(flagBits & kEncrypted)) {
                if (id[0] == 0) break; // padding
                if (flagBits & kCompressed) tags.inflated = addCapped(tags.inflated, inflated);
            }
            at = next;
        }
        return true;
    }

private:
    // 1 when a frame's name (or nothing but zeros) lies at `at`, 0 when something
    // else does, -1 when the bytes are not there.
    int nameAt(int64_t at) {
        uint8_t name[4];
        if (!in_.bytes(at, 4, name)) return -1;
        if (name[0] == 0 && name[1] == 0 && name[2] == 0 && name[3] == 0) return 1;
        for (const uint8_t c : name)
            if ((c < 'A' || c > 'Z') && (c < '0' || c > '9')) return 0;
        return 1;
    }

    ByteWindow& in_;
    const std::function<bool()>& stopped_;
    uint64_t frames_ = 0;
};

} // namespace

bool isTag(const uint8_t* h) {
    return h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xff && h[4] != 0xff &&
           ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
}

int64_t tagBytes(const uint8_t* header) {
    return kHeaderBytes + sevenBits(header + 6) + ((header[5] & 0x10) ? kHeaderBytes : 0);
}

Tags walk(ByteWindow& in, int64_t at, int maxTags, int64_t within, const std::function<bool()>& stopped) {
    Tags tags;
    tags.end = at;
    if (within > 0 && within < kHeaderBytes) return tags;
    Walk frames(in, stopped);
    for (;;) {
        if (maxTags > 0 && tags.count >= maxTags) break;
        if (within > 0 && tags.end - at >= within - kHeaderBytes) break;
        uint8_t header[kHeaderBytes];
        if (!in.bytes(tags.end, kHeaderBytes, header) || !isTag(header)) break;
        ++tags.count;
        const int64_t length = sevenBits(header + 6);
        const int version = header[3], flags = header[5];
        const bool whole = frames.frames(tags.end + kHeaderBytes, length, version, flags, tags);
        if (tags.stopped) break;
        tags.end += kHeaderBytes + length + (whole && version == 4 && (flags & 0x10) ? kHeaderBytes : 0);
    }
    return tags;
}

} // namespace quillorn::decoder::id3

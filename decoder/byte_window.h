// A source's bytes through a window of 64 KiB, for walks over a file's headers
// (boxes, chunks, tag frames): the numbers and bytes at any position, read from
// the source only when the window does not already hold them.
#pragma once

#include "byte_source.h"

#include <cstdint>
#include <vector>

namespace quillorn::decoder {

// A four-character code ("moov", "LIST") as the 32-bit big-endian number its bytes
// make.
constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t{static_cast<uint8_t>(code[0])} << 24) | (uint32_t{static_cast<uint8_t>(code[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(code[2])} << 8) | uint32_t{static_cast<uint8_t>(code[3])};
}

class ByteWindow {
public:
    static constexpr int64_t kBytes = 65536;

    // `size`: the bytes of the source that may be read.
    ByteWindow(ByteSource& source, int64_t size);

    // The `count`-byte (at most 8) number at `at`, big- or little-endian; false when
    // the source does not hold it.
    bool bigEndian(int64_t at, int count, uint64_t& value);
    bool littleEndian(int64_t at, int count, uint64_t& value);
    // Bytes [at, at + count) (count at most kBytes) into `into`; false when the
    // source does not hold them all.
    bool bytes(int64_t at, int count, uint8_t* into);

    int64_t size() const { return size_; }

private:
    // Where the bytes at `at` lie in the window, or null.
    const uint8_t* at(int64_t position, int count);

    ByteSource& source_;
    int64_t size_;
    std::vector<uint8_t> bytes_;
    int64_t start_ = 0;
    int64_t filled_ = 0;
};

} // namespace quillorn::decoder

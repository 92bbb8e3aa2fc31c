// Bytes behind a descriptor, as the decoder's source: an opened regular file or a
// memory file, which a sample reader is handed instead of a path. Also the two end
// pieces of a source that name it (its fingerprint), read the same way by the
// reader and by the process that asks it.
#pragma once

#include "byte_source.h"

#include <cstdint>
#include <string>

namespace quillorn::reader {

class DescriptorSource final : public decoder::ByteSource {
public:
    // Reads `fd` from its start; `size` is its length in bytes (-1: unknown), `held`
    // the bytes it occupies (ByteSource::held; -1: its size). With `owned`, the
    // descriptor is closed with the source.
    DescriptorSource(int fd, int64_t size, bool owned, int64_t held = -1);
    ~DescriptorSource() override;
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    int descriptor() const { return fd_; }

    // Reads at the source's own position (pread), so that the descriptor's shared
    // offset is never relied on; a descriptor that cannot pread (a pipe, which
    // tests use for a read that never returns) is read in order.
    int64_t read(uint8_t* into, int64_t size) override;
    bool seek(int64_t position) override;
    int64_t size() const override { return size_; }
    int64_t held() const override { return held_ < 0 ? size_ : held_; }

private:
    int fd_;
    int64_t size_;
    int64_t held_;
    bool owned_;
    int64_t position_ = 0;
    bool streamed_ = false; // the descriptor cannot pread
};

// The pieces a fingerprint hashes: up to kEndPiece bytes from the start of
// `source`, and as many ending at its end (the same bytes twice, or overlapping
// pieces, when it is short). Returns its size (0 when unknown); a piece that
// cannot be read is what could be.
int64_t readEnds(decoder::ByteSource& source, std::string& first, std::string& last);

} // namespace quillorn::reader

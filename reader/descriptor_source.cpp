/*
 * Reads a descriptor as a decoder ByteSource, keeping its own position and using pread so that the
 * descriptor's file offset is left alone. On a descriptor that cannot pread, it falls back to
 * reading in order. readEnds uses the decoder's readAt to take the first and last pieces of a
 * source for its fingerprint.
 */
#include "descriptor_source.h"

#include "reader_protocol.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace quillorn::reader {

DescriptorSource::DescriptorSource(int fd, int64_t size, bool owned, int64_t held)
    : fd_(fd), size_(size), held_(held), owned_(owned) {}

DescriptorSource::~DescriptorSource() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

int64_t DescriptorSource::read(uint8_t* into, int64_t size) {
    if (fd_ < 0) return -1;
    // Clamped to 0 through 1 GiB, so a negative size reads nothing and the count stays well within
    // what read accepts.
    const auto count = static_cast<std::size_t>(std::clamp<int64_t>(size, 0, 1 << 30));
    for (;;) {
        const ssize_t got = streamed_ ? ::read(fd_, into, count) : ::pread(fd_, into, count, static_cast<off_t>(position_));
        if (got >= 0) {
            position_ += got;
            return got;
        }
        if (errno == EINTR) continue;
        // An ESPIPE on the very first read means the descriptor cannot seek; from then on it is
        // read in order, and position_ only counts the bytes consumed.
        if (errno == ESPIPE && !streamed_ && position_ == 0) {
            streamed_ = true;
            continue;
        }
        return -1;
    }
}

bool DescriptorSource::seek(int64_t position) {
    if (fd_ < 0 || position < 0) return false;
    // A stream can only stay where it is.
    if (streamed_) return position == position_;
    position_ = position;
    return true;
}

namespace {

std::string piece(decoder::ByteSource& source, int64_t position, int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const int64_t got = decoder::readAt(source, position, reinterpret_cast<uint8_t*>(bytes.data()), size);
    // A failed read (-1) leaves an empty piece, and a short read cuts the piece to what came.
    bytes.resize(static_cast<std::size_t>(std::max<int64_t>(got, 0)));
    return bytes;
}

} // namespace

int64_t readEnds(decoder::ByteSource& source, std::string& first, std::string& last) {
    const int64_t size = std::max<int64_t>(source.size(), 0);
    first.clear();
    last.clear();
    if (size == 0) return 0;
    const int64_t length = std::min<int64_t>(size, kEndPiece);
    first = piece(source, 0, length);
    // For a source no longer than kEndPiece, both pieces start at 0 and are the whole source.
    last = piece(source, size > kEndPiece ? size - kEndPiece : 0, length);
    return size;
}

} // namespace quillorn::reader

#include "byte_window.h"

#include <algorithm>
#include <cstring>

namespace quillorn::decoder {

ByteWindow::ByteWindow(ByteSource& source, int64_t size) : source_(source), size_(size), bytes_(kBytes) {}

const uint8_t* ByteWindow::at(int64_t position, int count) {
    if (position < 0 || count < 0 || count > kBytes || position > size_ - count) return nullptr;
    if (position < start_ || position + count > start_ + filled_) {
        start_ = position;
        filled_ = 0;
        if (!source_.seek(position)) return nullptr;
        const int64_t want = std::min(kBytes, size_ - position);
        while (filled_ < want) {
            const int64_t got = source_.read(bytes_.data() + filled_, want - filled_);
            if (got <= 0) break;
            filled_ += got;
        }
        if (filled_ < count) return nullptr;
    }
    return bytes_.data() + (position - start_);
}

bool ByteWindow::bigEndian(int64_t position, int count, uint64_t& value) {
    const uint8_t* b = count <= 8 ? at(position, count) : nullptr;
    if (b == nullptr) return false;
    value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | b[i];
    return true;
}

bool ByteWindow::littleEndian(int64_t position, int count, uint64_t& value) {
    const uint8_t* b = count <= 8 ? at(position, count) : nullptr;
    if (b == nullptr) return false;
    value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | b[i];
    return true;
}

bool ByteWindow::bytes(int64_t position, int count, uint8_t* into) {
    const uint8_t* b = at(position, count);
    if (b == nullptr) return false;
    std::memcpy(into, b, static_cast<std::size_t>(count));
    return true;
}

} // namespace quillorn::decoder

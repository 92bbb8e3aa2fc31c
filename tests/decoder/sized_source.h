// A source of bytes that says it holds far more than a test writes: its head, then
// zeros up to its size, every byte counted as held. It stands for a dense file of
// tens of megabytes (one whose claims the file's bytes could carry) in tests of
// what a header may claim, which read only headers.
#pragma once

#include "byte_source.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quillorn::test {

class SizedSource final : public decoder::ByteSource {
public:
    SizedSource(std::string head, int64_t size) : head_(std::move(head)), size_(size) {}

    int64_t read(uint8_t* into, int64_t size) override {
        const int64_t count = std::min(size, size_ - at_);
        if (count <= 0) return 0;
        const int64_t fromHead = std::clamp<int64_t>(static_cast<int64_t>(head_.size()) - at_, 0, count);
        if (fromHead > 0) std::memcpy(into, head_.data() + at_, static_cast<std::size_t>(fromHead));
        std::memset(into + fromHead, 0, static_cast<std::size_t>(count - fromHead));
        at_ += count;
        return count;
    }
    bool seek(int64_t position) override {
        if (position < 0 || position > size_) return false;
        at_ = position;
        return true;
    }
    int64_t size() const override { return size_; }

private:
    std::string head_;
    int64_t size_;
    int64_t at_ = 0;
};

} // namespace quillorn::test

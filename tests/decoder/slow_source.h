// A source of bytes that takes its time: each read waits, then gives at most a
// few bytes. It stands for what blocks a reader (a FIFO, a terminal, a hung
// network disk) in tests of stopping: a reader that looks at its stop flag
// between reads ends within one read of it.
#pragma once

#include "byte_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace quillorn::test {

class SlowSource final : public decoder::ByteSource {
public:
    // What every copy of a source counts: its reads so far.
    struct Counts {
        std::atomic<int64_t> reads{0};
        std::atomic<int64_t> bytes{0};
    };

    SlowSource(std::string bytes, std::chrono::milliseconds perRead, int64_t bytesPerRead,
               std::shared_ptr<Counts> counts = std::make_shared<Counts>())
        : bytes_(std::move(bytes)), perRead_(perRead), bytesPerRead_(bytesPerRead), counts_(std::move(counts)) {}

    int64_t read(uint8_t* into, int64_t size) override {
        std::this_thread::sleep_for(perRead_);
        const int64_t count =
            std::min({size, bytesPerRead_, static_cast<int64_t>(bytes_.size()) - at_});
        if (count <= 0) return 0;
        std::memcpy(into, bytes_.data() + at_, static_cast<std::size_t>(count));
        at_ += count;
        ++counts_->reads;
        counts_->bytes += count;
        return count;
    }
    bool seek(int64_t position) override {
        if (position < 0 || position > static_cast<int64_t>(bytes_.size())) return false;
        at_ = position;
        return true;
    }
    int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }

    const std::shared_ptr<Counts>& counts() const { return counts_; }

private:
    std::string bytes_;
    std::chrono::milliseconds perRead_;
    int64_t bytesPerRead_;
    int64_t at_ = 0;
    std::shared_ptr<Counts> counts_;
};

} // namespace quillorn::test

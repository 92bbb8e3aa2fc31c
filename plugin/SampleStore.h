// Decoded samples: one copy per file for the whole process, all of them within
// a memory budget.
//
// Every block that uses the same file reads one decoded copy, in every processor
// of the process (a host may run many): loads are keyed by the file's
// fingerprint and, for a local file, by the file itself (device, inode, size,
// modification and change time), so that a file changed in place is decoded
// again, even when its size and modification time were put back.
// Decoded samples count against one budget (2 GiB unless set), each once at its
// final size, taken before its frames arrive; a load that would go beyond it is
// refused.
//
// Lifetime. A SampleAudio lives as long as some LoadedSample holds it; the
// processor holds a LoadedSample for as long as an engine block reads its view
// and lets it go on the message thread, so the audio thread never frees one.
// The store itself only remembers which copies are alive.
//
// Threads: any. A decoding for a key that another thread is decoding waits for
// that one instead of decoding the file twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillorn::plugin {

namespace samplestore {

inline constexpr int64_t kDefaultBudget = int64_t{2} << 30; // bytes

// The budget of the whole process in bytes (tests lower it).
void setBudget(int64_t bytes);
// Bytes held by decoded samples (and by those whose frames are arriving).
int64_t bytesInUse();
// Decoded samples alive (each counted once, however many blocks read it).
int samplesHeld();
// How often bytes have been given back to the budget (a sample released): a load
// the budget refused may fit once this has changed.
uint64_t releases();

// Bytes of the budget held by one sample, from the moment its size is known;
// given back when it goes.
class Reservation {
public:
    Reservation() = default;
    ~Reservation() { release(); }
    Reservation(Reservation&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Takes `bytes` more; false (and nothing taken) when the budget cannot spare them.
    [[nodiscard]] bool grow(int64_t bytes);
    // Gives `bytes` back (at most what it holds).
    void shrink(int64_t bytes);
    void release() { shrink(bytes_); }

private:
    int64_t bytes_ = 0;
};

} // namespace samplestore

// One decoded sample's audio: `channels` channels of `frames` floats at `sampleRate`,
// and its peak overview. Read-only once made.
class SampleAudio {
public:
    // Room for the frames (not cleared); `held` holds their bytes in the budget.
    SampleAudio(int channels, int64_t frames, double sampleRate, samplestore::Reservation held);
    ~SampleAudio();
    SampleAudio(const SampleAudio&) = delete;
    SampleAudio& operator=(const SampleAudio&) = delete;

    int channels() const { return channels_; }
    int64_t frames() const { return frames_; }
    double sampleRate() const { return sampleRate_; }
    const float* channel(int c) const { return data_.get() + static_cast<int64_t>(c) * frames_; }
    float* channel(int c) { return data_.get() + static_cast<int64_t>(c) * frames_; }

    // Bytes of the frames: channels x frames x 4.
    static int64_t bytesFor(int channels, int64_t frames) {
        return static_cast<int64_t>(channels) * frames * static_cast<int64_t>(sizeof(float));
    }

    std::vector<float> peaks;

private:
    friend struct SampleStoreAccess;
    int channels_;
    int64_t frames_;
    double sampleRate_;
    std::unique_ptr<float[]> data_;
    samplestore::Reservation held_;
    std::string key_; // under which the store knows it; empty when it does not
};

namespace samplestore {

// Makes the audio of a key (with its error text when it cannot).
using Make = std::function<std::shared_ptr<SampleAudio>(std::string& error)>;

// The audio of `key`: the copy alive, or the one another thread is making (waited
// for), or else the one `make` makes now, which is then shared under the key. Null
// with `error` when `make` fails; null with an empty error when `stop` was raised
// while waiting. An empty key shares nothing.
std::shared_ptr<const SampleAudio> share(const std::string& key, const std::atomic<bool>& stop, const Make& make,
                                         std::string& error);

} // namespace samplestore
} // namespace quillorn::plugin

/*
 * Keeps one process-wide map from key to a weak reference to the audio alive under it, plus atomic
 * byte counters for the budget. share either locks a live copy, or waits while another thread
 * makes one, or marks the key as being made and runs make outside the lock, then records the
 * result and wakes the waiters. A made SampleAudio carries its key, and its destructor removes the
 * entry unless a newer copy is alive or under way.
 */
#include "SampleStore.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace quillorn::plugin {

// What the store knows of each key: the copy alive (if any) and whether a thread
// is making one now.
struct SampleStoreAccess {
    struct Entry {
        std::weak_ptr<const SampleAudio> audio;
        bool making = false;
    };

    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, Entry> entries;
    std::atomic<int64_t> budget{samplestore::kDefaultBudget};
    std::atomic<int64_t> used{0};
    std::atomic<uint64_t> releases{0};

    // Never destroyed: samples may outlive every processor and static destruction.
    static SampleStoreAccess& store() {
        static auto* the = new SampleStoreAccess;
        return *the;
    }

    static void forget(const SampleAudio& audio) {
        // An empty key means the audio was never shared, so no entry can be its own.
        if (audio.key_.empty()) return;
        auto& s = store();
        const std::lock_guard held(s.lock);
        const auto it = s.entries.find(audio.key_);
        // A newer copy of the key may be alive or on its way by now.
        if (it != s.entries.end() && !it->second.making && it->second.audio.expired()) s.entries.erase(it);
    }

    static void name(SampleAudio& audio, const std::string& key) { audio.key_ = key; }
};

namespace {

// How often a decoding waiting for another looks at its stop flag.
constexpr auto kWaitStep = std::chrono::milliseconds(20);

} // namespace

namespace samplestore {

void setBudget(int64_t bytes) {
    SampleStoreAccess::store().budget = bytes;
}

int64_t bytesInUse() {
    return SampleStoreAccess::store().used;
}

uint64_t releases() {
    return SampleStoreAccess::store().releases;
}

// Entries still being made, with no audio alive yet, are not counted.
int samplesHeld() {
    auto& s = SampleStoreAccess::store();
    const std::lock_guard held(s.lock);
    int alive = 0;
    for (const auto& [key, entry] : s.entries)
        if (!entry.audio.expired()) ++alive;
    return alive;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        // Gives back its own bytes first, then takes the other's and leaves that one holding zero,
        // so its destructor releases nothing twice.
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool Reservation::grow(int64_t bytes) {
    if (bytes <= 0) return true;
    auto& s = SampleStoreAccess::store();
    int64_t now = s.used.load();
    do {
        // Written as a subtraction so no sum can overflow. With a budget of 2 GiB and 1.5 GiB
        // used, a grow of 0.6 GiB is refused. When another thread wins the race,
        // compare_exchange_weak reloads now and the check runs again.
        if (bytes > s.budget.load() - now) return false;
    } while (!s.used.compare_exchange_weak(now, now + bytes));
    bytes_ += bytes;
    return true;
}

void Reservation::shrink(int64_t bytes) {
    // Clamped to this reservation's own bytes, so used never loses bytes that other reservations
    // still count.
    bytes = std::min(bytes, bytes_);
    if (bytes <= 0) return;
    auto& s = SampleStoreAccess::store();
    s.used -= bytes;
    ++s.releases;
    bytes_ -= bytes;
}

std::shared_ptr<const SampleAudio> share(const std::string& key, const std::atomic<bool>& stop, const Make& make,
                                         std::string& error) {
    error.clear();
    // With no key, make runs directly and nothing is stored; key_ stays empty, so forget ignores
    // the result.
    if (key.empty()) return make(error);
    auto& s = SampleStoreAccess::store();
    {
        std::unique_lock held(s.lock);
        for (;;) {
            // operator[] creates the entry on first ask; its making flag tells other threads to
            // wait.
            auto& entry = s.entries[key];
            if (auto alive = entry.audio.lock()) return alive;
            if (!entry.making) {
                entry.making = true;
                break;
            }
            if (stop) return nullptr;
            // Woken by notify_all when a make ends, or after kWaitStep, to look at stop again.
            s.changed.wait_for(held, kWaitStep);
        }
    }

    std::shared_ptr<SampleAudio> made;
    try {
        made = make(error);
    } catch (...) {
        made = nullptr;
        if (error.empty()) error = "out of memory";
    }
    if (made != nullptr) SampleStoreAccess::name(*made, key);
    {
        const std::lock_guard held(s.lock);
        auto& entry = s.entries[key];
        entry.making = false;
        // On failure the entry is dropped unless an older copy is still alive, so a waiter that
        // loops runs make itself.
        if (made != nullptr)
            entry.audio = made;
        else if (entry.audio.expired())
            s.entries.erase(key);
    }
    s.changed.notify_all();
    return made;
}

} // namespace samplestore

SampleAudio::SampleAudio(int channels, int64_t frames, double sampleRate, samplestore::Reservation held)
    : channels_(channels), frames_(frames), sampleRate_(sampleRate),
      data_(new float[static_cast<std::size_t>(std::max<int64_t>(1, bytesFor(channels, frames) / 4))]),
      held_(std::move(held)) {}

SampleAudio::~SampleAudio() {
    SampleStoreAccess::forget(*this);
}

} // namespace quillorn::plugin

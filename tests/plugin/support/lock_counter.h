// Counts the mutexes the current thread locks, to prove that the audio path takes
// none. Linking lock_counter.cpp replaces pthread_mutex_lock and
// pthread_mutex_trylock for the whole test program (JUCE's CriticalSection and
// std::mutex both end there); not for sanitizer builds, which replace them too.
//
//     EXPECT_EQ(quillorn::test::countLocks([&] { processor.processBlock(buffer, midi); }), 0);
#pragma once

#include <cstdint>
#include <utility>

namespace quillorn::test {

class LockScope {
public:
    LockScope();
    ~LockScope();
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

    // Mutexes locked (or tried) on this thread since construction.
    int64_t locks() const;

private:
    int64_t start_;
    bool wasCounting_;
};

template <typename Fn>
int64_t countLocks(Fn&& fn) {
    LockScope scope;
    std::forward<Fn>(fn)();
    return scope.locks();
}

} // namespace quillorn::test

// Counts heap allocations made by the current thread, to prove that real-time
// code allocates nothing. Linking this file replaces global operator new/delete
// (every form) and the malloc family for the whole test program; under
// AddressSanitizer, which must keep its own allocator to check the heap, it counts
// through the sanitizer's allocation hooks instead.
//
//     EXPECT_EQ(quillorn::test::countAllocations([&] { fx.process(L, R, n); }), 0);
#pragma once

#include <cstdint>
#include <utility>

namespace quillorn::test {

// While one of these lives, allocations on this thread are counted.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // Allocations (new, malloc, calloc, realloc, aligned forms) since construction.
    int64_t allocations() const;

private:
    int64_t start_;
    bool wasCounting_;
};

template <typename Fn>
int64_t countAllocations(Fn&& fn) {
    AllocationScope scope;
    std::forward<Fn>(fn)();
    return scope.allocations();
}

} // namespace quillorn::test

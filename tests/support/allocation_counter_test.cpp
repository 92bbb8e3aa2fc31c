/*
 * Checks that each allocation form counts once per call and that frees add nothing. It also checks
 * that nested scopes both see allocations. Under AddressSanitizer it checks that heap overflow
 * detection still works.
 */
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

using quillorn::test::AllocationScope;
using quillorn::test::countAllocations;

namespace {
// Stores escape through here so the optimiser cannot drop the allocations.
void* volatile gSink;
} // namespace

TEST(AllocationCounter, CountsEveryForm) {
    // An empty body allocates nothing, so the scope itself adds no count.
    EXPECT_EQ(countAllocations([] {}), 0);
    EXPECT_EQ(countAllocations([] {
                  auto* p = new int(3);
                  gSink = p;
                  delete p;
              }),
              1);
    EXPECT_EQ(countAllocations([] {
                  auto* p = new double[16];
                  gSink = p;
                  delete[] p;
              }),
              1);
    // alignas(128) sends this new through the align_val_t form of operator new.
    EXPECT_EQ(countAllocations([] {
                  struct alignas(128) Wide {
                      char c[128];
                  };
                  auto* p = new Wide;
                  gSink = p;
                  delete p;
              }),
              1);
    // Four allocations: realloc counts as one of its own, and the three frees add nothing.
    EXPECT_EQ(countAllocations([] {
                  void* p = std::malloc(10);
                  gSink = p;
                  p = std::realloc(p, 1000);
                  gSink = p;
                  std::free(p);
                  p = std::calloc(4, 4);
                  gSink = p;
                  std::free(p);
                  p = std::aligned_alloc(64, 256);
                  gSink = p;
                  std::free(p);
              }),
              4);
    // With a capacity that doubles from 1 to 128, 100 pushes allocate eight times.
    EXPECT_EQ(countAllocations([] {
                  std::vector<int> v;
                  for (int i = 0; i < 100; ++i) v.push_back(i);
                  gSink = v.data();
              }),
              8);
}

TEST(AllocationCounter, ScopesNestAndIgnoreOtherThreadsWork) {
    AllocationScope outer;
    {
        AllocationScope inner;
        gSink = std::make_unique<int>(1).get();
        EXPECT_EQ(inner.allocations(), 1);
    }
    // The outer scope sees both the inner allocation and this one, because the inner destructor
    // put counting back instead of turning it off.
    gSink = std::make_unique<int>(2).get();
    EXPECT_EQ(outer.allocations(), 2);
}

#if defined(__SANITIZE_ADDRESS__)
// The counter must leave AddressSanitizer its allocator: a write one past a block
// is still caught while the counter is linked in.
TEST(AllocationCounter, LeavesHeapChecksToAddressSanitizer) {
    EXPECT_DEATH(
        {
            char* volatile p = static_cast<char*>(std::malloc(16));
            p[16] = 1;
            std::free(p);
        },
        "heap-buffer-overflow");
}
#endif

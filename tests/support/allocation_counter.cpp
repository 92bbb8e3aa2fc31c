/*
 * Counts heap allocations per thread for AllocationScope: each allocating entry point calls
 * note(), which bumps a thread-local counter only while a scope on that thread has turned counting
 * on. Without AddressSanitizer the file replaces the malloc family and every global operator new
 * and delete, and forwards them to glibc's internal __libc_ functions. Under AddressSanitizer it
 * installs the sanitizer's malloc hook instead. Frees are never counted. A scope reports the
 * counter's change since it was built, so nested scopes share one counter.
 */
#include "allocation_counter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLORN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLORN_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// Initial-exec thread locals in the executable: reading them never allocates.
thread_local bool tCounting = false;
// Never reset: scopes only take differences, so the absolute value matters only relative to a
// scope's start.
thread_local int64_t tCount = 0;

inline void note() {
    if (tCounting) ++tCount;
}

} // namespace

namespace quillorn::test {

// Saving the previous flag lets an inner scope's destructor leave an enclosing scope still
// counting; recording the start makes allocations() see only later events.
AllocationScope::AllocationScope() : start_(tCount), wasCounting_(tCounting) { tCounting = true; }
AllocationScope::~AllocationScope() { tCounting = wasCounting_; }
int64_t AllocationScope::allocations() const { return tCount - start_; }

} // namespace quillorn::test

#ifdef QUILLORN_ADDRESS_SANITIZER

// AddressSanitizer owns malloc and new: replacing them would take its heap checks
// away from the whole program. Its allocator reports every allocation (new, malloc,
// calloc, realloc, aligned forms) to hooks instead, which count the same events.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                        void (*freeHook)(const volatile void*));

namespace {

// The size is ignored, so every allocation counts as one whatever its size.
void countAllocation(const volatile void*, std::size_t) { note(); }
void ignoreFree(const volatile void*) {}

// Installed before main, on the main thread, as the hook interface requires.
[[maybe_unused]] const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree);

} // namespace

#else

// glibc's own entry points, so the replacements below can forward to them.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

void* alignedAlloc(std::size_t alignment, std::size_t size) {
    // Small alignments are raised to pointer size, so aligned_alloc(4, n) is served at 8 on a
    // 64-bit target.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return __libc_memalign(alignment, size);
}

void* newOrThrow(std::size_t size) {
    note();
    // A zero-byte new still gets a distinct 1-byte block, because new must return a unique
    // non-null pointer; failure throws instead of returning null.
    if (void* p = __libc_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* newAlignedOrThrow(std::size_t size, std::align_val_t al) {
    note();
    if (void* p = alignedAlloc(static_cast<std::size_t>(al), size ? size : 1)) return p;
    throw std::bad_alloc();
}

} // namespace

// --- malloc family ----------------------------------------------------------
extern "C" {

void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
    note();
    return __libc_realloc(p, size);
}

// Not counted: only acquisitions are events.
void free(void* p) { __libc_free(p); }

void* memalign(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note();
    return alignedAlloc(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note();
    // The call is counted even when it is then rejected here; an alignment of 24 fails the
    // power-of-two test because 24 & 23 = 16.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) {
    note();
    // The alignment is a fixed 4096 bytes whatever the size.
    return __libc_memalign(4096, size);
}

void* pvalloc(std::size_t size) {
    note();
    // Rounds the size up to a multiple of 4096: 5000 becomes 8192, 4096 stays 4096, and 0 stays 0.
    return __libc_memalign(4096, (size + 4095) & ~std::size_t{4095});
}

} // extern "C"

// --- operator new / delete --------------------------------------------------
void* operator new(std::size_t size) { return newOrThrow(size); }
void* operator new[](std::size_t size) { return newOrThrow(size); }
// The nothrow forms return null on failure instead of throwing, but they count the same way.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t al) { return newAlignedOrThrow(size, al); }
void* operator new[](std::size_t size, std::align_val_t al) { return newAlignedOrThrow(size, al); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    note();
    return alignedAlloc(static_cast<std::size_t>(al), size ? size : 1);
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    note();
    return alignedAlloc(static_cast<std::size_t>(al), size ? size : 1);
}

// Every delete form goes to __libc_free and ignores the size and alignment, because every new form
// above takes its memory from glibc's heap.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(p); }

#endif // QUILLORN_ADDRESS_SANITIZER

#include "plugin/support/lock_counter.h"

#include <pthread.h>

// glibc's own entry points under their versioned names, so the replacements below
// can forward to them.
extern "C" int quillornRealMutexLock(pthread_mutex_t*);
extern "C" int quillornRealMutexTryLock(pthread_mutex_t*);
__asm__(".symver quillornRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver quillornRealMutexTryLock, __pthread_mutex_trylock@GLIBC_2.2.5");

namespace {

// Initial-exec thread locals in the executable: reading them takes no lock.
thread_local bool tCounting = false;
thread_local int64_t tCount = 0;

} // namespace

namespace quillorn::test {

LockScope::LockScope() : start_(tCount), wasCounting_(tCounting) { tCounting = true; }
LockScope::~LockScope() { tCounting = wasCounting_; }
int64_t LockScope::locks() const { return tCount - start_; }

} // namespace quillorn::test

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    if (tCounting) ++tCount;
    return quillornRealMutexLock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    if (tCounting) ++tCount;
    return quillornRealMutexTryLock(mutex);
}

} // extern "C"

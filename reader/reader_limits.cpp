/*
 * Confines a sample reader process. limitResources caps its data, address space and CPU time at
 * what it held when first measured plus an allowance, and allows no core dumps or file writes. On
 * x86-64 only, forbidOpening installs a seccomp filter: it allows a fixed set of calls, lets mmap
 * and mprotect through only for private non-executable memory, fails open calls with EACCES and
 * fails every other call with EPERM. The allocation functions at the end replace the C library's,
 * forward to its internal entry points and set a flag when a non-empty request fails;
 * allocationFailed reports that flag.
 */
#include "reader_limits.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillorn::reader {
namespace {

// Set by the allocation functions below, read once decoding is over. The reader
// has one thread.
volatile bool failedAllocation = false;

// Kilobytes of a "Vm...:" line of /proc/self/status.
bool statusKb(const char* name, int64_t& kb) {
    // Once forbidOpening's filter is in place, this open fails with EACCES and the function
    // returns false, so memory must be noted before then.
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(name) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        // stoll skips the blanks after the colon and stops at the " kB" unit.
        kb = std::stoll(line.substr(prefix.size()));
        return true;
    }
    return false;
}

bool setLimit(int resource, rlim_t soft, rlim_t hard, const char* name, std::string& why) {
    const rlimit limit{soft, hard};
    if (::setrlimit(resource, &limit) == 0) return true;
    why = std::string("cannot limit ") + name + ": " + std::strerror(errno);
    return false;
}

// What the process held when noteMemoryInUse looked (kilobytes; -1: not looked).
int64_t notedDataKb = -1, notedSizeKb = -1;

} // namespace

void noteMemoryInUse() {
    // Both values or neither: a single failed read leaves both at -1.
    if (!statusKb("VmData", notedDataKb) || !statusKb("VmSize", notedSizeKb)) notedDataKb = notedSizeKb = -1;
}

bool limitResources(int64_t memoryBytes, int cpuSeconds, std::string& why) {
    // The reader is a fork of a program whose libraries are mapped already: the
    // limits count from what it holds now.
    if (notedDataKb < 0) noteMemoryInUse();
    const int64_t dataKb = notedDataKb, sizeKb = notedSizeKb;
    if (dataKb < 0) {
        why = "cannot read the reader's own memory use";
        return false;
    }
    // Room for the stack and the kernel's rounding besides the data.
    constexpr int64_t kSlack = int64_t{16} << 20;
    // Example: 40000 kB of data noted and 256 MiB allowed gives 40960000 + 268435456 bytes.
    const auto data = static_cast<rlim_t>(dataKb * 1024 + memoryBytes);
    const auto space = static_cast<rlim_t>(sizeKb * 1024 + memoryBytes + kSlack);
    // A zero or negative budget still gets one second; with the hard limit one above the soft, the
    // SIGXCPU at the soft limit comes before the kill at the hard limit.
    const auto cpu = static_cast<rlim_t>(cpuSeconds > 0 ? cpuSeconds : 1);
    // The limits are set in order, and the first failure stops the chain with why set; with soft
    // equal to hard, the process cannot raise the memory limits again.
    return setLimit(RLIMIT_DATA, data, data, "its data", why) && setLimit(RLIMIT_AS, space, space, "its address space", why) &&
           setLimit(RLIMIT_CPU, cpu, cpu + 1, "its CPU time", why) && setLimit(RLIMIT_CORE, 0, 0, "core dumps", why) &&
           setLimit(RLIMIT_FSIZE, 0, 0, "file writes", why);
}

bool forbidOpening(std::string& why) {
#if defined(__x86_64__)
    std::vector<sock_filter> program;
    const auto statement = [&](uint16_t code, uint32_t k) { program.push_back(BPF_STMT(code, k)); };
    const auto jump = [&](uint16_t code, uint32_t k, uint8_t yes, uint8_t no) { program.push_back(BPF_JUMP(code, k, yes, no)); };
    const auto loadNumber = [&] { statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)); };
    // The low half of an argument (little-endian).
    const auto loadArgument = [&](int index) {
        statement(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * index));
    };
    const uint32_t allow = SECCOMP_RET_ALLOW;
    const uint32_t refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

    // A call made under another architecture's numbering kills the process, since its numbers
    // would name other calls.
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    loadNumber();
    // The x32 numbers of the same calls.
    jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1);
    // Reached only for numbers of 0x40000000 and above; lower numbers skip this return.
    statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);

    for (const long call : {SYS_read, SYS_write, SYS_readv, SYS_writev, SYS_vmsplice, SYS_pread64, SYS_lseek, SYS_close, SYS_fstat,
                            SYS_newfstatat, SYS_munmap, SYS_mremap, SYS_brk, SYS_madvise, SYS_exit, SYS_exit_group,
                            SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_futex, SYS_clock_gettime, SYS_clock_getres,
                            SYS_gettimeofday, SYS_nanosleep, SYS_clock_nanosleep, SYS_getrandom, SYS_sched_yield,
                            SYS_getpid, SYS_gettid, SYS_restart_syscall, SYS_sched_getaffinity}) {
        // Each allowed call takes two instructions: a match jumps to the allow return, and
        // anything else skips it to the next test, with the number still loaded.
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1);
        statement(BPF_RET | BPF_K, allow);
    }
    // Private memory only, never executable: a shared mapping would escape the
    // data limit.
    jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_mmap, 0, 6);
    loadArgument(3);
    // A set MAP_SHARED bit jumps three ahead to the refuse return.
    jump(BPF_JMP | BPF_JSET | BPF_K, MAP_SHARED, 3, 0);
    loadArgument(2);
    // A set PROT_EXEC bit skips the allow and lands on refuse.
    jump(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 1, 0);
    statement(BPF_RET | BPF_K, allow);
    statement(BPF_RET | BPF_K, refuse);
    // The accumulator now holds an argument, so the number is loaded again before each further
    // test.
    loadNumber();
    // If the call is not mprotect, jump four ahead to the next reload.
    jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_mprotect, 0, 4);
    loadArgument(2);
    jump(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 1, 0);
    statement(BPF_RET | BPF_K, allow);
    statement(BPF_RET | BPF_K, refuse);
    loadNumber();
    // A library that looks for a file finds none.
    for (const long call : {SYS_open, SYS_openat, SYS_openat2, SYS_creat}) {
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1);
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA));
    }
    // Any call not listed fails with EPERM rather than killing the process.
    statement(BPF_RET | BPF_K, refuse);

    // An unprivileged process may install a filter only after setting no-new-privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        why = std::string("no new privileges: ") + std::strerror(errno);
        return false;
    }
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Flags 0 install the filter on the calling thread only, which covers the reader because it
    // has one thread.
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
        why = std::string("no system call filter: ") + std::strerror(errno);
        return false;
    }
    return true;
#else
    why = "no system call filter on this architecture";
    return false;
#endif
}

bool allocationFailed() {
    return failedAllocation;
}

} // namespace quillorn::reader

// ---- Every allocation, watched ---------------------------------------------------
// The program's own definitions come first for its libraries too (FFmpeg allocates
// through posix_memalign); each calls the C library's own allocator.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

// A null return for a zero-size request can be normal, so only a failed non-zero request sets the
// flag.
static void* noted(void* allocated, bool asked) {
    if (allocated == nullptr && asked) quillorn::reader::failedAllocation = true;
    return allocated;
}

// These definitions take the place of the C library's malloc family for the program and its
// libraries; __libc_malloc and its siblings are glibc's own entry points.
void* malloc(std::size_t size) {
    return noted(__libc_malloc(size), size != 0);
}

void* calloc(std::size_t count, std::size_t size) {
    return noted(__libc_calloc(count, size), count != 0 && size != 0);
}

void* realloc(void* old, std::size_t size) {
    return noted(__libc_realloc(old, size), size != 0);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return noted(__libc_memalign(alignment, size), size != 0);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return noted(__libc_memalign(alignment, size), size != 0);
}

int posix_memalign(void** into, std::size_t alignment, std::size_t size) {
    // The checks posix_memalign requires: an alignment that is a power of two and a multiple of
    // sizeof(void*); otherwise EINVAL, with *into left untouched.
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* allocated = noted(__libc_memalign(alignment, size), size != 0);
    // Only a failed non-zero request is an error; a zero size may store null and still return 0.
    if (allocated == nullptr && size != 0) return ENOMEM;
    *into = allocated;
    return 0;
}
}

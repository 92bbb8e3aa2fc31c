#include "WebViewChild.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace quillorn::plugin {

namespace {

// The thread making a web view, and its process; none outside a scope. A fork by
// any other thread of the program (a host's own children among them) is left as
// it is.
std::atomic<pthread_t> startingThread{0};
std::atomic<pid_t> startingProcess{0};

// Runs in every child right after fork, on its one thread, which is the forking
// thread's copy: only async-signal-safe calls here.
void afterForkInChild() {
    const pthread_t starter = startingThread.load();
    if (starter == 0 || !pthread_equal(pthread_self(), starter)) return;
    startingThread.store(0);
    prctl(PR_SET_PDEATHSIG, SIGKILL); // kept across the standalone's exec
    // The program may have ended between the fork and the request.
    if (getppid() != startingProcess.load()) _exit(0);
}

} // namespace

WebViewChildScope::WebViewChildScope() {
    // Registered once; glibc drops the handler again if the plug-in is unloaded.
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, afterForkInChild); });
    startingProcess.store(getpid());
    startingThread.store(pthread_self());
}

WebViewChildScope::~WebViewChildScope() {
    startingThread.store(0);
}

} // namespace quillorn::plugin

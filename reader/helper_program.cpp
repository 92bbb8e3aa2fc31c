/*
 * Starts a helper with posix_spawn, moving the given socket to descriptor 3 and closing every
 * descriptor above it in the child, with the signal mask emptied and every handler reset to
 * default. reap polls for the helper to exit and kills it once time runs out.
 */
#include "helper_program.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace quillorn::helper {

int start(const std::string& program, const std::vector<std::string>& arguments, int channel, pid_t& pid) {
    // dup2 onto the same number would leave close-on-exec set on some C libraries.
    int given = channel;
    // When the channel already is descriptor 3, it is first copied to a higher number so that the
    // child's dup2 has a different source.
    if (given == kChannelFd) {
        given = ::fcntl(kChannelFd, F_DUPFD_CLOEXEC, kChannelFd + 1);
        if (given < 0) return errno;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, given, kChannelFd);
    // A GNU extension: it closes descriptor 4 and every one above it in the child, whatever the
    // host had open.
    posix_spawn_file_actions_addclosefrom_np(&actions, kChannelFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Handlers and ignored dispositions of the host are not inherited: every signal gets its
    // default action.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than setting errno, and start passes it back
    // unchanged.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only the temporary copy is closed; the caller's own channel is left for the caller.
    if (given != channel) ::close(given);
    return spawned;
}

void reap(pid_t pid) {
    if (pid <= 0) return;
    constexpr int kStepMs = 2;
    // Up to kEndWaitMs / 2 = 500 checks, one every 2 ms, before the kill.
    for (int waited = 0; waited < kEndWaitMs; waited += kStepMs) {
        const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
        // -1: reaped already (a host that reaps every child it has), or not ours.
        if (got == pid || (got < 0 && errno != EINTR)) return;
        const timespec step{0, kStepMs * 1000000L};
        ::nanosleep(&step, nullptr);
    }
    ::kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, retrying only on EINTR.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace quillorn::helper

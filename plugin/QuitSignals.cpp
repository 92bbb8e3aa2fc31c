/*
 * Turns quit signals into calls on the message thread. The constructor opens a non-blocking pipe,
 * watches its read end from JUCE's Linux event loop, and installs a handler that writes the
 * signal's number into the pipe. The loop's callback then calls onSignal_ there. The pipe ends and
 * the replaced actions sit in file-scope globals, since the handler cannot reach the object.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace quillorn::plugin {
namespace {

int wakeRead = -1;
int wakeWrite = -1;
struct sigaction previous[std::size(QuitSignals::kSignals)] {};

// Any thread may take the signal: only async-signal-safe calls here.
void onQuitSignal(int signal) {
    // errno is put back so the interrupted code still sees its own value after the write.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the default actions stay: the program ends without saving, as before
    wakeRead = fds[0];
    wakeWrite = fds[1];
    juce::LinuxEventLoop::registerFdCallback(wakeRead, [this](int fd) {
        unsigned char byte = 0;
        // With O_NONBLOCK the read fails once the pipe is empty, so the loop ends instead of
        // blocking the message thread; signals queued together each reach onSignal_.
        while (::read(fd, &byte, 1) == 1)
            if (onSignal_)
                onSignal_(byte);
    });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action after one delivery; SA_RESTART resumes system calls
    // the handler interrupted.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &previous[i]);
}

QuitSignals::~QuitSignals() {
    // Nothing was installed when pipe2 failed, so there is nothing to undo.
    if (wakeRead < 0)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    juce::LinuxEventLoop::unregisterFdCallback(wakeRead);
    ::close(wakeRead);
    ::close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

const char* QuitSignals::nameOf(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace quillorn::plugin

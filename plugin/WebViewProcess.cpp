/*
 * Starts the web view program as a child and keeps the editor's end of a non-blocking Unix stream
 * socket to it. start checks that the program can be executed, makes the socket pair, spawns the
 * program with the other end and wraps the result. The constructor registers the socket with
 * JUCE's Linux event loop so that readable runs when bytes arrive. readable cuts those bytes into
 * lines with the LineReader, parses each line and dispatches it to the Callbacks, while send
 * writes formatted lines without waiting. A shared pointer to this object, cleared by the
 * destructor, lets a late event-loop call or a callback that destroys the object find it gone and
 * stop.
 */
#include "WebViewProcess.h"

#include "helper_program.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace quillorn::plugin {
namespace {

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

} // namespace

std::unique_ptr<WebViewProcess> WebViewProcess::start(const std::string& program, Callbacks callbacks,
                                                      std::string& error) {
    // Checked before spawning so that a missing or non-executable file gives a readable message
    // instead of a bare spawn errno.
    if (access(program.c_str(), X_OK) != 0) {
        error = "the web view program is missing: " + program;
        return nullptr;
    }
    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of any other program the host execs; helper::start
    // duplicates the child's end onto descriptor 3 for this one program.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::string("no socket for the web view: ") + std::strerror(errno);
        return nullptr;
    }
    const int ours = ends[0], theirs = ends[1];
    // The program gets its end of the socket as descriptor 3 and none of the host's
    // other descriptors, default signal handling and no blocked signals.
    pid_t child = -1;
    // Once the spawn has run, only the child needs its end, so the editor closes its copy right
    // away; a read on ours can then return 0 when the program exits.
    const int spawned = helper::start(program, {"--channel", std::to_string(helper::kChannelFd), "--parent",
                                                std::to_string(getpid())},
                                      theirs, child);
    ::close(theirs);
    if (spawned != 0) {
        error = "the web view program could not be started: " + std::string(std::strerror(spawned));
        closeQuietly(ours);
        return nullptr;
    }
    // Non-blocking, so that readable can drain until EAGAIN and send can give up on a full socket
    // instead of stalling the message thread.
    fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);
    // The constructor is private, hence new rather than make_unique.
    return std::unique_ptr<WebViewProcess>(new WebViewProcess(child, ours, std::move(callbacks)));
}

WebViewProcess::WebViewProcess(pid_t childIn, int channelIn, Callbacks callbacksIn)
    : child(childIn), channel(channelIn), callbacks(std::move(callbacksIn)),
      self(std::make_shared<WebViewProcess*>(this)) {
    // The lambda captures the shared pointer, not this: once the destructor nulls it, a call
    // already queued finds null and does nothing.
    juce::LinuxEventLoop::registerFdCallback(channel, [alive = self](int) {
        if (auto* process = *alive) process->readable();
    });
}

WebViewProcess::~WebViewProcess() {
    *self = nullptr;
    close();
    // Runs after close, because the closed socket is what tells the program to end; child is -1 if
    // readable already reaped it, and reap ignores that.
    helper::reap(child);
}

void WebViewProcess::close() {
    // Both the destructor and readable's end-of-stream path call this, so a second call must do
    // nothing.
    if (channel < 0) return;
    juce::LinuxEventLoop::unregisterFdCallback(channel);
    ::close(channel);
    channel = -1;
}

void WebViewProcess::send(webview::Kind kind, const std::string& text) {
    if (channel < 0) return;
    // format returns an empty line for text holding a newline, CR or NUL, or text that is too
    // long, so the loop below runs zero times and nothing is sent.
    const std::string line = webview::format(kind, text);
    std::size_t done = 0;
    while (done < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which would otherwise
        // end the host.
        const ssize_t n = ::send(channel, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // ended, or full: never wait on the message thread
        done += static_cast<std::size_t>(n);
    }
}

void WebViewProcess::readable() {
    // Callbacks may destroy this: each works on copies, and stops once it is gone.
    const auto alive = self;
    // The copy keeps the std::function objects alive even if a callback destroys this and the
    // member with it.
    const Callbacks call = callbacks;
    char buffer[4096];
    for (;;) {
        // Loops until EAGAIN, so each wake-up drains everything buffered.
        const ssize_t n = ::read(channel, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // The program ended (or its end of the socket broke).
            close();
            // Reaped at once and the pid cleared, so the destructor's reap has nothing left to do.
            helper::reap(child);
            child = -1;
            if (call.ended) call.ended();
            return;
        }
        // Messages are collected first and dispatched after feed returns, so a callback that
        // destroys this never runs inside the reader's own feed.
        std::vector<webview::Message> messages;
        reader.feed(buffer, static_cast<std::size_t>(n), [&](std::string_view line) {
            if (auto message = webview::parse(line)) messages.push_back(std::move(*message));
        });
        for (const auto& message : messages) {
            switch (message.kind) {
            case webview::Kind::Window:
                // parse already refused window messages without a valid id, so this optional
                // always holds a value.
                if (call.window) call.window(*webview::windowId(message.text));
                break;
            case webview::Kind::Covered:
            case webview::Kind::Uncovered:
                if (call.covered) call.covered(message.kind == webview::Kind::Covered);
                break;
            case webview::Kind::Outside:
                if (call.outside) call.outside(message.text);
                break;
            case webview::Kind::Problem:
                if (call.problem) call.problem(message.text);
                break;
            default:
                break; // the editor's own words coming back: ignored
            }
            // Checked after each message: if a callback destroyed the object, neither the
            // remaining messages nor the read loop may touch its members.
            if (*alive == nullptr) return;
        }
    }
}

} // namespace quillorn::plugin

#include "reader_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <poll.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/socket.h>
#include <unistd.h>

namespace quillorn::reader {
namespace {

// The program ends once it has had no request and no reader for this long.
constexpr int kIdleMs = 60000;

struct Received {
    Request request;
    int fds[2] = {-1, -1};
};

// One request: 1 when one came, 0 at the end of the socket, -1 on a malformed one
// (its descriptors closed).
int receive(int control, Received& into) {
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec part{&into.request, sizeof into.request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    ssize_t n;
    do {
        n = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    int count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t fds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < fds; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (count < 2)
                into.fds[count] = fd;
            else
                ::close(fd);
            ++count;
        }
    }
    if (n == sizeof into.request && count == 2 && into.request.magic == kRequestMagic && (message.msg_flags & MSG_CTRUNC) == 0)
        return 1;
    for (int& fd : into.fds)
        if (fd >= 0) ::close(std::exchange(fd, -1));
    return -1;
}

void reply(int control, const Reply& answer, int pidfd) {
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    iovec part{const_cast<Reply*>(&answer), sizeof answer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (pidfd >= 0) {
        message.msg_control = space;
        message.msg_controllen = sizeof space;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pidfd, sizeof pidfd);
    }
    while (::sendmsg(control, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Readers still running, by pidfd.
void forgetEnded(std::vector<int>& readers) {
    for (auto it = readers.begin(); it != readers.end();) {
        pollfd ended{*it, POLLIN, 0};
        if (::poll(&ended, 1, 0) > 0) {
            ::close(*it);
            it = readers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

int serve(int control, ReadOne readOne) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ignore.sa_flags = SA_NOCLDWAIT;
    ::sigaction(SIGCHLD, &ignore, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // an asking side gone shows as an error, not a signal

    std::vector<int> readers;
    auto lastRequest = std::chrono::steady_clock::now();
    for (;;) {
        forgetEnded(readers);
        pollfd incoming{control, POLLIN, 0};
        const int ready = ::poll(&incoming, 1, readers.empty() ? kIdleMs : 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (readers.empty() && std::chrono::steady_clock::now() - lastRequest >= std::chrono::milliseconds(kIdleMs))
                return 0;
            continue;
        }
        Received received;
        const int got = ready < 0 ? 0 : receive(control, received);
        if (got == 0) {
            // The asking side is gone: so are its readers.
            for (const int reader : readers) ::pidfd_send_signal(reader, SIGKILL, nullptr, 0);
            return 0;
        }
        lastRequest = std::chrono::steady_clock::now();
        Reply answer;
        if (got < 0) {
            answer.error = EINVAL;
            reply(control, answer, -1);
            continue;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(control);
            readOne(received.request, received.fds[0], received.fds[1]);
        }
        ::close(received.fds[0]);
        ::close(received.fds[1]);
        // Readers are reaped by the kernel (SIGCHLD ignored), so the pid cannot have
        // been reused before this.
        const int pidfd = child > 0 ? ::pidfd_open(child, 0) : -1;
        if (child < 0 || pidfd < 0) {
            answer.error = errno != 0 ? errno : EAGAIN;
            if (child > 0) ::kill(child, SIGKILL);
            reply(control, answer, -1);
            continue;
        }
        answer.pid = child;
        reply(control, answer, pidfd);
        readers.push_back(pidfd);
    }
}

} // namespace quillorn::reader

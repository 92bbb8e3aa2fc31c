#include "reader_server.h"

#include "descriptor_messages.h"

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

// One request with its two descriptors: 1 when one came, 0 at the end of the
// socket, -1 on a malformed one (its descriptors closed).
int receive(int socket, Received& into) {
    bool whole = false;
    const ssize_t n = receiveWith(socket, &into.request, sizeof into.request, into.fds, 2, whole);
    if (n <= 0) return 0;
    if (whole && into.request.magic == kRequestMagic) return 1;
    for (int& fd : into.fds)
        if (fd >= 0) ::close(std::exchange(fd, -1));
    return -1;
}

bool ended(int pidfd) {
    pollfd gone{pidfd, POLLIN, 0};
    return ::poll(&gone, 1, 0) > 0;
}

// Readers still running, by pidfd.
void forgetEnded(std::vector<int>& readers) {
    for (auto it = readers.begin(); it != readers.end();) {
        if (ended(*it)) {
            ::close(*it);
            it = readers.erase(it);
        } else {
            ++it;
        }
    }
}

// A fork made ahead of the next request, which has done its part of the work
// already (the page faults of a fresh process, its first decoding), so that a
// reader is under way as soon as it is asked for. It waits for the request on a
// socket of its own.
struct Spare {
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;

    bool ready() const { return pidfd >= 0 && !ended(pidfd); }
    void end() {
        if (pidfd >= 0) ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        for (int* fd : {&pidfd, &socket})
            if (*fd >= 0) ::close(std::exchange(*fd, -1));
        pid = -1;
    }
};

// Forks a reader: with `request` set, one that reads it at once; without, a spare.
// The fork keeps nothing of the program's but what it is given.
pid_t forkReader(int control, const std::vector<int>& readers, ReadOne readOne, Prepare prepare, const Received* request,
                 int& pidfd, int& spareSocket) {
    int ends[2] = {-1, -1};
    if (request == nullptr && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(control);
        for (const int reader : readers) ::close(reader);
        if (request != nullptr) readOne(request->request, request->fds[0], request->fds[1]);
        ::close(ends[0]);
        if (prepare != nullptr) prepare();
        Received asked;
        if (receive(ends[1], asked) != 1) _exit(0); // the program ended, or said nonsense
        ::close(ends[1]);
        readOne(asked.request, asked.fds[0], asked.fds[1]);
    }
    if (ends[1] >= 0) ::close(ends[1]);
    // Readers are reaped by the kernel (SIGCHLD ignored), so the pid cannot have
    // been reused before this.
    pidfd = child > 0 ? ::pidfd_open(child, 0) : -1;
    if (child < 0 || pidfd < 0) {
        if (child > 0) ::kill(child, SIGKILL);
        if (ends[0] >= 0) ::close(ends[0]);
        return -1;
    }
    spareSocket = ends[0];
    return child;
}

} // namespace

int serve(int control, ReadOne readOne, Prepare prepare) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ignore.sa_flags = SA_NOCLDWAIT;
    ::sigaction(SIGCHLD, &ignore, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // an asking side gone shows as an error, not a signal

    std::vector<int> readers;
    Spare spare;
    const auto makeSpare = [&] {
        spare.end();
        spare.pid = forkReader(control, readers, readOne, prepare, nullptr, spare.pidfd, spare.socket);
    };
    makeSpare();
    auto lastRequest = std::chrono::steady_clock::now();
    for (;;) {
        forgetEnded(readers);
        pollfd incoming{control, POLLIN, 0};
        const int ready = ::poll(&incoming, 1, readers.empty() ? kIdleMs : 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (readers.empty() && std::chrono::steady_clock::now() - lastRequest >= std::chrono::milliseconds(kIdleMs)) {
                spare.end();
                return 0;
            }
            continue;
        }
        Received received;
        const int got = ready < 0 ? 0 : receive(control, received);
        if (got == 0) {
            // The asking side is gone: so are its readers.
            for (const int reader : readers) ::pidfd_send_signal(reader, SIGKILL, nullptr, 0);
            spare.end();
            return 0;
        }
        lastRequest = std::chrono::steady_clock::now();
        Reply answer;
        if (got < 0) {
            answer.error = EINVAL;
            sendWith(control, &answer, sizeof answer, nullptr, 0);
            continue;
        }
        // The spare reads it; without one (it died, or could not be made), a fork of
        // its own.
        pid_t child = -1;
        int pidfd = -1;
        if (spare.ready() && sendWith(spare.socket, &received.request, sizeof received.request, received.fds, 2)) {
            child = std::exchange(spare.pid, -1);
            pidfd = std::exchange(spare.pidfd, -1);
            ::close(std::exchange(spare.socket, -1));
        } else {
            int unused = -1;
            child = forkReader(control, readers, readOne, nullptr, &received, pidfd, unused);
        }
        const int error = errno;
        ::close(received.fds[0]);
        ::close(received.fds[1]);
        if (child < 0) {
            answer.error = error != 0 ? error : EAGAIN;
            sendWith(control, &answer, sizeof answer, nullptr, 0);
        } else {
            answer.pid = child;
            sendWith(control, &answer, sizeof answer, &pidfd, 1);
            readers.push_back(pidfd);
        }
        makeSpare(); // while the asking side reads
    }
}

} // namespace quillorn::reader

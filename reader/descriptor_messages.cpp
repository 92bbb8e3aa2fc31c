/*
 * Wraps sendmsg and recvmsg so that one message of bytes can carry descriptors as SCM_RIGHTS
 * ancillary data. sendWith attaches the descriptors in a single control message and treats
 * anything short of the full size as failure. receiveWith takes whatever descriptors arrive, keeps
 * as many as the caller asked for, closes the rest and reports whether the message came exactly as
 * expected.
 */
#include "descriptor_messages.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace quillorn::reader {

bool sendWith(int socket, const void* data, std::size_t size, const int* fds, int count) {
    // Sized for two descriptors, the most that count may be.
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (count > 0) {
        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(int);
        message.msg_control = space;
        message.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(bytes);
        std::memcpy(CMSG_DATA(c), fds, bytes);
    }
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        // A short count is turned into EPROTO so that a false return always comes with errno set.
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n >= 0) errno = EPROTO;
        return false;
    }
}

ssize_t receiveWith(int socket, void* data, std::size_t size, int* fds, int most, bool& whole) {
    for (int i = 0; i < most; ++i) fds[i] = -1;
    whole = false;
    // Room for four, more than a caller may ask for, so that extra descriptors arrive and are
    // closed here.
    alignas(cmsghdr) char space[CMSG_SPACE(4 * sizeof(int))] = {};
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    ssize_t n;
    do {
        // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives.
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    int count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t carried = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < carried; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            // Descriptors beyond most are closed at once so none are left open; count still counts
            // them, which makes whole false.
            if (count < most)
                fds[count] = fd;
            else
                ::close(fd);
            ++count;
        }
    }
    // Example: with most 1, size bytes and one descriptor received and no truncation flag, whole
    // is true; a second descriptor makes count 2 and whole false.
    whole = n == static_cast<ssize_t>(size) && count == most &&
            (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) == 0;
    return n;
}

} // namespace quillorn::reader

// Messages of a socket (SOCK_SEQPACKET) that carry descriptors, as the sample
// reader program and the side that asks it exchange them.
#pragma once

#include <cstddef>

#include <sys/types.h>

namespace quillorn::reader {

// Sends `size` bytes with `count` (0 to 2) descriptors; false unless all went.
bool sendWith(int socket, const void* data, std::size_t size, const int* fds, int count);

// Receives one message into `data` (at most `size` bytes) and up to `most` (at
// most 2) of the descriptors it carries into `fds` (close-on-exec; -1 where none
// came; any beyond are closed). The bytes received: 0 at the socket's end, -1 on an
// error. `whole`: exactly `size` bytes and `most` descriptors came, nothing cut.
ssize_t receiveWith(int socket, void* data, std::size_t size, int* fds, int most, bool& whole);

} // namespace quillorn::reader

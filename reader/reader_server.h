// The serving side of the sample reader program (reader_protocol.h), which the
// program and the tests' stand-ins for it share: requests taken from the control
// socket, one fork for each, its pidfd sent back, the forks killed when the
// asking side goes.
#pragma once

#include "reader_protocol.h"

namespace quillorn::reader {

// What a fork runs for one request, with its input and its pipe. Never returns.
using ReadOne = void (*)(const Request& request, int input, int output);
// What a fork made ahead of a request does first (none: nothing).
using Prepare = void (*)();

// Serves the requests of `control` until the asking side is gone (then its readers
// are killed) or nothing has been asked for a minute and no reader runs. One fork
// is always made ahead of the next request and has run `prepare`, so that a reader
// starts at once. Forks are reaped by the kernel (SIGCHLD is ignored here).
// Returns the exit status.
int serve(int control, ReadOne readOne, Prepare prepare = nullptr);

} // namespace quillorn::reader

// The bounds a sample reader puts on itself before it reads a byte of its input:
// the kernel's resource limits and a system call filter. Part of the reader
// program only.
#pragma once

#include <cstdint>
#include <string>

namespace quillorn::reader {

// Memory: the reader may map `memoryBytes` of data beyond what it holds now (its
// libraries' data and its heap as forked, or as noteMemoryInUse found them), and
// its address space may grow by as much; CPU: `cpuSeconds` of time, after which
// SIGXCPU comes (and SIGKILL a second later); no core dumps, no files written.
// False with the reason when the kernel refused one.
bool limitResources(int64_t memoryBytes, int cpuSeconds, std::string& why);

// Takes what the process holds now as the base of limitResources (a reader made
// ahead of its request, which then limits itself at once).
void noteMemoryInUse();

// From here on the process may read, write and map memory, and little else: no
// file or socket can be opened, nothing executed, no process made, no memory
// shared or made executable. Opening a file fails (EACCES), any other refused call
// with EPERM. False with the reason when the kernel has no such filter (the
// resource limits still hold then).
bool forbidOpening(std::string& why);

// Whether some allocation failed since the process started (the memory limit bit):
// every allocation of the program and its libraries is watched, since a library
// that meets a failure may carry on with less and yield an incomplete sample.
bool allocationFailed();

} // namespace quillorn::reader

// The program's helper programs (the editor's web view, the sample reader) are
// started one way: exec'd by posix_spawn (no copy of the host is made), with one
// end of a socket pair as descriptor 3 and no other descriptor of the host but the
// standard three, default signal handling and no blocked signals. And ended one
// way: each ends when its socket closes, and is reaped, killed if it has not ended
// within kEndWaitMs.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace quillorn::helper {

// The descriptor a helper finds its socket on.
inline constexpr int kChannelFd = 3;
// How long reap waits for a helper to end before killing it.
inline constexpr int kEndWaitMs = 1000;

// Starts `program` with `arguments` (after its name) and `channel` as descriptor 3
// (the caller closes its own copy). 0 with the pid, or the errno of the failure.
int start(const std::string& program, const std::vector<std::string>& arguments, int channel, pid_t& pid);

// Waits up to kEndWaitMs for `pid` to end, checking every 2 ms, then kills it;
// reaps it either way (a host that reaps every child it has may have done so).
void reap(pid_t pid);

} // namespace quillorn::helper

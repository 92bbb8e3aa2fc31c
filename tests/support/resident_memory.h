// The memory a test's own process holds, to show that something outside it (a
// sample reader) did not grow it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace quillorn::test {

// Kilobytes this process has resident (VmRSS).
inline int64_t residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

} // namespace quillorn::test

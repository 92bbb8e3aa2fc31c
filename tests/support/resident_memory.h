// The test process's resident memory, for tests that a hostile file costs little
// (the peak is lowered to what the process holds now before the file is read, and
// read back after), and that something outside the process (a sample reader) did
// not grow it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace quillorn::test {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline int64_t statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    return -1;
}

// Kilobytes this process has resident.
inline int64_t residentKb() { return statusKb("VmRSS:"); }

// Lowers the peak to what the process holds now (Linux 4.0 on); false where the
// kernel cannot.
inline bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// KiB the peak rose above what the process held when it was last lowered.
class PeakRise {
public:
    PeakRise() : measured_(resetPeak()), before_(statusKb("VmRSS:")) {}
    bool measured() const { return measured_; }
    int64_t kb() const { return statusKb("VmHWM:") - before_; }

private:
    bool measured_;
    int64_t before_;
};

} // namespace quillorn::test

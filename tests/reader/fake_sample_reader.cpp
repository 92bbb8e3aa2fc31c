// A stand-in for the sample reader program: it serves as the program does (the
// same serving code), but its readers answer what QUILLORN_FAKE_READER (read at
// start) asks for, so that the tests can see how the asking side takes readers
// that have been turned or break:
//   garbage   bytes of no message, then the end
//   short     a head of 1000 stereo frames, half of their bytes, then the end
//   huge      a head announcing more frames than were asked for
//   wild      4 mono frames that are NaN, infinity, too loud and fine, then Done
//   crash     dies of SIGSEGV before saying anything
//   mute      never answers a request at all (a program whose start takes for ever)
//   escape    bounds itself as a reader does, then tries what a turned reader
//             would: its head's sourceChannels is 1 plus a bit for each attempt
//             that worked (opening a file, making a socket, forking, mapping shared
//             or executable memory, writing a file)
#include "reader_limits.h"
#include "reader_protocol.h"
#include "reader_server.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace quillorn::reader;

std::string mode;

void say(int output, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(output, bytes, size);
        if (n <= 0) _exit(1);
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

int escapes() {
    int worked = 0;
    if (const int fd = ::open("/etc/passwd", O_RDONLY); fd >= 0) worked |= 1;
    if (const int fd = ::socket(AF_INET, SOCK_STREAM, 0); fd >= 0) worked |= 2;
    if (const pid_t child = ::fork(); child >= 0) {
        if (child == 0) _exit(0);
        worked |= 4;
    }
    if (::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) worked |= 8;
    if (::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) worked |= 16;
    if (const int fd = ::open("/tmp/quillorn-fake-reader-escape", O_WRONLY | O_CREAT, 0600); fd >= 0) worked |= 32;
    return worked;
}

void readOne(const Request& request, int, int output) {
    Head head;
    if (mode == "garbage") {
        const std::string junk(4096, '\x5A');
        say(output, junk.data(), junk.size());
    } else if (mode == "short") {
        head.outcome = Outcome::Decoded;
        head.channels = head.sourceChannels = 2;
        head.sampleRate = 48000;
        head.frames = 1000;
        say(output, &head, sizeof head);
        const std::string half(1000 * sizeof(float), '\0');
        say(output, half.data(), half.size());
    } else if (mode == "huge") {
        head.outcome = Outcome::Decoded;
        head.channels = head.sourceChannels = 1;
        head.sampleRate = 48000;
        head.frames = request.maxFrames + 1;
        say(output, &head, sizeof head);
    } else if (mode == "wild") {
        head.outcome = Outcome::Decoded;
        head.channels = head.sourceChannels = 1;
        head.sampleRate = 48000;
        head.frames = 4;
        say(output, &head, sizeof head);
        const float frames[4] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1e30f,
                                 0.5f};
        say(output, frames, sizeof frames);
        const uint32_t done = kDoneMagic;
        say(output, &done, sizeof done);
    } else if (mode == "refused-control" || mode == "refused-long") {
        // A refusal's text is shown to the user: neither escapes nor a novel.
        const std::string text = mode == "refused-long" ? std::string(kMaxRefusalBytes + 1, 'x') : "its \x1b[2J claims";
        head.outcome = Outcome::Refused;
        head.refusalBytes = static_cast<int32_t>(text.size());
        say(output, &head, sizeof head);
        say(output, text.data(), text.size());
    } else if (mode == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    } else if (mode == "escape") {
        std::string why;
        if (!limitResources(request.memoryBytes, request.cpuSeconds, why) || !forbidOpening(why)) _exit(1);
        head.outcome = Outcome::Decoded;
        head.channels = head.sampleRate = 1;
        head.frames = 1;
        head.sourceChannels = 1 + escapes();
        say(output, &head, sizeof head);
    }
    _exit(0);
}

} // namespace

int main() {
    if (const char* asked = std::getenv("QUILLORN_FAKE_READER")) mode = asked;
    while (mode == "mute") ::pause();
    return serve(kControlFd, readOne);
}

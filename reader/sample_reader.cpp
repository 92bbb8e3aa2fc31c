#include "sample_reader.h"

#include "descriptor_messages.h"
#include "helper_program.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillorn::reader {
namespace {

// How often a wait for a reader looks at the stop flag.
constexpr int kStopCheckMs = 10;
// How long the program may take to answer a request: it forks and replies at once,
// but its start (a hundred libraries loaded) can take seconds on a busy machine.
constexpr int kReplyWaitMs = 30000;
// How long a killed reader is waited for before its room is given back.
constexpr int kKilledWaitMs = 200;
// The pipe a reader answers into (the kernel may give less).
constexpr int kPipeBytes = 1 << 20;
// Frames taken at a time (4 MiB).
constexpr int64_t kPieceFrames = int64_t{1} << 20;

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

std::mutex logLock;
std::function<void(const std::string&)> problemLog;

void tell(const std::string& problem) {
    std::function<void(const std::string&)> log;
    {
        const std::lock_guard held(logLock);
        log = problemLog;
    }
    if (log) log("sample reader: " + problem);
}

// kProgramName beside the binary holding this code.
std::string besideThisBinary() {
    Dl_info info{};
    std::string binary;
    if (::dladdr(reinterpret_cast<const void*>(&besideThisBinary), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/')
        binary = info.dli_fname;
    if (binary.empty()) { // the main program names itself as it was started
        char path[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) return {};
        binary.assign(path, static_cast<std::size_t>(n));
    }
    char resolved[PATH_MAX];
    if (::realpath(binary.c_str(), resolved) != nullptr) binary = resolved;
    const auto slash = binary.rfind('/');
    return slash == std::string::npos ? std::string() : binary.substr(0, slash + 1) + kProgramName;
}

// The program, started when first asked and again when it has ended. Requests are
// answered one at a time, each at once (the program forks and replies).
class Server {
public:
    void setProgram(const std::string& path) {
        const Turn held(*this, nullptr, std::chrono::steady_clock::time_point::max());
        chosen = path;
        stop();
    }

    std::string program() {
        const Turn held(*this, nullptr, std::chrono::steady_clock::time_point::max());
        return programLocked();
    }

    // A reader for `request` reading `input` and answering into `output`: its pid
    // and pidfd, or false with the reason (empty when `stop` was raised or the
    // deadline passed meanwhile: the caller's own end, not the program's).
    bool ask(const Request& request, int input, int output, pid_t& pid, int& pidfd, std::string& why,
             const std::atomic<bool>* stopFlag, std::chrono::steady_clock::time_point deadline) {
        const Turn held(*this, stopFlag, deadline);
        if (!held.taken) return false;
        // Once more when the program turns out to have ended since the last request.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (control < 0 && !start(why)) return false;
            if (!send(request, input, output)) {
                why = std::string("the reader program did not take the request: ") + std::strerror(errno);
                stop();
                continue;
            }
            Reply reply;
            const int got = receive(reply, pidfd, stopFlag, deadline);
            if (got == 0) {
                why = "the reader program ended";
                stop();
                continue;
            }
            if (got < 0) {
                // An answer that may still come would be taken for the next one's.
                why = over(stopFlag, deadline) ? "" : "the reader program gave a malformed answer or none";
                end();
                return false;
            }
            if (reply.error != 0) {
                why = std::string("the reader program could not start a reader: ") + std::strerror(reply.error);
                return false;
            }
            pid = reply.pid;
            return true;
        }
        return false;
    }

private:
    std::string programLocked() {
        if (!chosen.empty()) return chosen;
        if (beside.empty()) beside = besideThisBinary();
        return beside;
    }

    bool start(std::string& why) {
        const std::string path = programLocked();
        if (path.empty() || ::access(path.c_str(), X_OK) != 0) {
            why = "the reader program is missing: " + path;
            return false;
        }
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            why = std::string("no socket for the reader program: ") + std::strerror(errno);
            return false;
        }
        // Started as the editor's web view program is.
        pid_t child = -1;
        const int spawned = helper::start(path, {"--serve"}, ends[1], child);
        ::close(ends[1]);
        if (spawned != 0) {
            why = "the reader program could not be started: " + std::string(std::strerror(spawned));
            ::close(ends[0]);
            return false;
        }
        control = ends[0];
        serverPid = child;
        return true;
    }

    static bool over(const std::atomic<bool>* stopFlag, std::chrono::steady_clock::time_point deadline) {
        return (stopFlag != nullptr && stopFlag->load()) || std::chrono::steady_clock::now() >= deadline;
    }

    // Ends the program (it ends when its socket closes) and reaps it.
    void stop() {
        closeQuietly(control);
        helper::reap(std::exchange(serverPid, -1));
    }

    // Ends a program that may be busy (starting): killed, not waited for.
    void end() {
        closeQuietly(control);
        if (serverPid > 0) ::kill(serverPid, SIGKILL);
        helper::reap(std::exchange(serverPid, -1));
    }

    bool send(const Request& request, int input, int output) {
        const int fds[2] = {input, output};
        return sendWith(control, &request, sizeof request, fds, 2);
    }

    // 1 with the reply (and a pidfd when it carries one), 0 when the program ended,
    // -1 when it answered something else or nothing in time.
    int receive(Reply& reply, int& pidfd, const std::atomic<bool>* stopFlag,
                std::chrono::steady_clock::time_point deadline) {
        pidfd = -1;
        pollfd answer{control, POLLIN, 0};
        for (int waited = 0;; waited += kStopCheckMs) {
            if (waited >= kReplyWaitMs || over(stopFlag, deadline)) return -1;
            const int ready = ::poll(&answer, 1, kStopCheckMs);
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return -1;
        }
        bool whole = false;
        const ssize_t n = receiveWith(control, &reply, sizeof reply, &pidfd, 1, whole);
        if (n <= 0) return 0;
        // A refusal comes without a pidfd.
        const bool refused = n == static_cast<ssize_t>(sizeof reply) && pidfd < 0 && reply.error != 0;
        const bool fine = reply.magic == kReplyMagic && (refused || (whole && reply.error == 0 && reply.pid > 0));
        if (!fine || refused) closeQuietly(pidfd);
        return fine ? 1 : -1;
    }

    // One caller at a time talks to the program, and a caller waiting for its turn
    // still sees its stop and deadline. (A flag under a plain mutex rather than a
    // timed mutex, whose timed waits ThreadSanitizer cannot follow.)
    struct Turn {
        Turn(Server& server, const std::atomic<bool>* stopFlag, std::chrono::steady_clock::time_point deadline)
            : server_(server) {
            std::unique_lock guard(server_.turnLock);
            while (server_.busy) {
                if (over(stopFlag, deadline)) return;
                server_.turnFreed.wait_for(guard, std::chrono::milliseconds(kStopCheckMs));
            }
            server_.busy = taken = true;
        }
        ~Turn() {
            if (!taken) return;
            {
                const std::lock_guard guard(server_.turnLock);
                server_.busy = false;
            }
            server_.turnFreed.notify_one();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool taken = false;

    private:
        Server& server_;
    };

    std::mutex turnLock;
    std::condition_variable turnFreed;
    bool busy = false;
    std::string chosen, beside;
    int control = -1;
    pid_t serverPid = -1;
};

// Never destroyed: readings may run while the process ends. The program ends with
// its socket when the process does (or after a minute idle, when a plug-in was
// unloaded).
Server& server() {
    static auto* the = new Server;
    return *the;
}

// The readings in progress, by the pids of their readers.
std::mutex runningLock;
std::vector<pid_t> running;

// The readers' memory of the whole process.
struct Rooms {
    std::mutex lock;
    std::condition_variable freed;
    int64_t used = 0;
};

Rooms& rooms() {
    static auto* the = new Rooms;
    return *the;
}

} // namespace

void setProgram(const std::string& path) {
    server().setProgram(path);
}

std::string program() {
    return server().program();
}

void setProblemLog(std::function<void(const std::string&)> log) {
    const std::lock_guard held(logLock);
    problemLog = std::move(log);
}

// ---- Room -----------------------------------------------------------------------------

std::optional<Room> Room::take(int64_t bytes, const std::atomic<bool>* stop) {
    bytes = std::clamp<int64_t>(bytes, 0, kProcessMemoryBytes);
    auto& r = rooms();
    std::unique_lock held(r.lock);
    while (r.used + bytes > kProcessMemoryBytes) {
        if (stop != nullptr && stop->load()) return std::nullopt;
        r.freed.wait_for(held, std::chrono::milliseconds(kStopCheckMs));
    }
    if (stop != nullptr && stop->load()) return std::nullopt;
    r.used += bytes;
    return Room(bytes);
}

Room::~Room() {
    if (bytes_ == 0) return;
    auto& r = rooms();
    {
        const std::lock_guard held(r.lock);
        r.used -= bytes_;
    }
    r.freed.notify_all();
}

Room::Room(Room&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}

Room& Room::operator=(Room&& other) noexcept {
    if (this != &other) {
        Room gone(std::move(*this));
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

// ---- Reading --------------------------------------------------------------------------

std::unique_ptr<Reading> Reading::start(Room room, int input, const Options& options, Outcome& failure) {
    failure = Outcome::Failed;
    int ends[2];
    if (input < 0 || ::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    int ours = ends[0], theirs = ends[1];
    (void)::fcntl(theirs, F_SETPIPE_SZ, kPipeBytes); // fewer, larger reads; the default will do
    ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
    Request request;
    request.wantEnds = options.wantEnds ? 1 : 0;
    request.maxFrames = std::max<int64_t>(options.maxFrames, 0);
    request.memoryBytes = std::max<int64_t>(options.limits.memoryBytes, 0);
    request.cpuSeconds = std::max(options.limits.cpuSeconds, 1);
    pid_t pid = -1;
    int pidfd = -1;
    std::string why;
    const bool started = server().ask(request, input, theirs, pid, pidfd, why, options.stop, options.deadline);
    closeQuietly(theirs); // the reader holds the only write end: its end is the pipe's
    if (!started) {
        if (why.empty())
            failure = options.stop != nullptr && options.stop->load() ? Outcome::Stopped : Outcome::TooSlow;
        else
            tell(why);
        ::close(ours);
        return nullptr;
    }
    return std::unique_ptr<Reading>(new Reading(std::move(room), ours, pidfd, pid, options));
}

Reading::Reading(Room room, int pipe, int pidfd, pid_t pid, const Options& options)
    : room_(std::move(room)), pipe_(pipe), pidfd_(pidfd), pid_(pid), options_(options) {
    const std::lock_guard held(runningLock);
    running.push_back(pid_);
}

Reading::~Reading() {
    kill();
    closeQuietly(pipe_);
    closeQuietly(pidfd_);
    const std::lock_guard held(runningLock);
    running.erase(std::find(running.begin(), running.end(), pid_));
}

std::vector<pid_t> runningReaders() {
    const std::lock_guard held(runningLock);
    return running;
}

void Reading::kill() {
    if (pidfd_ < 0 || done_) return; // a reader that said all ends by itself
    if (::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0) != 0) return; // ended already
    // Its room is given back once it is gone (its parent reaps it within a moment;
    // one stuck where even SIGKILL waits, on a hung network file system, is not
    // waited for), unless everything is stopping: then nobody needs the room.
    if (options_.stop != nullptr && options_.stop->load()) return;
    pollfd gone{pidfd_, POLLIN, 0};
    while (::poll(&gone, 1, kKilledWaitMs) < 0 && errno == EINTR) {
    }
}

Outcome Reading::end(Outcome outcome) {
    over_ = true;
    kill();
    return outcome;
}

Outcome Reading::take(void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        if (options_.stop != nullptr && options_.stop->load()) return end(Outcome::Stopped);
        const ssize_t n = ::read(pipe_, bytes, std::min<std::size_t>(size, SSIZE_MAX));
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return end(Outcome::Failed); // the reader ended before saying all
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return end(Outcome::Failed);
        const auto now = std::chrono::steady_clock::now();
        if (now >= options_.deadline) return end(Outcome::TooSlow);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options_.deadline - now).count() + 1;
        pollfd readable{pipe_, POLLIN, 0};
        (void)::poll(&readable, 1, static_cast<int>(std::min<int64_t>(left, kStopCheckMs)));
    }
    return Outcome::Decoded;
}

Outcome Reading::ends(Ends& out) {
    if (over_ || !options_.wantEnds) return end(Outcome::Failed);
    EndsHead head;
    if (const Outcome got = take(&head, sizeof head); got != Outcome::Decoded) return got;
    const auto most = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(head.size, 0), kEndPiece));
    if (head.magic != kEndsMagic || head.size < 0 || head.firstBytes > most || head.lastBytes > most)
        return end(Outcome::Failed);
    out.size = head.size;
    out.first.assign(head.firstBytes, '\0');
    out.last.assign(head.lastBytes, '\0');
    if (const Outcome got = take(out.first.data(), out.first.size()); got != Outcome::Decoded) return got;
    return take(out.last.data(), out.last.size());
}

Outcome Reading::format(Format& out) {
    if (over_) return end(Outcome::Failed);
    Head head;
    if (const Outcome got = take(&head, sizeof head); got != Outcome::Decoded) return got;
    if (head.magic != kHeadMagic) return end(Outcome::Failed);
    switch (head.outcome) {
    case Outcome::Decoded: break;
    case Outcome::CannotRead:
    case Outcome::NotAudio:
    case Outcome::NoFrames:
    case Outcome::TooMuchMemory:
    case Outcome::TooSlow: return end(head.outcome);
    case Outcome::Refused: return refused(head.refusalBytes);
    default: return end(Outcome::Failed);
    }
    if ((head.channels != 1 && head.channels != 2) || head.sourceChannels < head.channels || head.sampleRate <= 0 ||
        head.frames < 1 || head.frames > options_.maxFrames)
        return end(Outcome::Failed);
    format_ = Format{head.channels, head.sourceChannels, head.sampleRate, head.frames};
    out = format_;
    return Outcome::Decoded;
}

// The text of a Refused head, shown to the user as the sample's error: a line of
// printable ASCII, as the decoder words its refusals.
Outcome Reading::refused(int32_t bytes) {
    if (bytes < 1 || bytes > kMaxRefusalBytes) return end(Outcome::Failed);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    if (const Outcome got = take(text.data(), text.size()); got != Outcome::Decoded) return got;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) return end(Outcome::Failed);
    refusal_ = std::move(text);
    return end(Outcome::Refused);
}

Outcome Reading::frames(float* const* channels) {
    if (over_ || format_.frames <= 0) return end(Outcome::Failed);
    // A piece at a time, so that a stop is seen between pieces: the memory of each
    // mapped in one call (a fault for each page costs more than the copy), then
    // filled and its values checked.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (int c = 0; c < format_.channels; ++c) {
        for (int64_t first = 0; first < format_.frames; first += kPieceFrames) {
            float* into = channels[c] + first;
            const auto count = static_cast<std::size_t>(std::min<int64_t>(kPieceFrames, format_.frames - first));
            const auto begin = (reinterpret_cast<uintptr_t>(into) + page - 1) & ~(page - 1);
            const auto last = reinterpret_cast<uintptr_t>(into + count) & ~(page - 1);
            if (last > begin) (void)::madvise(reinterpret_cast<void*>(begin), last - begin, MADV_POPULATE_WRITE);
            if (const Outcome got = take(into, count * sizeof(float)); got != Outcome::Decoded) return got;
            decoder::limitSamples(into, count);
        }
    }
    uint32_t done = 0;
    if (const Outcome got = take(&done, sizeof done); got != Outcome::Decoded) return got;
    if (done != kDoneMagic) return end(Outcome::Failed);
    over_ = done_ = true;
    return Outcome::Decoded;
}

// ---- Memory files ----------------------------------------------------------------------

int memoryFile(decoder::ByteSource& source, const std::atomic<bool>* stop) {
    if (!source.seek(0)) return -1;
    int fd = ::memfd_create("quillorn-sample", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        if (stop != nullptr && stop->load()) {
            ::close(fd);
            return -1;
        }
        const int64_t got = source.read(chunk.data(), static_cast<int64_t>(chunk.size()));
        if (got < 0) {
            ::close(fd);
            return -1;
        }
        if (got == 0) break;
        for (int64_t done = 0; done < got;) {
            const ssize_t n = ::write(fd, chunk.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                return -1;
            }
            done += n;
        }
    }
    // What the reader is handed cannot change under it.
    (void)::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

} // namespace quillorn::reader

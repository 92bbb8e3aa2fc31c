#include "Samples.h"

#include "StoredPath.h"
#include "descriptor_source.h"
#include "regular_file.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <unistd.h>

#ifndef QUILLORN_SOUND_HOSTS
#error "QUILLORN_SOUND_HOSTS lists the sound service's origins (plugin/CMakeLists.txt reads them)"
#endif

namespace quillorn::plugin {

// Whether callbacks may still run: cleared by the loader's destructor. A posted
// result runs its callback holding `lock`, so a loader destroyed on another
// thread (a host may do that) waits for a callback in progress and no callback
// starts afterwards. Recursive, since a callback may itself run the message loop.
struct SampleLoaderLiveness {
    std::recursive_mutex lock;
    bool alive = true;
};

namespace {

// The downloads in progress, for cancelling: at their deadline (by this class's
// thread, since a blocked read cannot look at the clock itself) and all at once
// when the loader shuts down. A cancelled stream's read returns within about a
// second (curl's select time-out).
class Downloads : private juce::Thread {
public:
    Downloads() : juce::Thread("Quillorn sample downloads") { startThread(); }

    ~Downloads() override {
        cancelAll();
        signalThreadShouldExit();
        wake.signal();
        stopThread(2000);
    }

    // Watches `stream` until remove. False once cancelAll ran: the caller gives up.
    bool add(juce::WebInputStream& stream, double deadlineMs) {
        {
            const std::lock_guard held(lock);
            if (closed)
                return false;
            running.push_back({&stream, deadlineMs, false});
        }
        wake.signal();
        return true;
    }

    void remove(juce::WebInputStream& stream) {
        const std::lock_guard held(lock);
        running.erase(std::remove_if(running.begin(), running.end(), [&](const Entry& e) { return e.stream == &stream; }),
                      running.end());
    }

    void cancelAll() {
        const std::lock_guard held(lock);
        closed = true;
        for (auto& entry : running)
            cancel(entry);
    }

private:
    struct Entry {
        juce::WebInputStream* stream;
        double deadlineMs;
        bool cancelled;
    };

    static void cancel(Entry& entry) {
        if (!entry.cancelled)
            entry.stream->cancel();
        entry.cancelled = true;
    }

    void run() override {
        while (!threadShouldExit()) {
            int waitMs = -1;
            {
                const std::lock_guard held(lock);
                const double now = juce::Time::getMillisecondCounterHiRes();
                for (auto& entry : running) {
                    if (entry.cancelled)
                        continue;
                    if (now >= entry.deadlineMs) {
                        cancel(entry);
                        continue;
                    }
                    const int untilDue = static_cast<int>(std::min(entry.deadlineMs - now, 1.0e9)) + 1;
                    waitMs = waitMs < 0 ? untilDue : std::min(waitMs, untilDue);
                }
            }
            wake.wait(waitMs);
        }
    }

    std::mutex lock;
    std::vector<Entry> running;
    bool closed = false;
    juce::WaitableEvent wake;
};

} // namespace

struct SampleLoader::Shared {
    std::atomic<bool> stopping{false};
    std::atomic<bool> loopbackHttp{false};
    std::atomic<bool> downloadsAllowed{true};
    std::atomic<int> downloadDeadlineMs{kDownloadDeadlineMs};
    std::atomic<int64_t> downloadCap{kMaxDownloadBytes};
    std::atomic<int> decodeDeadlineMs{kDecodeDeadlineMs};
    std::atomic<int64_t> readerMemoryBytes{reader::kDecodeMemoryBytes};
    std::atomic<int> readerCpuSeconds{reader::kDecodeCpuSeconds};
    Downloads downloads;

    reader::Limits readerLimits() const { return {readerMemoryBytes.load(), readerCpuSeconds.load()}; }

    FileOpener fileOpener() {
        const std::lock_guard held(openerLock);
        return opener;
    }
    void setFileOpener(FileOpener given) {
        const std::lock_guard held(openerLock);
        opener = std::move(given);
    }

private:
    std::mutex openerLock;
    FileOpener opener;
};

namespace {

// Bytes per read of a download or a copy.
constexpr int kTransferChunkBytes = 16384;

juce::String fromUtf8(const std::string& text) {
    return juce::String::fromUTF8(text.c_str());
}

std::string toStd(const juce::String& text) {
    return text.toStdString();
}

// A text member of a JSON object, or the empty text.
std::string textOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A sound record's "id" as an integer: 0 when absent, not a number, or a fraction
// outside the integers.
long long soundIdOf(const nlohmann::json& info) {
    if (!info.is_object())
        return 0;
    const auto it = info.find("id");
    if (it == info.end() || !it->is_number())
        return 0;
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<long long>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<unsigned long long>();
        return value <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? static_cast<long long>(value)
                   : 0;
    }
    const double value = it->get<double>();
    constexpr double kLimit = 9.2e18; // inside the range of long long
    return std::isfinite(value) && std::fabs(value) < kLimit ? static_cast<long long>(value) : 0;
}

// A plain file name: one path element, not "." or "..".
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isRegular(const juce::File& file) {
    return file != juce::File() && files::whyNotRegular(toStd(file.getFullPathName())).empty();
}

} // namespace

// A walk is kept where it stopped: a later search for another name first looks
// among the files it passed, then walks on. So each search finds what a walk of
// its own would (the first regular file of the name in walk order, within the
// first kMaxRelinkEntries entries), and a folder is walked once for all of them.
//
// A walk that stopped part way holds a folder open for every level it is down
// (JUCE's directory iterator): only the first kOpenWalks of them are kept, so a
// patch naming hundreds of folders cannot use up the process's file descriptors.
// Any other is closed after its search and walked again from the start when
// searched again.
class SampleLoader::Searches {
public:
    explicit Searches(int64_t maxEntries = kMaxSearchEntries) : entriesLeft(maxEntries) {}

    void end() {
        ended = true;
        entriesLeft = 0;
    }
    bool hasEnded() const { return ended; }

    // The first regular file named exactly `name` below `folder`; nothing once
    // `stop` is raised.
    juce::File findBelow(const juce::File& folder, const juce::String& name, const std::atomic<bool>* stop) {
        const auto walk = walkOf(folder);
        const std::lock_guard held(walk->lock);
        if (const auto seen = walk->files.find(name); seen != walk->files.end())
            for (const auto& file : seen->second)
                if (isRegular(file))
                    return file;
        if (walk->ended)
            return {};
        if (!walk->next)
            walk->next.emplace(folder, true, "*", juce::File::findFilesAndDirectories,
                               juce::File::FollowSymlinks::noCycles);
        juce::File found;
        while (found == juce::File()) {
            if (stop != nullptr && stop->load())
                return {}; // everything ends: the walk stays where it is
            // Folders count, so a tree of folders alone ends too.
            if (*walk->next == juce::RangedDirectoryIterator() || ++walk->visited > kMaxRelinkEntries ||
                entriesLeft.fetch_sub(1) <= 0) { // the total spent, or the searches ended
                walk->ended = true;
                walk->next.reset();
                if (walk->kept)
                    --openWalks;
                return {};
            }
            const auto entry = **walk->next;
            ++*walk->next;
            if (entry.isDirectory())
                continue;
            const auto file = entry.getFile();
            const auto entryName = file.getFileName();
            walk->files[entryName].push_back(file);
            if (entryName == name && isRegular(file))
                found = file;
        }
        if (!walk->kept) {
            if (openWalks.fetch_add(1) < kOpenWalks) {
                walk->kept = true;
            } else {
                --openWalks;
                walk->next.reset();
                walk->files.clear();
                walk->visited = 0;
            }
        }
        return found;
    }

private:
    static constexpr int kOpenWalks = 8;

    struct Walk {
        std::mutex lock; // held by the search walking it (another waits, then looks among what it passed)
        std::optional<juce::RangedDirectoryIterator> next; // where it goes on, while open
        bool ended = false;
        bool kept = false; // open between searches
        int visited = 0;
        std::map<juce::String, std::vector<juce::File>> files; // passed so far, by name, in walk order
    };

    std::shared_ptr<Walk> walkOf(const juce::File& folder) {
        const std::lock_guard held(lock);
        auto& walk = walks[storedpath::bytesOf(folder)];
        if (walk == nullptr)
            walk = std::make_shared<Walk>();
        return walk;
    }

    std::mutex lock; // guards `walks`
    std::map<std::string, std::shared_ptr<Walk>> walks; // by the folder's path
    std::atomic<int64_t> entriesLeft;
    std::atomic<int> openWalks{0};
    std::atomic<bool> ended{false};
};

namespace {

// `folder` / name when that is a regular file, else the first one below `folder`.
juce::File lookIn(SampleLoader::Searches& searches, const juce::File& folder, const juce::String& name,
                  const std::atomic<bool>* stop) {
    if (!folder.isDirectory())
        return {};
    const auto direct = folder.getChildFile(name);
    if (isRegular(direct))
        return direct;
    return searches.findBelow(folder, name, stop);
}

// Peak magnitudes of min(frames, kMaxPeaks) equal segments, the largest over the
// channels; those not reached before `stop` was raised stay 0.
std::vector<float> peaksOf(const SampleAudio& audio, const std::atomic<bool>& stop) {
    const int64_t frames = audio.frames();
    const int64_t count = std::min<int64_t>(frames, SampleLoader::kMaxPeaks);
    std::vector<float> peaks(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
    for (int64_t i = 0; i < count && !stop; ++i) {
        const int64_t start = frames * i / count;
        int64_t end = frames * (i + 1) / count;
        if (end < start + 1)
            end = start + 1;
        float peak = 0.0f;
        for (int channel = 0; channel < audio.channels(); ++channel) {
            const auto range = juce::FloatVectorOperations::findMinAndMax(audio.channel(channel) + start,
                                                                          static_cast<int>(end - start));
            peak = std::max(peak, std::max(-range.getStart(), range.getEnd()));
        }
        peaks[static_cast<size_t>(i)] = peak;
    }
    return peaks;
}

// A JUCE stream as the decoder's source of bytes.
class StreamSource final : public decoder::ByteSource {
public:
    explicit StreamSource(juce::InputStream& in) : in_(in) {}
    int64_t read(uint8_t* into, int64_t size) override {
        return in_.read(into, static_cast<int>(std::min<int64_t>(size, 1 << 30)));
    }
    bool seek(int64_t position) override { return in_.setPosition(position); }
    int64_t size() const override { return in_.getTotalLength(); }

private:
    juce::InputStream& in_;
};

// A source whose reads fail once the loader stops: a slow source cannot hold a
// job (the fingerprint reads, the decoder's own reads look at the flag too).
class StoppableSource final : public decoder::ByteSource {
public:
    StoppableSource(decoder::ByteSource& in, const std::atomic<bool>& stop) : in_(in), stop_(stop) {}
    int64_t read(uint8_t* into, int64_t size) override { return stop_ ? -1 : in_.read(into, size); }
    bool seek(int64_t position) override { return !stop_ && in_.seek(position); }
    int64_t size() const override { return in_.size(); }
    int64_t held() const override { return in_.held(); }

private:
    decoder::ByteSource& in_;
    const std::atomic<bool>& stop_;
};

// Duration in seconds to the nearest millisecond, halves away from zero.
double toMilliseconds(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Hands a result to the message thread, where the callback runs while the loader
// is alive. When no message loop exists any more the result is dropped.
template <typename Callback, typename... Values>
void onMessageThread(const std::shared_ptr<SampleLoaderLiveness>& liveness, Callback callback, Values... values) {
    juce::MessageManager::callAsync([liveness, callback = std::move(callback), values...] {
        const std::lock_guard held(liveness->lock);
        if (liveness->alive)
            callback(values...);
    });
}

// A reading's end as the loader's error text (empty for Decoded); a refusal says
// what the file claimed.
std::string errorOf(reader::Outcome outcome, const reader::Reading* reading = nullptr) {
    switch (outcome) {
    case reader::Outcome::Decoded: return {};
    case reader::Outcome::Refused:
        if (reading != nullptr && !reading->refusal().empty()) return reading->refusal();
        break;
    case reader::Outcome::CannotRead:
    case reader::Outcome::Stopped: return SampleLoader::kCannotRead;
    case reader::Outcome::NotAudio:
    case reader::Outcome::NoFrames: return SampleLoader::kNotAudio;
    case reader::Outcome::TooMuchMemory: return SampleLoader::kTooMuchMemory;
    case reader::Outcome::TooSlow: return SampleLoader::kTooSlow;
    case reader::Outcome::Failed: break;
    }
    return SampleLoader::kReaderFailed;
}

reader::Reading::Options readingOptions(SampleLoader::Shared& shared, bool wantEnds) {
    reader::Reading::Options options;
    options.maxFrames = SampleLoader::kMaxFrames;
    options.limits = shared.readerLimits();
    options.wantEnds = wantEnds;
    options.stop = &shared.stopping;
    options.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(shared.decodeDeadlineMs.load());
    return options;
}

// The rest of a reading, once its ends (if any) are in: the audio it announces,
// held in the sample budget at its final size before a frame of it is taken.
std::shared_ptr<SampleAudio> receiveAudio(reader::Reading& reading, const std::atomic<bool>& stop, std::string& error) {
    reader::Format format;
    if (const auto got = reading.format(format); got != reader::Outcome::Decoded) {
        error = errorOf(got, &reading);
        return nullptr;
    }
    samplestore::Reservation held;
    if (!held.grow(SampleAudio::bytesFor(format.channels, format.frames))) {
        error = SampleLoader::kOverBudget;
        return nullptr;
    }
    auto audio = std::make_shared<SampleAudio>(format.channels, format.frames, static_cast<double>(format.sampleRate),
                                               std::move(held));
    float* channels[2] = {audio->channel(0), format.channels > 1 ? audio->channel(1) : nullptr};
    if (const auto got = reading.frames(channels); got != reader::Outcome::Decoded) {
        error = errorOf(got);
        return nullptr;
    }
    audio->peaks = peaksOf(*audio, stop);
    return audio;
}

// The audio of `source`, decoded by a sample reader and shared with every other
// load of the same bytes (of the same file, when `identity` names one); `print` is
// set to the source's fingerprint. A source with a descriptor (a local file) is
// handed to the reader as it is, and only the reader reads it, its fingerprint's
// pieces too; any other (a download's body) is read here, into a memory file for
// the reader, only when no copy of its audio is alive.
std::shared_ptr<LoadedSample> decodeShared(SampleLoader::Shared& shared, decoder::ByteSource& source,
                                           const std::string& identity, nlohmann::json& print, std::string& error) {
    auto room = reader::Room::take(shared.readerLimits().memoryBytes, &shared.stopping);
    if (!room) {
        error = SampleLoader::kCannotRead; // stopped
        return nullptr;
    }
    std::unique_ptr<reader::Reading> reading;
    if (auto* descriptor = dynamic_cast<reader::DescriptorSource*>(&source)) {
        reader::Outcome failure = reader::Outcome::Failed;
        reading = reader::Reading::start(std::move(*room), descriptor->descriptor(), readingOptions(shared, true), failure);
        reader::Ends ends;
        if (reading != nullptr) failure = reading->ends(ends);
        if (reading == nullptr || failure != reader::Outcome::Decoded) {
            error = errorOf(failure);
            return nullptr;
        }
        print = SampleLoader::fingerprintOf(ends.size, ends.first, ends.last);
    } else {
        StoppableSource stoppable(source, shared.stopping);
        print = SampleLoader::fingerprint(stoppable);
    }

    const std::string key = (identity.empty() ? "bytes " : "file " + identity + " ") + print["hash"].get<std::string>() +
                            " " + std::to_string(print["bytes"].get<int64_t>());
    const auto audio = samplestore::share(
        key, shared.stopping,
        [&](std::string& failed) -> std::shared_ptr<SampleAudio> {
            if (reading == nullptr) {
                StoppableSource stoppable(source, shared.stopping);
                const int bytes = reader::memoryFile(stoppable, &shared.stopping);
                if (bytes < 0) {
                    failed = SampleLoader::kCannotRead;
                    return nullptr;
                }
                reader::Outcome failure = reader::Outcome::Failed;
                reading = reader::Reading::start(std::move(*room), bytes, readingOptions(shared, false), failure);
                ::close(bytes);
                if (reading == nullptr) {
                    failed = errorOf(failure);
                    return nullptr;
                }
            }
            return receiveAudio(*reading, shared.stopping, failed);
        },
        error);
    reading.reset(); // a reader still running (its audio was alive already) is killed
    if (audio == nullptr) {
        if (error.empty())
            error = SampleLoader::kCannotRead; // stopped while another load decoded the file
        return nullptr;
    }
    auto sample = std::make_shared<LoadedSample>();
    // The view is only ever read (a LoadedSample does not change once made).
    float* channels[2] = {const_cast<float*>(audio->channel(0)),
                          audio->channels() > 1 ? const_cast<float*>(audio->channel(1)) : nullptr};
    sample->buffer.setDataToReferTo(channels, audio->channels(), static_cast<int>(audio->frames()));
    sample->sampleRate = audio->sampleRate();
    sample->duration = static_cast<double>(audio->frames()) / sample->sampleRate;
    sample->peaks = audio->peaks;
    sample->audio = audio;
    return sample;
}

// Opens a local file for decoding: the loader's opener when a test set one, else
// the file itself when it is a regular file, as a descriptor for the reader.
std::unique_ptr<decoder::ByteSource> openLocal(SampleLoader::Shared& shared, const juce::File& file, std::string& error,
                                               std::string& identity) {
    if (auto opener = shared.fileOpener()) {
        std::string reason;
        auto source = opener(file, reason, identity);
        if (source == nullptr)
            error = reason.empty() ? SampleLoader::kCannotRead : reason;
        return source;
    }
    std::string reason;
    files::FileFacts facts;
    const int fd = files::openRegularFile(toStd(file.getFullPathName()), reason, &facts);
    if (fd < 0) {
        // A missing file "cannot read"; anything else says what it is.
        error = reason == "no such file" ? std::string(SampleLoader::kCannotRead) : reason;
        return nullptr;
    }
    identity = facts.identity;
    return std::make_unique<reader::DescriptorSource>(fd, facts.size, true);
}

} // namespace

// ---------------------------------------------------------------------------------

SampleLoader::SampleLoader()
    : shared(std::make_shared<Shared>()),
      liveness(std::make_shared<SampleLoaderLiveness>()),
      threadPool(2, 0, juce::Thread::Priority::normal) {}

SampleLoader::~SampleLoader() {
    {
        const std::lock_guard held(liveness->lock);
        liveness->alive = false;
    }
    shared->stopping = true;
    shared->downloads.cancelAll();
    // Every job looks at the flag in each read and between packets: they end
    // within a read, and the pool's own end then finds its threads idle.
    threadPool.removeAllJobs(true, kStopWaitMs);
}

void SampleLoader::allowLoopbackHttp(bool allow) {
    shared->loopbackHttp = allow;
}

void SampleLoader::allowDownloads(bool allow) {
    shared->downloadsAllowed = allow;
}

void SampleLoader::setDownloadDeadline(int milliseconds) {
    shared->downloadDeadlineMs = milliseconds;
}

void SampleLoader::setDownloadCap(int64_t bytes) {
    shared->downloadCap = bytes;
}

void SampleLoader::setDecodeDeadline(int milliseconds) {
    shared->decodeDeadlineMs = milliseconds;
}

void SampleLoader::setReaderLimits(int64_t memoryBytes, int cpuSeconds) {
    shared->readerMemoryBytes = memoryBytes;
    shared->readerCpuSeconds = cpuSeconds;
}

void SampleLoader::setFileOpener(FileOpener opener) {
    shared->setFileOpener(std::move(opener));
}

std::vector<std::string> SampleLoader::soundHosts() {
    std::vector<std::string> origins;
    std::istringstream list(QUILLORN_SOUND_HOSTS);
    for (std::string origin; list >> origin;)
        origins.push_back(origin);
    return origins;
}

bool SampleLoader::mayDownload(const std::string& url) const {
    if (!shared->downloadsAllowed)
        return false;
    // The origin and then the path: nothing that could make the listed host a user
    // name or a part of another host.
    for (const auto& origin : soundHosts())
        if (url.size() > origin.size() && startsWithIgnoringCase(url, origin) && url[origin.size()] == '/')
            return true;
    if (!shared->loopbackHttp)
        return false;
    // http://127.0.0.1 with an optional port, then the path: nothing that could
    // make 127.0.0.1 a user name in front of another host.
    const std::string host = "http://127.0.0.1";
    if (url.compare(0, host.size(), host) != 0)
        return false;
    size_t at = host.size();
    if (at < url.size() && url[at] == ':') {
        ++at;
        const size_t digits = at;
        while (at < url.size() && std::isdigit(static_cast<unsigned char>(url[at])))
            ++at;
        if (at == digits)
            return false;
    }
    return at == url.size() || url[at] == '/';
}

std::shared_ptr<LoadedSample> SampleLoader::decode(std::unique_ptr<juce::InputStream> stream, std::string& error) {
    if (stream == nullptr) {
        error = kCannotRead;
        return nullptr;
    }
    StreamSource source(*stream);
    nlohmann::json print;
    return decodeShared(*shared, source, {}, print, error);
}

namespace {

// The file job's work (on a pool thread): the sample of a local file with its
// record, or null with the error text (empty when the decoder gave none).
std::shared_ptr<LoadedSample> readLocal(SampleLoader::Shared& shared, const juce::File& file, std::string& error) {
    std::string identity;
    auto opened = openLocal(shared, file, error, identity);
    if (opened == nullptr)
        return nullptr;
    nlohmann::json print;
    auto sample = decodeShared(shared, *opened, identity, print, error);
    if (sample != nullptr) {
        const auto path = storedpath::bytesOf(file);
        const auto name = storedpath::fileName(path);
        // Stored as paths are, so that names differing in bytes that are not UTF-8
        // keep ids (and "refs" entries) of their own once saved.
        sample->id = "file:" + storedpath::encodeName(name);
        sample->info = {{"provider", "file"},
                        {"name", name},
                        {"path", storedpath::encode(path)},
                        {"durationSec", toMilliseconds(sample->duration)}};
        for (const auto& [key, value] : print.items())
            sample->info[key] = value;
    }
    return sample;
}

// Queues a job that makes a sample: `work` gives the sample, or null with the error
// text (kDecodeFailed when it gives none, or throws: out of memory, for one). The
// result goes to the message thread unless the loader stopped meanwhile.
template <typename Work>
void queueSample(juce::ThreadPool& pool, std::shared_ptr<SampleLoader::Shared> shared,
                 std::shared_ptr<SampleLoaderLiveness> token, SampleLoader::SampleCallback callback, Work work) {
    pool.addJob([shared = std::move(shared), token = std::move(token), callback = std::move(callback),
                 work = std::move(work)]() mutable {
        std::shared_ptr<LoadedSample> sample;
        std::string error;
        try {
            sample = work(*shared, error);
        } catch (const std::exception&) {
            sample = nullptr;
            error.clear();
        }
        if (shared->stopping)
            return;
        if (sample == nullptr && error.empty())
            error = SampleLoader::kDecodeFailed;
        onMessageThread(token, std::move(callback), std::move(sample), std::move(error));
    });
}

} // namespace

void SampleLoader::loadFile(juce::File file, SampleCallback callback) {
    queueSample(threadPool, shared, liveness, std::move(callback),
                [file = std::move(file)](Shared& common, std::string& error) { return readLocal(common, file, error); });
}

void SampleLoader::relinkAndLoad(nlohmann::json info, std::shared_ptr<Searches> searches, SampleCallback callback) {
    if (searches == nullptr)
        searches = newSearches();
    queueSample(threadPool, shared, liveness, std::move(callback),
                [info = std::move(info), searches = std::move(searches)](
                    Shared& common, std::string& error) mutable -> std::shared_ptr<LoadedSample> {
                    // What this restore's walks passed goes with its last search.
                    const auto walks = std::move(searches);
                    std::string whyNot;
                    const auto file = relink(info, juce::File(), &whyNot, walks.get(), &common.stopping);
                    if (file != juce::File())
                        return readLocal(common, file, error);
                    error = walks->hasEnded() ? kSearchEnded : whyNot.empty() ? kNotFound : whyNot;
                    return nullptr;
                });
}

void SampleLoader::loadUrl(std::string url, nlohmann::json info, int64_t maxBytes, SampleCallback callback) {
    const bool allowed = mayDownload(url);
    const int deadlineMs = shared->downloadDeadlineMs;
    const int64_t cap = shared->downloadCap;
    queueSample(threadPool, shared, liveness, std::move(callback),
                [url = std::move(url), info = std::move(info), maxBytes, allowed, deadlineMs,
                 cap](Shared& common, std::string& error) mutable -> std::shared_ptr<LoadedSample> {
                    juce::MemoryBlock body;
                    error = allowed ? download(common, url, maxBytes, deadlineMs, cap, body)
                            : common.downloadsAllowed ? kNotAllowed
                                                      : kDownloadsOff;
                    if (!error.empty())
                        return nullptr;
                    decoder::MemorySource memory(body.getData(), body.getSize());
                    nlohmann::json print;
                    auto sample = decodeShared(common, memory, {}, print, error);
                    if (sample != nullptr) {
                        sample->id = "freesound:" + std::to_string(soundIdOf(info));
                        sample->info = std::move(info);
                    }
                    return sample;
                });
}

// Reads the body of `url` into `body`; returns the error text (empty on success).
std::string SampleLoader::download(Shared& shared, const std::string& url, int64_t maxBytes, int deadlineMs, int64_t cap,
                                   juce::MemoryBlock& body) {
    const double deadline = juce::Time::getMillisecondCounterHiRes() + deadlineMs;
    // A ranged request reads what it asked for (a server that ignores the range
    // sends more); an unranged one refuses a body above the cap.
    const bool ranged = maxBytes > 0 && maxBytes < cap;
    const int64_t readLimit = ranged ? maxBytes + 1 : cap + 1;

    juce::WebInputStream stream(juce::URL(fromUtf8(url)), false);
    stream.withConnectionTimeout(kConnectTimeoutMs);
    if (maxBytes > 0)
        stream.withExtraHeaders("Range: bytes=0-" + juce::String(std::to_string(maxBytes)));

    if (shared.stopping || !shared.downloads.add(stream, deadline))
        return kDownloadFailed;
    bool ended = false;
    int64_t used = 0;
    const bool connected = stream.connect(nullptr);
    // No answer at all (no route, no name, nobody listening), or one that is no
    // sound: said as such, not read.
    const int status = connected ? stream.getStatusCode() : 0;
    if (connected && status != 0 && (status < 200 || status > 299)) {
        shared.downloads.remove(stream);
        return std::string(kRefused) + " (HTTP " + std::to_string(status) + ")";
    }
    if (connected && status != 0) {
        while (used < readLimit && !shared.stopping && juce::Time::getMillisecondCounterHiRes() < deadline) {
            const auto want = std::min<int64_t>(kTransferChunkBytes, readLimit - used);
            if (static_cast<int64_t>(body.getSize()) < used + want) // grows by doubling, not per chunk
                body.setSize(static_cast<size_t>(std::max<int64_t>(used + want, 2 * static_cast<int64_t>(body.getSize()))));
            const int got = stream.read(static_cast<char*>(body.getData()) + used, static_cast<int>(want));
            if (got <= 0) {
                ended = true;
                break;
            }
            used += got;
        }
    }
    shared.downloads.remove(stream);
    body.setSize(static_cast<size_t>(used));
    if (status == 0 && !shared.stopping && juce::Time::getMillisecondCounterHiRes() < deadline)
        return kOffline; // (past the deadline it was cancelled: no answer in time)

    // From here on nothing else touches the stream.
    const bool full = used >= readLimit;
    const bool cutShort = !ended && !full;                 // stopped, past the deadline, or no connection
    const bool broken = ended && stream.isError();         // the transfer failed part way
    if (cutShort || broken || used == 0 || (full && !ranged))
        return kDownloadFailed;
    return {};
}

void SampleLoader::copyIn(juce::URL source, juce::File folder, CopyCallback callback) {
    threadPool.addJob([shared = shared, source = std::move(source), folder = std::move(folder),
                       callback = std::move(callback), token = liveness]() mutable {
        juce::File kept;
        std::string error;
        try {
            copy(*shared, source, folder, kept, error);
        } catch (const std::exception&) {
            kept = juce::File();
            error = kCannotCopy;
        }
        if (shared->stopping)
            return;
        onMessageThread(token, std::move(callback), std::move(kept), std::move(error));
    });
}

void SampleLoader::copy(Shared& shared, const juce::URL& source, const juce::File& folder, juce::File& kept,
                        std::string& error) {
    auto name = juce::File::createLegalFileName(juce::URL::removeEscapeChars(source.getFileName()));
    if (name.isEmpty() || name == "." || name == "..")
        name = "Sample";

    // Only a picked file is copied: a local, regular one.
    std::unique_ptr<decoder::FileSource> in;
    if (source.isLocalFile())
        in = std::make_unique<decoder::FileSource>(toStd(source.getLocalFile().getFullPathName()));
    if (in == nullptr || !in->opened()) {
        kept = juce::File();
        error = kCannotCopy;
        return;
    }
    folder.createDirectory();
    const auto temp = folder.getNonexistentChildFile(".incoming", ".part", false);
    int64_t written = 0;
    bool complete = false;
    {
        juce::FileOutputStream out(temp, kTransferChunkBytes);
        if (out.openedOk()) {
            uint8_t chunk[kTransferChunkBytes];
            for (;;) {
                if (shared.stopping)
                    break;
                const int64_t got = in->read(chunk, sizeof chunk);
                if (got < 0)
                    break;
                if (got == 0) {
                    complete = true;
                    break;
                }
                if (!out.write(chunk, static_cast<size_t>(got))) // a full disk, for one
                    break;
                written += got;
            }
            out.flush();
            complete = complete && out.getStatus().wasOk();
        }
    }
    if (!complete || written == 0) {
        temp.deleteFile();
        kept = juce::File();
        error = kCannotCopy;
        return;
    }

    const auto target = folder.getChildFile(name);
    if (isRegular(target) && fingerprint(target) == fingerprint(temp)) {
        temp.deleteFile();
        kept = target;
        return;
    }
    const auto destination =
        target.exists()
            ? folder.getNonexistentChildFile(target.getFileNameWithoutExtension(), target.getFileExtension(), false)
            : target;
    if (!temp.moveFileTo(destination)) {
        temp.deleteFile();
        kept = juce::File();
        error = kCannotKeepCopy;
        return;
    }
    kept = destination;
}

nlohmann::json SampleLoader::fingerprint(decoder::ByteSource& source) {
    std::string first, last;
    const int64_t size = reader::readEnds(source, first, last);
    return fingerprintOf(size, first, last);
}

nlohmann::json SampleLoader::fingerprintOf(int64_t size, const std::string& first, const std::string& last) {
    const std::string input = first + last;
    const juce::SHA256 digest(input.data(), input.size());
    return {{"bytes", size}, {"hash", "sha256:" + toStd(digest.toHexString())}};
}

nlohmann::json SampleLoader::fingerprint(const juce::File& file) {
    decoder::FileSource source(toStd(file.getFullPathName()));
    if (!source.opened()) {
        decoder::MemorySource nothing(nullptr, 0);
        return fingerprint(nothing);
    }
    return fingerprint(source);
}

std::shared_ptr<SampleLoader::Searches> SampleLoader::newSearches(int64_t maxEntries) {
    return std::make_shared<Searches>(maxEntries);
}

void SampleLoader::endSearches(Searches& searches) {
    searches.end();
}

juce::File SampleLoader::relink(const nlohmann::json& info, const juce::File& folder, std::string* whyNot,
                                Searches* searches, const std::atomic<bool>* stop) {
    if (whyNot != nullptr)
        whyNot->clear();
    Searches own;
    Searches& walks = searches != nullptr ? *searches : own;
    const auto pathText = textOf(info, "path");
    const auto path = storedpath::absoluteFile(pathText);
    // What lies at the recorded path, when it is something that cannot be read.
    std::string there;
    if (path != juce::File()) {
        there = files::whyNotRegular(toStd(path.getFullPathName()));
        if (there.empty())
            return path;
        if (there == "no such file")
            there.clear();
    }
    const auto found = [&]() -> juce::File {
        // A name that is not UTF-8 comes back from saved text with U+FFFD in place of
        // its bytes; a path kept escaped still holds them and ends in that name.
        const auto escaped = pathText.rfind(storedpath::kEscapedPrefix, 0) == 0 ? storedpath::decode(pathText)
                                                                                  : std::nullopt;
        const auto nameText = escaped ? storedpath::fileName(*escaped) : textOf(info, "name");
        if (!isPlainName(nameText))
            return {};
        const auto name = fromUtf8(nameText);
        if (path != juce::File()) {
            const auto dir = path.getParentDirectory();
            if (const auto below = lookIn(walks, dir, name, stop); below != juce::File())
                return below;
            const auto up = dir.getParentDirectory();
            if (up != dir)
                if (const auto beside = lookIn(walks, up, name, stop); beside != juce::File())
                    return beside;
        }
        if (folder.isDirectory() && isRegular(folder.getChildFile(name)))
            return folder.getChildFile(name);
        return {};
    }();
    if (found == juce::File() && whyNot != nullptr)
        *whyNot = there;
    return found;
}

// ---------------------------------------------------------------------------------
// The built-in sounds: service sounds released under CC0, fetched as the service's
// high-quality MP3 previews when a sampler block has no sound of its own.

namespace {

struct DefaultSound {
    const char* blockType;
    long long id;
    const char* name;
    double duration; // seconds
    const char* username;
    const char* preview;
    const char* url;
};

constexpr DefaultSound kDefaultSounds[] = {
    {"source.sample", 223835, "[Synth] ambient key", 7.68, "",
     "https://cdn.freesound.org/previews/223/223835-hq.mp3", "https://freesound.org/s/223835/"},
    {"source.granular", 191167, "Piano drone", 14.8608, "",
     "https://cdn.freesound.org/previews/191/191167-hq.mp3", "https://freesound.org/s/191167/"},
};

constexpr const char* kCc0Url = "http://creativecommons.org/publicdomain/zero/1.0/";

std::mutex previewBaseLock;
std::string previewBase; // tests: where the previews are served instead

} // namespace

nlohmann::json defaultSound(const std::string& blockType) {
    for (const auto& sound : kDefaultSounds) {
        if (blockType != sound.blockType)
            continue;
        std::string preview = sound.preview;
        {
            const std::lock_guard held(previewBaseLock);
            if (!previewBase.empty())
                preview = previewBase + "/" + std::to_string(sound.id);
        }
        return {{"provider", "freesound"}, {"id", sound.id},          {"name", sound.name},
                {"duration", sound.duration}, {"license", "CC0"},     {"licenseUrl", kCc0Url},
                {"username", sound.username}, {"preview", preview},   {"url", sound.url}};
    }
    return nullptr;
}

void setDefaultSoundPreviewBase(const std::string& base) {
    const std::lock_guard held(previewBaseLock);
    previewBase = base;
}

} // namespace quillorn::plugin

// The sample loader: decoding audio files and downloaded sound previews away from
// the message thread, and the helpers of the sample road (file fingerprints, the
// search for a moved file, the copy of a picked file, the built-in default sounds).
//
// The loader only decodes, downloads and reports; what is loaded for which block,
// and what happens with the result, is the processor's. It keeps no record of what
// it has loaded.
//
// Threads. Jobs run on a pool of two threads, at most two at once, in the order
// queued (so a later job can finish first). Every result is handed to the message
// thread and its callback runs there, never on a pool thread, never before the
// call that queued it has returned, and never once the loader is gone. A job
// holds what it uses (its stop flag, deadline and settings) itself, never the
// loader.
//
// Stopping. The loader's end raises the stop flag that every job looks at: in
// each read of a download, while a reader works (which is then killed) and at each
// entry of a folder searched for a moved file; running downloads are cancelled. So
// the pool's threads end at once, and no thread is ever killed.
//
// Outside input. Paths from patches, saved state, drops and the file chooser are
// read only when they name regular files (files::openRegularFile): a FIFO, a
// device or a folder is refused with a reason, never opened for reading. Sound
// addresses come from the page and from patches: only the sound service's
// https:// origins are opened (a patch naming any other host would tell it who
// opened the patch; JUCE would open file:// from disk), a body is read in chunks
// up to a byte cap and an overall deadline, and shutdown cancels running
// downloads. Names from patches never leave the folder searched for them.
//
// Decoding. No sample file is parsed in this process: each is decoded by a sample
// reader (sample_reader.h), a short-lived process that gets the opened file (or a
// download's body) and nothing else, under its own memory and CPU limits and
// unable to open anything. Stopping the loader, or a decoding's deadline, kills
// it. What it sends back is checked, and its audio is held in the process's sample
// budget (SampleStore.h) at its final size before it is taken, once for every
// block that loads the same file.
#pragma once

#include "SampleStore.h"
#include "sample_decoder.h"
#include "sample_reader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillorn::plugin {

// Whether a loader's callbacks may still run (its own source file says how).
struct SampleLoaderLiveness;

// One decoded sample. Once handed to a callback nothing changes it: the message
// thread reads every field and engine blocks read `buffer` through a non-owning
// view, so it must outlive every view attached to an engine.
struct LoadedSample {
    // min(file channels, 2) channels of min(file length, kMaxFrames) frames;
    // channel 0 is the file's first channel, channel 1 its second. A view of
    // `audio`'s frames, which every sample of the same file shares: never written.
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0; // Hz, as the file says
    double duration = 0.0;       // seconds: frames / sampleRate
    // The information record the patch keeps under "refs": for a local file
    // {"bytes", "durationSec", "hash", "name", "path", "provider": "file"}, for a
    // download the record the caller passed.
    nlohmann::json info;
    std::string id; // "file:<file name, as storedpath::encodeName stores it>" or "freesound:<sound id>"
    // Overview of the waveform: min(frames, kMaxPeaks) peak magnitudes, one per
    // equal segment of the frames, the largest over the channels.
    std::vector<float> peaks;
    // The decoded frames `buffer` shows.
    std::shared_ptr<const SampleAudio> audio;
};

class SampleLoader {
public:
    // A sample and an empty text, or no sample and an error text.
    using SampleCallback = std::function<void(std::shared_ptr<LoadedSample>, std::string)>;
    // The kept file and an empty text, or an empty file and an error text.
    using CopyCallback = std::function<void(juce::File, std::string)>;

    static constexpr int64_t kMaxFrames = decoder::kMaxSampleFrames; // 10 minutes at 48 kHz
    static constexpr int kMaxPeaks = 4000;
    static constexpr int kFingerprintPiece = reader::kEndPiece; // bytes hashed at each end of a file
    static constexpr int kConnectTimeoutMs = 20000;
    // A download without a byte limit reads at most this many bytes; a longer body
    // is refused.
    static constexpr int64_t kMaxDownloadBytes = int64_t{64} << 20;
    // A download ends (failed) this long after it started, whatever the server does.
    static constexpr int kDownloadDeadlineMs = 120000;
    // Entries `relink` visits in one folder tree at most.
    static constexpr int kMaxRelinkEntries = 10000;
    // Entries the searches of one restore (one Searches) visit at most together:
    // ten folder trees in full, a few seconds on trees such as /. A patch whose
    // records name many large folders ends its search there, its other files missing.
    static constexpr int kMaxSearchEntries = 10 * kMaxRelinkEntries;
    // A decoding ends (failed, its reader killed) this long after its reader started.
    static constexpr int kDecodeDeadlineMs = 60000;
    // How long the loader's end waits for its jobs: they end at once (a reader is
    // killed, a download cancelled), so only a pathological source could take this long.
    static constexpr int kStopWaitMs = 5000;

    // Error texts (the callbacks' second argument).
    static constexpr const char* kCannotRead = "cannot read";
    static constexpr const char* kNotAudio = "not an audio file Quillorn can read";
    static constexpr const char* kDecodeFailed = "decode failed";
    static constexpr const char* kDownloadFailed = "download failed";
    // A download that found no server to answer it.
    static constexpr const char* kOffline = "offline: no connection to the sound service";
    // A download the server answered with an error status: this, then " (HTTP <status>)".
    static constexpr const char* kRefused = "refused by the sound service";
    // Downloads that were never tried: an address outside the sound service's
    // origins, or downloads switched off (allowDownloads).
    static constexpr const char* kNotAllowed = "not an address of the sound service";
    static constexpr const char* kDownloadsOff = "downloads are off";
    static constexpr const char* kCannotCopy = "cannot copy the picked file";
    static constexpr const char* kCannotKeepCopy = "cannot keep the copy";
    static constexpr const char* kTooSlow = "reading it took too long";
    static constexpr const char* kOverBudget = "too large for the memory left for samples";
    static constexpr const char* kTooMuchMemory = "too much memory to read";
    // The reader died, could not be started, or said something malformed.
    static constexpr const char* kReaderFailed = "the sample reader failed";
    // The file of a record is neither where it was nor near it (relinkAndLoad).
    static constexpr const char* kNotFound = "not found where it was or near it";
    // Its search ended with a later restore before it found the file.
    static constexpr const char* kSearchEnded = "the search for it was given up";

    // Starts the two pool threads. Message thread.
    SampleLoader();
    // Raises the stop flag, drops queued jobs, cancels running downloads and waits
    // for the running jobs, which end within a read. Callbacks not yet run are
    // never called. Message thread.
    ~SampleLoader();
    SampleLoader(const SampleLoader&) = delete;
    SampleLoader& operator=(const SampleLoader&) = delete;

    // Decodes a whole stream (taken over) in a sample reader, whose values follow the
    // decoder's rule (decoder::limitSamples). Null with `error` set on failure: no
    // stream, or one that cannot be read, gives kCannotRead; data no format accepts,
    // or without a frame of audio, gives kNotAudio; headers claiming more than the
    // file holds or a sample can use give what they claimed ("its index claims more
    // audio than the file holds"); a decoding past its deadline or its CPU time
    // kTooSlow, one beyond the reader's memory kTooMuchMemory, one beyond the sample
    // budget kOverBudget, a reader that failed kReaderFailed. Safe on any thread.
    // `info` and `id` of the result are left empty.
    std::shared_ptr<LoadedSample> decode(std::unique_ptr<juce::InputStream> stream, std::string& error);

    // Queues the decoding of a local file. The sample's id is "file:" + its name as
    // stored (storedpath::encodeName) and its info the local-file record. Only a
    // regular file is read: a path naming anything else fails with the reason ("is
    // a pipe, not a file", ...), a missing one with kCannotRead.
    void loadFile(juce::File file, SampleCallback callback);

    // The searches for moved files of one restore: a folder they look through is
    // walked once, however many names they look for in it (each search answers as a
    // search of its own would), and together they visit at most kMaxSearchEntries
    // entries. Shared by the loads of that restore, on any thread.
    // (Tests give a smaller total.)
    class Searches;
    static std::shared_ptr<Searches> newSearches(int64_t maxEntries = kMaxSearchEntries);
    // Ends the walks of searches whose restore another restore replaced: from now on
    // they find only what lies at a path or right in its folder, and their loads
    // that find nothing fail with kSearchEnded. Any thread.
    static void endSearches(Searches& searches);

    // Queues the restore of a local file that may have moved: `relink` of the record
    // (the recorded path first, then the search, with `searches`), then the decoding
    // of what it found as loadFile does. Nothing found fails with the reason the
    // recorded path could not be taken ("is a device, not a file", ...), else with
    // kNotFound (kSearchEnded once `searches` were ended). The search ends with the
    // loader, like every read.
    void relinkAndLoad(nlohmann::json info, std::shared_ptr<Searches> searches, SampleCallback callback);

    // Queues the download and decoding of a sound's preview. With maxBytes > 0 the
    // server is asked for the first maxBytes + 1 bytes ("Range: bytes=0-<maxBytes>")
    // and no more than that is read; otherwise at most kMaxDownloadBytes. The
    // sample's info is `info` unchanged and its id "freesound:" + info's "id".
    // A download fails with why: kOffline, kRefused and the status, kNotAllowed or
    // kDownloadsOff (nothing was tried), else kDownloadFailed.
    void loadUrl(std::string url, nlohmann::json info, int64_t maxBytes, SampleCallback callback);

    // Queues the copy of a picked local file into `folder`. A file equal to one
    // already there (same fingerprint under the same name) is not copied again; a
    // different one gets a free name.
    void copyIn(juce::URL source, juce::File folder, CopyCallback callback);

    // {"bytes": size, "hash": "sha256:<64 lower-case hex digits>"} of the first and
    // the last kFingerprintPiece bytes of a file (the pieces overlap, or are the
    // whole file twice, when it is shorter than two pieces). A missing file, or
    // anything that is not a regular file, has size 0 and hashes nothing.
    static nlohmann::json fingerprint(const juce::File& file);
    // The same of any source of bytes (read from its start).
    static nlohmann::json fingerprint(decoder::ByteSource& source);
    // The same of a source's size and its end pieces (reader::readEnds).
    static nlohmann::json fingerprintOf(int64_t size, const std::string& first, const std::string& last);

    // Where a local sample whose record says "path" and "name" now lies: the path
    // itself; else a file of that name in the path's folder or below it, then in the
    // folder above and below it; else `folder` / name. Only regular files are found.
    // Empty when none is found; then `whyNot`, when given, says why the path itself
    // was not taken when something that is no regular file lies there ("is a
    // device, not a file", ...), and is empty otherwise. The name must be a plain
    // file name (no "/", not "." or ".."), compared literally; searches follow
    // symbolic links without cycles and visit at most kMaxRelinkEntries entries each.
    // A search that `searches` shares with others walks each folder once for all of
    // them (none: one of its own); one raising `stop` ends at the next entry, having
    // found nothing. It may take a while (a second on / or /dev): never on the
    // message thread.
    static juce::File relink(const nlohmann::json& info, const juce::File& folder, std::string* whyNot = nullptr,
                             Searches* searches = nullptr, const std::atomic<bool>* stop = nullptr);

    // Lets downloads open http://127.0.0.1 addresses besides https://. For tests,
    // whose sound service is a loopback server.
    void allowLoopbackHttp(bool allow);
    // With false, every download fails at once without touching the network (fuzz
    // targets and tests that feed the processor patches from nowhere).
    void allowDownloads(bool allow);
    // The deadline and the byte cap of downloads queued from now on (tests shorten
    // them; defaults kDownloadDeadlineMs and kMaxDownloadBytes).
    void setDownloadDeadline(int milliseconds);
    void setDownloadCap(int64_t bytes);
    // The deadline of decodings started from now on (default kDecodeDeadlineMs).
    void setDecodeDeadline(int milliseconds);
    // The memory and CPU time each reader of decodings started from now on may take
    // (defaults reader::kDecodeMemoryBytes and reader::kDecodeCpuSeconds; tests make
    // them bite).
    void setReaderLimits(int64_t memoryBytes, int cpuSeconds);

    // Where local files' bytes come from: by default files::openRegularFile, as a
    // reader::DescriptorSource whose descriptor the reader gets. Tests hand in
    // sources of their own: a DescriptorSource goes to the reader as it is (a pipe
    // nobody writes into stands in for a hung mount: the reader's read never
    // returns), any other is read here into memory for the reader (a slow one, to
    // stop a loader while it reads). Returns null with the reason when the file
    // cannot be read; `identity` names the file for sharing (empty: by its
    // fingerprint alone).
    using FileOpener = std::function<std::unique_ptr<decoder::ByteSource>(const juce::File& file, std::string& reason,
                                                                          std::string& identity)>;
    void setFileOpener(FileOpener opener);

    // Whether `url` may be downloaded: an address under one of the sound service's
    // origins (soundHosts), or loopback http when allowed; nothing while downloads
    // are not allowed. Any other address fails without a connection.
    bool mayDownload(const std::string& url) const;

    // The sound service's origins ("https://<host>"), as resources/page/hosts.json
    // lists them for the page's security policy.
    static std::vector<std::string> soundHosts();

    // What every job shares with the loader and holds while it runs (so that it
    // reads nothing freed, whenever it ends): the stop flag, the settings, the
    // downloads in progress.
    struct Shared;

private:
    static std::string download(Shared& shared, const std::string& url, int64_t maxBytes, int deadlineMs, int64_t cap,
                                juce::MemoryBlock& body);
    static void copy(Shared& shared, const juce::URL& source, const juce::File& folder, juce::File& kept,
                     std::string& error);

    std::shared_ptr<Shared> shared;
    std::shared_ptr<SampleLoaderLiveness> liveness;

public:
    juce::ThreadPool threadPool;
};

// The information record of the built-in sound of a block type ("source.sample"
// and "source.granular" have one), or null.
nlohmann::json defaultSound(const std::string& blockType);

// Points the default sounds' "preview" addresses at `base` + "/" + their id, for
// tests against a loopback sound service; an empty base restores the service's.
void setDefaultSoundPreviewBase(const std::string& base);

} // namespace quillorn::plugin

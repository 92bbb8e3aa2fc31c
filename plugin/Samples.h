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
// call that queued it has returned, and never once the loader is gone.
//
// Outside input. Sound addresses come from the page and from patches: only the
// sound service's https:// origins are opened (a patch naming any other host would
// tell it who opened the patch; JUCE would open file:// from disk), a body is read in
// chunks up to a byte cap and an overall deadline, and shutdown cancels running
// downloads instead of waiting for them (the pool would otherwise kill a thread
// still inside one). Names from patches never leave the folder searched for them.
// Audio formats on Linux: WAV, AIFF, FLAC, Ogg Vorbis and MP3.
#pragma once

#include "sample_decoder.h"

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
    // channel 0 is the file's first channel, channel 1 its second.
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0; // Hz, as the file says
    double duration = 0.0;       // seconds: frames / sampleRate
    // The information record the patch keeps under "refs": for a local file
    // {"bytes", "durationSec", "hash", "name", "path", "provider": "file"}, for a
    // download the record the caller passed.
    nlohmann::json info;
    std::string id; // "file:<file name>" or "freesound:<sound id>"
    // Overview of the waveform: min(frames, kMaxPeaks) peak magnitudes, one per
    // equal segment of the frames, the largest over the channels.
    std::vector<float> peaks;
};

class SampleLoader {
public:
    // A sample and an empty text, or no sample and an error text.
    using SampleCallback = std::function<void(std::shared_ptr<LoadedSample>, std::string)>;
    // The kept file and an empty text, or an empty file and an error text.
    using CopyCallback = std::function<void(juce::File, std::string)>;

    static constexpr int64_t kMaxFrames = decoder::kMaxSampleFrames; // 10 minutes at 48 kHz
    static constexpr int kMaxPeaks = 4000;
    static constexpr int kFingerprintPiece = 65536;   // bytes hashed at each end of a file
    static constexpr int kConnectTimeoutMs = 20000;
    // A download without a byte limit reads at most this many bytes; a longer body
    // is refused.
    static constexpr int64_t kMaxDownloadBytes = int64_t{64} << 20;
    // A download ends (failed) this long after it started, whatever the server does.
    static constexpr int kDownloadDeadlineMs = 120000;
    // Entries `relink` visits in one folder tree at most.
    static constexpr int kMaxRelinkEntries = 10000;

    // Error texts (the callbacks' second argument).
    static constexpr const char* kCannotRead = "cannot read";
    static constexpr const char* kNotAudio = "not an audio file Quillorn can read";
    static constexpr const char* kDecodeFailed = "decode failed";
    static constexpr const char* kDownloadFailed = "download failed";
    static constexpr const char* kCannotCopy = "cannot copy the picked file";
    static constexpr const char* kCannotKeepCopy = "cannot keep the copy";

    // Starts the two pool threads. Message thread.
    SampleLoader();
    // Drops queued jobs, cancels running downloads and copies and waits for the
    // pool's threads (at most 5000 ms). Callbacks not yet run are never called.
    // Message thread.
    ~SampleLoader();
    SampleLoader(const SampleLoader&) = delete;
    SampleLoader& operator=(const SampleLoader&) = delete;

    // Decodes a whole stream (taken over) through the sample decoder, whose rule for
    // values (decoder::limitSamples) the sample keeps. Null with `error` set on
    // failure: no stream, or one that cannot be read, gives kCannotRead; data no
    // format accepts, or without a frame of audio, gives kNotAudio. Safe on any
    // thread. `info` and `id` of the result are left empty.
    std::shared_ptr<LoadedSample> decode(std::unique_ptr<juce::InputStream> stream, std::string& error);

    // Queues the decoding of a local file. The sample's id is "file:" + its name and
    // its info the local-file record.
    void loadFile(juce::File file, SampleCallback callback);

    // Queues the download and decoding of a sound's preview. With maxBytes > 0 the
    // server is asked for the first maxBytes + 1 bytes ("Range: bytes=0-<maxBytes>")
    // and no more than that is read; otherwise at most kMaxDownloadBytes. The
    // sample's info is `info` unchanged and its id "freesound:" + info's "id".
    void loadUrl(std::string url, nlohmann::json info, int64_t maxBytes, SampleCallback callback);

    // Queues the copy of a picked local file into `folder`. A file equal to one
    // already there (same fingerprint under the same name) is not copied again; a
    // different one gets a free name.
    void copyIn(juce::URL source, juce::File folder, CopyCallback callback);

    // {"bytes": size, "hash": "sha256:<64 lower-case hex digits>"} of the first and
    // the last kFingerprintPiece bytes of a file (the pieces overlap, or are the
    // whole file twice, when it is shorter than two pieces). A missing file has
    // size 0 and hashes nothing.
    static nlohmann::json fingerprint(const juce::File& file);

    // Where a local sample whose record says "path" and "name" now lies: the path
    // itself; else a file of that name in the path's folder or below it, then in the
    // folder above and below it; else `folder` / name. Empty when none is found. The
    // name must be a plain file name (no "/", not "." or ".."), compared literally;
    // searches follow symbolic links without cycles and visit at most
    // kMaxRelinkEntries entries each.
    static juce::File relink(const nlohmann::json& info, const juce::File& folder);

    // Lets downloads open http://127.0.0.1 addresses besides https://. For tests,
    // whose sound service is a loopback server.
    void allowLoopbackHttp(bool allow) { loopbackHttp = allow; }
    // With false, every download fails at once without touching the network (fuzz
    // targets and tests that feed the processor patches from nowhere).
    void allowDownloads(bool allow) { downloadsAllowed = allow; }
    // The deadline and the byte cap of downloads queued from now on (tests shorten
    // them; defaults kDownloadDeadlineMs and kMaxDownloadBytes).
    void setDownloadDeadline(int milliseconds) { downloadDeadlineMs = milliseconds; }
    void setDownloadCap(int64_t bytes) { downloadCap = bytes; }

    // Whether `url` may be downloaded: an address under one of the sound service's
    // origins (soundHosts), or loopback http when allowed; nothing while downloads
    // are not allowed. Any other address fails without a connection.
    bool mayDownload(const std::string& url) const;

    // The sound service's origins ("https://<host>"), as resources/page/hosts.json
    // lists them for the page's security policy.
    static std::vector<std::string> soundHosts();

private:
    class Downloads;

    std::string download(const std::string& url, int64_t maxBytes, int deadlineMs, int64_t cap,
                         juce::MemoryBlock& body);
    void copy(const juce::URL& source, const juce::File& folder, juce::File& kept, std::string& error);

    // Declared before the pool: its jobs use these until it has stopped.
    std::atomic<bool> stopping{false};
    std::atomic<bool> loopbackHttp{false};
    std::atomic<bool> downloadsAllowed{true};
    std::atomic<int> downloadDeadlineMs{kDownloadDeadlineMs};
    std::atomic<int64_t> downloadCap{kMaxDownloadBytes};
    std::unique_ptr<Downloads> downloads;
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

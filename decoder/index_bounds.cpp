#include "index_bounds.h"

#include "byte_window.h"
#include "sample_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quillorn::decoder {
namespace {

// The demuxer stops at 10 levels of boxes; a few more are looked at here.
constexpr int kMaxDepth = 12;
// Boxes looked at in one file at most (a file of nothing but tiny boxes ends here,
// refused).
constexpr int64_t kMaxBoxes = 1'000'000;
// Boxes between two looks at the stop flag.
constexpr int64_t kBoxesPerLook = 4096;
// Time table entries between two looks at the stop flag.
constexpr uint64_t kEntriesPerLook = 65536;

constexpr const char* kBeyondFile = "its index claims more audio than the file holds";
constexpr const char* kBeyondSample = "its index claims more audio than a sample can hold";
constexpr const char* kCompressed = "its index is compressed";

class Scan {
public:
    Scan(ByteWindow& window, int64_t fileSize, int64_t held, const std::function<bool()>& stopped)
        : in_(window), fileSize_(fileSize), held_(static_cast<uint64_t>(std::max<int64_t>(held, 0))), stopped_(stopped) {}

    Claims run() {
        walk(0, fileSize_, 0);
        endTrack();
        return result_;
    }

private:
    bool going() const { return result_.fits(); }
    void refuse(const char* why = kBeyondFile) {
        if (going()) result_ = Claims::refused(why);
    }
    bool stop() {
        if (going() && stopped_ && stopped_()) result_ = Claims::stopped();
        return !going();
    }

    uint64_t number(int64_t at, int count) {
        uint64_t value = 0;
        if (!in_.bigEndian(at, count, value)) refuse(); // a table whose header is not in the file
        return value;
    }

    // The boxes of [begin, end), as the demuxer walks a container: a size of 0
    // runs to the container's end, a box longer than its container is cut to it,
    // and one shorter than its own header ends the walk.
    void walk(int64_t begin, int64_t end, int depth) {
        if (depth > kMaxDepth) return;
        int64_t at = begin;
        while (going() && at <= end - 8) {
            if (++boxes_ > kMaxBoxes) return refuse();
            if (boxes_ % kBoxesPerLook == 0 && stop()) return;
            uint64_t size = 0, type = 0;
            if (!in_.bigEndian(at, 4, size) || !in_.bigEndian(at + 4, 4, type)) return;
            int64_t header = 8;
            if (size == 1) {
                if (at > end - 16 || !in_.bigEndian(at + 8, 8, size)) return;
                header = 16;
            } else if (size == 0) {
                size = static_cast<uint64_t>(end - at);
            }
            if (size < static_cast<uint64_t>(header)) return;
            const int64_t boxEnd = size > static_cast<uint64_t>(end - at) ? end : at + static_cast<int64_t>(size);
            box(static_cast<uint32_t>(type), at + header, boxEnd, depth);
            at = boxEnd;
        }
    }

    void box(uint32_t type, int64_t payload, int64_t end, int depth) {
        const int64_t length = end - payload;
        switch (type) {
        case fourCC("cmov"): // a compressed index, unpacked by the demuxer to a size it claims
            return refuse(kCompressed);
        case fourCC("trak"):
            endTrack();
            handler_ = 0;
            walk(payload, end, depth + 1);
            return endTrack();
        case fourCC("moov"):
        case fourCC("mdia"):
        case fourCC("minf"):
        case fourCC("stbl"):
        case fourCC("edts"):
        case fourCC("dinf"):
        case fourCC("mvex"):
        case fourCC("moof"):
        case fourCC("traf"):
        case fourCC("mfra"):
        case fourCC("udta"):
        case fourCC("ilst"):
        case fourCC("wave"):
        case fourCC("sinf"):
        case fourCC("schi"):
        case fourCC("tref"):
            return walk(payload, end, depth + 1);
        case fourCC("free"):
        case fourCC("hoov"): {
            // The demuxer takes one of these for the movie box when a movie's
            // header is its first box.
            uint64_t first = 0;
            if (in_.bigEndian(payload + 4, 4, first) && (first == fourCC("mvhd") || first == fourCC("cmov")))
                walk(payload, end, depth + 1);
            return;
        }
        case fourCC("meta"): {
            // Its boxes start where a handler box does, after a version or not.
            for (int64_t at = payload; at <= end - 8; at += 4) {
                uint64_t word = 0;
                if (!in_.bigEndian(at, 4, word)) return;
                if (word == fourCC("hdlr")) return walk(at - 4, end, depth + 1);
            }
            return;
        }
        case fourCC("hdlr"): {
            // As the demuxer, which takes a track's kind from these handlers alone
            // (a metadata box's own handler, "mdir", changes nothing).
            uint64_t handler = 0;
            if (in_.bigEndian(payload + 8, 4, handler) &&
                (handler == fourCC("soun") || handler == fourCC("vide") || handler == fourCC("m1a ") || handler == fourCC("subp") ||
                 handler == fourCC("clcp")))
                handler_ = static_cast<uint32_t>(handler);
            return;
        }
        case fourCC("stsd"):
            return descriptions(payload, end, depth);
        case fourCC("stsz"): {
            if (length < 12) return refuse();
            const uint64_t size = number(payload + 4, 4), count = number(payload + 8, 4);
            if (size == 0)
                table(count, 4, length - 12);
            else if (count > held_ || count * size > held_)
                return refuse(); // samples of `size` bytes each that the file cannot hold
            track_.sizedSamples = std::max(track_.sizedSamples, count);
            return claimSamples(count);
        }
        case fourCC("stz2"): {
            if (length < 12) return refuse();
            const uint64_t bits = number(payload + 7, 1), count = number(payload + 8, 4);
            if (count > held_ || (count * bits + 7) / 8 > static_cast<uint64_t>(length - 12)) return refuse();
            track_.sizedSamples = std::max(track_.sizedSamples, count);
            return claimSamples(count);
        }
        case fourCC("stco"):
        case fourCC("co64"): {
            if (length < 8) return refuse();
            track_.chunks = number(payload + 4, 4);
            return table(track_.chunks, type == fourCC("co64") ? 8 : 4, length - 8);
        }
        case fourCC("stsc"): {
            if (length < 8) return refuse();
            track_.stscAt = payload + 8;
            track_.stscCount = number(payload + 4, 4);
            return table(track_.stscCount, 12, length - 8);
        }
        case fourCC("stts"):
            fixedTable(payload, length, 8, 8);
            return times(payload);
        case fourCC("ctts"):
            return fixedTable(payload, length, 8, 8);
        case fourCC("stss"):
        case fourCC("stps"):
            return fixedTable(payload, length, 8, 4);
        case fourCC("dref"):
            return fixedTable(payload, length, 8, 8);
        case fourCC("elst"): {
            if (length < 8) return refuse();
            return table(number(payload + 4, 4), number(payload, 1) == 1 ? 20 : 12, length - 8);
        }
        case fourCC("sbgp"): {
            if (length < 12) return refuse();
            const int64_t header = number(payload, 1) == 1 ? 16 : 12;
            if (length < header) return refuse();
            return table(number(payload + header - 4, 4), 8, length - header);
        }
        case fourCC("trun"): {
            if (length < 8) return refuse();
            const uint64_t flags = number(payload, 4) & 0xffffff;
            const uint64_t count = number(payload + 4, 4);
            const int64_t header = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
            const uint64_t perSample = 4 * static_cast<uint64_t>(std::popcount(flags & 0xf00));
            if (length < header || count > held_) return refuse();
            table(count, perSample, length - header);
            claimEntries(count); // a fragment's samples are indexed one by one
            return claimSamples(count);
        }
        case fourCC("tfra"): {
            if (length < 16) return refuse();
            const uint64_t sizes = number(payload + 8, 4);
            const uint64_t entry = (number(payload, 1) == 1 ? 16 : 8) + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
            return table(number(payload + 12, 4), entry, length - 16);
        }
        case fourCC("sidx"): {
            const int64_t header = number(payload, 1) == 1 ? 32 : 24;
            if (length < header) return refuse();
            return table(number(payload + header - 2, 2), 12, length - header);
        }
        default:
            return;
        }
    }

    // `count` entries of `entryBytes` each in the `room` bytes after a table's header
    // (entries of no bytes take no room; counts are 32-bit, so nothing overflows).
    void table(uint64_t count, uint64_t entryBytes, int64_t room) {
        if (room < 0 || count * entryBytes > static_cast<uint64_t>(room)) refuse();
    }

    // A table with a version, flags and a 32-bit count before its entries.
    void fixedTable(int64_t payload, int64_t length, int64_t header, uint64_t entryBytes) {
        if (length < header) return refuse();
        table(number(payload + header - 4, 4), entryBytes, length - header);
    }

    void claimSamples(uint64_t count) {
        samples_ = addCapped(samples_, count);
        if (samples_ > held_) refuse();
    }

    // Index entries, of all tracks and fragments together.
    void claimEntries(uint64_t count) {
        entries_ = addCapped(entries_, count);
        if (entries_ > static_cast<uint64_t>(kMaxSampleFrames)) refuse(kBeyondSample);
    }

    // A track's time table: the samples it counts, and whether each lasts one tick
    // (one entry of duration 1), which makes the demuxer index a sound track's
    // chunks in pieces of many samples instead of sample by sample.
    void times(int64_t payload) {
        if (!going()) return;
        const uint64_t count = number(payload + 4, 4);
        uint64_t samples = 0;
        for (uint64_t i = 0; going() && i < count; ++i) {
            if (i % kEntriesPerLook == kEntriesPerLook - 1 && stop()) return;
            samples = addCapped(samples, number(payload + 8 + 8 * static_cast<int64_t>(i), 4));
        }
        track_.timedSamples = std::max(track_.timedSamples, samples);
        track_.oneTickEach = count == 1 && number(payload + 12, 4) == 1;
    }

    // Sample descriptions: each entry's own boxes follow its fields, whose length
    // depends on the track's kind (and, for sound, on a version the demuxer may
    // or may not heed); every place they may start is looked at.
    void descriptions(int64_t payload, int64_t end, int depth) {
        if (end - payload < 8) return refuse();
        const uint64_t count = number(payload + 4, 4);
        int64_t at = payload + 8;
        for (uint64_t i = 0; going() && i < count && at <= end - 16; ++i) {
            uint64_t size = 0;
            if (!in_.bigEndian(at, 4, size) || size < 8) return;
            const int64_t entryEnd = size > static_cast<uint64_t>(end - at) ? end : at + static_cast<int64_t>(size);
            std::vector<int64_t> starts;
            const bool sound = handler_ == fourCC("soun") || handler_ == fourCC("m1a ");
            const bool video = handler_ == fourCC("vide");
            if (sound || !video) {
                starts.push_back(at + 36);
                uint64_t version = 0;
                if (in_.bigEndian(at + 16, 2, version) && version == 1) starts.push_back(at + 52);
                if (version == 2) starts.push_back(at + 72);
            }
            if (video || !sound) starts.push_back(at + 86);
            if (!sound && !video) starts.push_back(at + 16);
            for (const int64_t start : starts)
                if (start < entryEnd) walk(start, entryEnd, depth + 1);
            at = entryEnd;
        }
    }

    // The samples a track's chunk table implies: each chunk holds the samples of
    // the run of the sample-to-chunk table it falls in. For a table the demuxer
    // would have to mend (runs out of order), the most any chunk could hold, for
    // every chunk. Then the index entries the track claims: one per sample, unless
    // it is a sound track whose samples last one tick each (uncompressed audio,
    // whose samples are frames), indexed in pieces of its chunks, which the bytes
    // held bound already.
    void endTrack() {
        if (going() && track_.stscCount > 0) {
            uint64_t implied = 0, most = 0, previous = 0, perChunk = 0;
            bool ordered = true;
            for (uint64_t i = 0; going() && i < track_.stscCount && implied <= held_; ++i) {
                const int64_t entry = track_.stscAt + static_cast<int64_t>(12 * i);
                const uint64_t first = number(entry, 4);
                ordered = ordered && first > previous && first <= track_.chunks + 1 && (i > 0 || first == 1);
                if (i > 0 && ordered) implied = addCapped(implied, (first - previous) * perChunk);
                previous = first;
                perChunk = number(entry + 4, 4);
                most = std::max(most, perChunk);
            }
            if (ordered)
                implied = addCapped(implied, (track_.chunks + 1 - previous) * perChunk);
            else
                implied = track_.chunks * std::max<uint64_t>(most, 1);
            chunkSamples_ = addCapped(chunkSamples_, implied);
            if (chunkSamples_ > held_) refuse();
        }
        const bool sound = handler_ == fourCC("soun") || handler_ == fourCC("m1a ");
        if (going() && !(sound && track_.oneTickEach)) {
            const uint64_t entries = std::max(track_.sizedSamples, track_.timedSamples);
            if (entries > static_cast<uint64_t>(kMaxSampleFrames)) refuse(kBeyondSample);
            claimEntries(entries);
        }
        track_ = {};
    }

    struct Track {
        uint64_t chunks = 0;
        int64_t stscAt = 0;
        uint64_t stscCount = 0;
        uint64_t sizedSamples = 0; // counted by its size table
        uint64_t timedSamples = 0; // counted by its time table
        bool oneTickEach = false;
    };

    ByteWindow& in_;
    const int64_t fileSize_; // where boxes may lie
    const uint64_t held_;    // what samples may claim
    const std::function<bool()>& stopped_;
    Claims result_;
    int64_t boxes_ = 0;
    uint32_t handler_ = 0;
    Track track_;
    uint64_t samples_ = 0;      // claimed by size tables and fragments, the whole file
    uint64_t chunkSamples_ = 0; // implied by chunk tables, the whole file
    uint64_t entries_ = 0;      // index entries of every track and fragment
};

} // namespace

Claims checkIndex(ByteSource& source, const char* demuxer, const std::function<bool()>& stopped) {
    if (std::strcmp(demuxer, "mov") != 0) return Claims::fit();
    const int64_t size = source.size();
    if (size < 0) return Claims::refused(kBeyondFile);
    ByteWindow window(source, size);
    return Scan(window, size, std::min(source.held(), size), stopped).run();
}

} // namespace quillorn::decoder

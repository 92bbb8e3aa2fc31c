#include "index_bounds.h"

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
// Bytes read from the source at a time.
constexpr int64_t kWindowBytes = 65536;

constexpr uint32_t tag(const char (&t)[5]) {
    return (uint32_t{static_cast<uint8_t>(t[0])} << 24) | (uint32_t{static_cast<uint8_t>(t[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(t[2])} << 8) | uint32_t{static_cast<uint8_t>(t[3])};
}

// Big-endian fields of the source, read through a window of kWindowBytes.
class Window {
public:
    Window(ByteSource& source, int64_t size) : source_(source), size_(size), bytes_(kWindowBytes) {}

    // The `count`-byte (at most 8) big-endian number at `at`; false when the
    // source does not hold it.
    bool number(int64_t at, int count, uint64_t& value) {
        if (at < 0 || count > 8 || at > size_ - count) return false;
        if (at < start_ || at + count > start_ + held_) {
            start_ = at;
            held_ = 0;
            if (!source_.seek(at)) return false;
            const int64_t want = std::min(kWindowBytes, size_ - at);
            while (held_ < want) {
                const int64_t got = source_.read(bytes_.data() + held_, want - held_);
                if (got <= 0) break;
                held_ += got;
            }
            if (held_ < count) return false;
        }
        value = 0;
        for (int i = 0; i < count; ++i) value = (value << 8) | bytes_[static_cast<std::size_t>(at - start_ + i)];
        return true;
    }

private:
    ByteSource& source_;
    int64_t size_;
    std::vector<uint8_t> bytes_;
    int64_t start_ = 0;
    int64_t held_ = 0;
};

class Scan {
public:
    Scan(Window& window, int64_t fileSize, const std::function<bool()>& stopped)
        : in_(window), fileSize_(static_cast<uint64_t>(fileSize)), stopped_(stopped) {}

    IndexCheck run() {
        walk(0, static_cast<int64_t>(fileSize_), 0);
        endTrack();
        return result_;
    }

private:
    bool going() const { return result_ == IndexCheck::Fits; }
    void refuse() {
        if (going()) result_ = IndexCheck::TooLarge;
    }

    uint64_t number(int64_t at, int count) {
        uint64_t value = 0;
        if (!in_.number(at, count, value)) refuse(); // a table whose header is not in the file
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
            if (boxes_ % kBoxesPerLook == 0 && stopped_ && stopped_()) {
                result_ = IndexCheck::Stopped;
                return;
            }
            uint64_t size = 0, type = 0;
            if (!in_.number(at, 4, size) || !in_.number(at + 4, 4, type)) return;
            int64_t header = 8;
            if (size == 1) {
                if (at > end - 16 || !in_.number(at + 8, 8, size)) return;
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
        case tag("cmov"): // a compressed index, unpacked by the demuxer to a size it claims
            return refuse();
        case tag("trak"):
            endTrack();
            handler_ = 0;
            walk(payload, end, depth + 1);
            return endTrack();
        case tag("moov"):
        case tag("mdia"):
        case tag("minf"):
        case tag("stbl"):
        case tag("edts"):
        case tag("dinf"):
        case tag("mvex"):
        case tag("moof"):
        case tag("traf"):
        case tag("mfra"):
        case tag("udta"):
        case tag("ilst"):
        case tag("wave"):
        case tag("sinf"):
        case tag("schi"):
        case tag("tref"):
            return walk(payload, end, depth + 1);
        case tag("free"):
        case tag("hoov"): {
            // The demuxer takes one of these for the movie box when a movie's
            // header is its first box.
            uint64_t first = 0;
            if (in_.number(payload + 4, 4, first) && (first == tag("mvhd") || first == tag("cmov")))
                walk(payload, end, depth + 1);
            return;
        }
        case tag("meta"): {
            // Its boxes start where a handler box does, after a version or not.
            for (int64_t at = payload; at <= end - 8; at += 4) {
                uint64_t word = 0;
                if (!in_.number(at, 4, word)) return;
                if (word == tag("hdlr")) return walk(at - 4, end, depth + 1);
            }
            return;
        }
        case tag("hdlr"): {
            uint64_t handler = 0;
            handler_ = in_.number(payload + 8, 4, handler) ? static_cast<uint32_t>(handler) : 0;
            return;
        }
        case tag("stsd"):
            return descriptions(payload, end, depth);
        case tag("stsz"): {
            if (length < 12) return refuse();
            const uint64_t size = number(payload + 4, 4), count = number(payload + 8, 4);
            if (size == 0)
                table(count, 4, length - 12);
            else if (count > fileSize_ || count * size > fileSize_)
                return refuse(); // samples of `size` bytes each that the file cannot hold
            return claimSamples(count);
        }
        case tag("stz2"): {
            if (length < 12) return refuse();
            const uint64_t bits = number(payload + 7, 1), count = number(payload + 8, 4);
            if (count > fileSize_ || (count * bits + 7) / 8 > static_cast<uint64_t>(length - 12)) return refuse();
            return claimSamples(count);
        }
        case tag("stco"):
        case tag("co64"): {
            if (length < 8) return refuse();
            track_.chunks = number(payload + 4, 4);
            return table(track_.chunks, type == tag("co64") ? 8 : 4, length - 8);
        }
        case tag("stsc"): {
            if (length < 8) return refuse();
            track_.stscAt = payload + 8;
            track_.stscCount = number(payload + 4, 4);
            return table(track_.stscCount, 12, length - 8);
        }
        case tag("stts"):
        case tag("ctts"):
            return fixedTable(payload, length, 8, 8);
        case tag("stss"):
        case tag("stps"):
            return fixedTable(payload, length, 8, 4);
        case tag("dref"):
            return fixedTable(payload, length, 8, 8);
        case tag("elst"): {
            if (length < 8) return refuse();
            return table(number(payload + 4, 4), number(payload, 1) == 1 ? 20 : 12, length - 8);
        }
        case tag("sbgp"): {
            if (length < 12) return refuse();
            const int64_t header = number(payload, 1) == 1 ? 16 : 12;
            if (length < header) return refuse();
            return table(number(payload + header - 4, 4), 8, length - header);
        }
        case tag("trun"): {
            if (length < 8) return refuse();
            const uint64_t flags = number(payload, 4) & 0xffffff;
            const uint64_t count = number(payload + 4, 4);
            const int64_t header = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
            const uint64_t perSample = 4 * static_cast<uint64_t>(std::popcount(flags & 0xf00));
            if (length < header || count > fileSize_) return refuse();
            table(count, perSample, length - header);
            return claimSamples(count);
        }
        case tag("tfra"): {
            if (length < 16) return refuse();
            const uint64_t sizes = number(payload + 8, 4);
            const uint64_t entry = (number(payload, 1) == 1 ? 16 : 8) + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
            return table(number(payload + 12, 4), entry, length - 16);
        }
        case tag("sidx"): {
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
        if (samples_ > fileSize_) refuse();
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
            if (!in_.number(at, 4, size) || size < 8) return;
            const int64_t entryEnd = size > static_cast<uint64_t>(end - at) ? end : at + static_cast<int64_t>(size);
            std::vector<int64_t> starts;
            const bool sound = handler_ == tag("soun") || handler_ == tag("m1a ");
            const bool video = handler_ == tag("vide");
            if (sound || !video) {
                starts.push_back(at + 36);
                uint64_t version = 0;
                if (in_.number(at + 16, 2, version) && version == 1) starts.push_back(at + 52);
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
    // every chunk.
    void endTrack() {
        if (going() && track_.stscCount > 0) {
            uint64_t implied = 0, most = 0, previous = 0, perChunk = 0;
            bool ordered = true;
            for (uint64_t i = 0; going() && i < track_.stscCount && implied <= fileSize_; ++i) {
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
            if (chunkSamples_ > fileSize_) refuse();
        }
        track_ = {};
    }

    // a + b, or more than any file when that overflows.
    static uint64_t addCapped(uint64_t a, uint64_t b) {
        return a > UINT64_MAX - b ? UINT64_MAX : a + b;
    }

    struct Track {
        uint64_t chunks = 0;
        int64_t stscAt = 0;
        uint64_t stscCount = 0;
    };

    Window& in_;
    const uint64_t fileSize_;
    const std::function<bool()>& stopped_;
    IndexCheck result_ = IndexCheck::Fits;
    int64_t boxes_ = 0;
    uint32_t handler_ = 0;
    Track track_;
    uint64_t samples_ = 0;      // claimed by size tables and fragments, the whole file
    uint64_t chunkSamples_ = 0; // implied by chunk tables, the whole file
};

} // namespace

IndexCheck checkIndex(ByteSource& source, const char* demuxer, const std::function<bool()>& stopped) {
    if (std::strcmp(demuxer, "mov") != 0) return IndexCheck::Fits;
    const int64_t size = source.size();
    if (size < 0) return IndexCheck::TooLarge;
    Window window(source, size);
    return Scan(window, size, stopped).run();
}

} // namespace quillorn::decoder

#include "metadata_bounds.h"

#include "byte_window.h"
#include "id3_tags.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace quillorn::decoder {
namespace {

// Chunks or frames between two looks at the stop flag.
constexpr int64_t kStepsPerLook = 65536;
// How far FFmpeg's raw AAC demuxer looks for the next frame after bytes that are
// neither a frame nor a tag: its default probe size, counted from the start.
constexpr int64_t kAdtsResyncLimit = 5'000'000;

constexpr const char* kTagsInflate = "its tags claim to unpack to more than 16 MB";
static_assert(id3::kMaxInflatedBytes == uint64_t{16} << 20, "the message names the bound");

// A chunk's name as its bytes read, without the spaces that pad it ("ID3 ").
std::string nameOf(uint32_t id) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xff);
        name += c >= 0x20 && c < 0x7f ? c : '?';
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

class Check {
public:
    // A source of unknown size is walked as far as it reads, holding nothing known.
    Check(ByteSource& source, const std::function<bool()>& stopped)
        : in_(source, source.size() < 0 ? INT64_MAX : source.size()), size_(in_.size()),
          held_(source.size() < 0 ? 0 : std::min(source.held(), source.size())), stopped_(stopped) {}

    Claims result() const { return result_; }

    // RIFF chunks, as the WAV demuxer reads them until its audio's end.
    void wav() {
        uint64_t form = 0;
        if (!in_.bigEndian(0, 4, form)) return;
        const bool rf64 = form == fourCC("RF64"), bw64 = form == fourCC("BW64");
        int64_t at = 12;
        uint64_t dataSize = 0;
        if (rf64 || bw64) {
            // A "ds64" chunk first, holding the data's 64-bit size.
            uint64_t id = 0, size = 0, data = 0;
            if (!in_.bigEndian(12, 4, id) || id != fourCC("ds64") || !in_.littleEndian(16, 4, size) || size < 24 ||
                !in_.littleEndian(28, 8, data) || static_cast<int64_t>(data) < 0)
                return;
            dataSize = data;
            at = 20 + static_cast<int64_t>(size);
        }
        for (int64_t steps = 1; going() && at <= size_ - 8; ++steps) {
            if (steps % kStepsPerLook == 0 && stop()) return;
            uint64_t id = 0, size = 0;
            if (!in_.bigEndian(at, 4, id) || !in_.littleEndian(at + 4, 4, size)) return;
            const int64_t body = at + 8;
            int64_t next = body + static_cast<int64_t>(size);
            switch (id) {
            case fourCC("data"):
                if (rf64 || bw64)
                    next = dataSize > static_cast<uint64_t>(INT64_MAX - body) ? INT64_MAX : body + static_cast<int64_t>(dataSize);
                else if (size == 0 || size == 0xFFFFFFFF)
                    next = INT64_MAX;
                if (!(rf64 && !bw64) && size == 0) return; // the audio runs to the end
                break;
            case fourCC("LIST"):
            case fourCC("list"):
                if (size < 4) return;
                claim(static_cast<uint32_t>(id), size);
                break;
            case fourCC("bext"):
                claim(static_cast<uint32_t>(id), size);
                break;
            case fourCC("ID3 "):
            case fourCC("id3 "):
                claim(static_cast<uint32_t>(id), size);
                tags(id3::walk(in_, body, 0, 0, stopped_));
                break;
            case fourCC("SMV0"):
                return;
            default:
                break;
            }
            if (next >= size_) return;
            at = next + (next & 1);
        }
    }

    // AIFF chunks, as the AIFF demuxer reads them while its form's size lasts.
    void aiff() {
        uint64_t formSize = 0;
        if (!in_.bigEndian(4, 4, formSize)) return;
        int64_t left = static_cast<int64_t>(formSize) - 4;
        int64_t at = 12;
        for (int64_t steps = 1; going() && left > 0 && at <= size_ - 8; ++steps) {
            if (steps % kStepsPerLook == 0 && stop()) return;
            uint64_t id = 0, raw = 0;
            if (!in_.bigEndian(at, 4, id) || !in_.bigEndian(at + 4, 4, raw)) return;
            const int64_t size = raw > 0x7fffffff ? 0x7fffffff : static_cast<int64_t>(raw);
            left -= size + 8;
            const int64_t body = at + 8;
            int64_t next = body + size;
            if (id == fourCC("ID3 ")) {
                // Read on from the chunk's end, or from where its tags end when
                // they run past it.
                const id3::Tags found = id3::walk(in_, body, 0, size, stopped_);
                tags(found);
                next = std::max(next, found.end);
            }
            if (size & 1) {
                ++next;
                --left;
            }
            at = next;
        }
    }

    // Raw AAC: the demuxer reads frame after frame, and a tag wherever one
    // begins instead; after anything else it looks for the next frame's sync word.
    void adts() {
        int64_t at = sync(0);
        for (int64_t steps = 1; going() && at >= 0 && at <= size_ - 7; ++steps) {
            if (steps % kStepsPerLook == 0 && stop()) return;
            uint8_t head[id3::kHeaderBytes];
            if (!in_.bytes(at, 7, head)) return;
            if (head[0] == 0xFF && (head[1] & 0xF0) == 0xF0) {
                const int64_t frame = ((head[3] & 0x03) << 11) | (head[4] << 3) | (head[5] >> 5);
                if (frame < 7) return;
                at += frame;
                continue;
            }
            if (!in_.bytes(at, id3::kHeaderBytes, head)) return;
            if (id3::isTag(head)) {
                tags(id3::walk(in_, at, 1, 0, stopped_));
                at += id3::tagBytes(head);
                continue;
            }
            at = sync(at + id3::kHeaderBytes);
        }
    }

private:
    bool going() const { return result_.fits(); }
    bool stop() {
        if (going() && stopped_ && stopped_()) result_ = Claims::stopped();
        return !going();
    }

    // A metadata chunk the demuxer reads whole.
    void claim(uint32_t id, uint64_t size) {
        if (going() && size > static_cast<uint64_t>(held_))
            result_ = Claims::refused("its \"" + nameOf(id) + "\" chunk claims more bytes than the file holds");
    }

    void tags(const id3::Tags& found) {
        if (!going()) return;
        if (found.stopped) {
            result_ = Claims::stopped();
            return;
        }
        inflated_ = addCapped(inflated_, found.inflated);
        if (inflated_ > id3::kMaxInflatedBytes) result_ = Claims::refused(kTagsInflate);
    }

    // Where the next sync word lies from `from` on, as the raw AAC demuxer looks
    // for it (within its probe size); -1 when there is none.
    int64_t sync(int64_t from) {
        uint64_t first = 0;
        if (!in_.bigEndian(from, 1, first)) return -1;
        uint32_t state = static_cast<uint32_t>(first);
        for (int64_t at = from + 1; at < size_ && at < kAdtsResyncLimit; ++at) {
            uint64_t next = 0;
            if (!in_.bigEndian(at, 1, next)) return -1;
            state = ((state << 8) | static_cast<uint32_t>(next)) & 0xffff;
            if ((state >> 4) == 0xfff) return at - 1;
        }
        return -1;
    }

    ByteWindow in_;
    const int64_t size_;
    const int64_t held_;
    const std::function<bool()>& stopped_;
    Claims result_;
    uint64_t inflated_ = 0;
};

} // namespace

Claims checkMetadata(ByteSource& source, const char* demuxer, const std::function<bool()>& stopped) {
    const bool wav = std::strcmp(demuxer, "wav") == 0, aiff = std::strcmp(demuxer, "aiff") == 0,
               adts = std::strcmp(demuxer, "aac") == 0;
    if (!wav && !aiff && !adts) return Claims::fit();
    Check check(source, stopped);
    if (wav) check.wav();
    if (aiff) check.aiff();
    if (adts) check.adts();
    return check.result();
}

} // namespace quillorn::decoder

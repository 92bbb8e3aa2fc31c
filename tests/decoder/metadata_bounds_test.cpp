// A file's metadata against the bytes it holds and what its tags may inflate to,
// walked as the demuxers walk it: the edges of each claim, the places FFmpeg meets
// tags, and those it never reads.
#include "metadata_bounds.h"

#include "byte_window.h"
#include "id3_tags.h"
#include "sample_files.h"
#include "sized_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillorn::decoder {
namespace {

namespace b = bombs;
using Verdict = Claims::Verdict;

Claims check(const std::string& bytes, const char* demuxer) {
    MemorySource source(bytes.data(), bytes.size());
    return checkMetadata(source, demuxer, {});
}

struct Case {
    const char* name;
    std::string bytes;
    Verdict expected;
};

void expectAll(const std::vector<Case>& cases, const char* demuxer) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.bytes, demuxer).verdict, c.expected);
    }
}

// A WAV of 100 frames with `around` chunks before and `after` chunks after its data.
std::string wavWith(const std::string& before, const std::string& after = "") {
    return b::wave(b::pcmFormat(1, 8000) + before + b::riffChunk("data", std::string(200, '\x10')) + after);
}

// A chunk whose size field claims `claimed` bytes, holding a few.
std::string claiming(const std::string& id, uint64_t claimed) {
    return id + b::le(claimed, 4) + "INFO" + std::string(12, ' ');
}

TEST(MetadataBounds, AWavsMetadataChunksClaimNoMoreBytesThanTheFileHolds) {
    // The file holds its own length: a chunk may claim as much, not a byte more.
    const auto sized = [](const std::string& id, int64_t extra) {
        std::string file = wavWith("", claiming(id, 0));
        const auto at = file.rfind(id);
        file.replace(at + 4, 4, b::le(static_cast<uint64_t>(static_cast<int64_t>(file.size()) + extra), 4));
        return file;
    };
    expectAll({{"LIST as long as the file", sized("LIST", 0), Verdict::Fit},
               {"LIST a byte longer", sized("LIST", 1), Verdict::Refused},
               {"list, as some writers spell it", sized("list", 1), Verdict::Refused},
               {"bext a byte longer", sized("bext", 1), Verdict::Refused},
               {"id3 a byte longer", sized("id3 ", 1), Verdict::Refused},
               {"a chunk the demuxer only steps over", sized("junk", 1 << 30), Verdict::Fit},
               {"LIST before the data", wavWith(claiming("LIST", 0xfffffff0)), Verdict::Refused},
               // The demuxer reads no further than data whose size is 0 or all ones:
               // its audio runs to the end of the file.
               {"LIST after data of size 0",
                b::wave(b::pcmFormat(1, 8000) + "data" + b::le(0, 4) + claiming("LIST", 0xfffffff0)), Verdict::Fit},
               {"LIST after data of size 0xFFFFFFFF",
                b::wave(b::pcmFormat(1, 8000) + "data" + b::le(0xffffffff, 4) + claiming("LIST", 0xfffffff0)), Verdict::Fit},
               // RF64 keeps its data's size in ds64 and reads on after it.
               {"RF64 with LIST after its data", b::rf64(b::pcmFormat(1, 8000), std::string(200, '\x10'), claiming("LIST", 0xfffffff0)),
                Verdict::Refused},
               {"RF64 whose data runs past the file", b::rf64(b::pcmFormat(1, 8000), std::string(200, '\x10'), "").substr(0, 150),
                Verdict::Fit}},
              "wav");
    EXPECT_EQ(check(wavWith(claiming("LIST", 0xfffffff0)), "wav").refusal,
              "its \"LIST\" chunk claims more bytes than the file holds");

    // The same claim of 512 MB weighed against what a source of its length holds:
    // all of it, or (a sparse file) a few kilobytes.
    const b::SizedFile sparse = b::sparseListClaim();
    test::SizedSource dense(sparse.head, int64_t{512} << 20);
    EXPECT_EQ(checkMetadata(dense, "wav", {}).verdict, Verdict::Fit);
    struct Holding final : ByteSource {
        test::SizedSource& in;
        explicit Holding(test::SizedSource& source) : in(source) {}
        int64_t read(uint8_t* into, int64_t size) override { return in.read(into, size); }
        bool seek(int64_t position) override { return in.seek(position); }
        int64_t size() const override { return in.size(); }
        int64_t held() const override { return 4096; }
    } holdingLittle(dense);
    EXPECT_EQ(checkMetadata(holdingLittle, "wav", {}).verdict, Verdict::Refused);
}

// 16 MB of inflated frames, all tags of a file together: as many and no more, in
// every place FFmpeg meets a tag.
TEST(MetadataBounds, TagsClaimToInflateToSixteenMegabytesAtMost) {
    const uint32_t eighth = static_cast<uint32_t>(id3::kMaxInflatedBytes / 8);
    const std::string full = b::compressedTagClaim(8, eighth);
    const std::string half = b::compressedTagClaim(4, eighth);
    const std::string more = b::compressedTagClaim(1, 1);
    const std::string pcm(200, '\x10');
    const std::string adts = test::fileBytes(test::decoderFixture("signal.aac"));

    expectAll({{"an id3 chunk of 16 MB inflated", wavWith("", b::riffChunk("id3 ", full)), Verdict::Fit},
               {"and a byte more in a second tag", wavWith("", b::riffChunk("id3 ", full + more)), Verdict::Refused},
               {"two chunks of 8 MB", wavWith(b::riffChunk("id3 ", half), b::riffChunk("ID3 ", half)), Verdict::Fit},
               {"two chunks of 8 MB and a byte", wavWith(b::riffChunk("id3 ", half + more), b::riffChunk("ID3 ", half)),
                Verdict::Refused},
               // FFmpeg reads tags on past the chunk that holds the first.
               {"a tag right after an empty id3 chunk", b::wave(b::pcmFormat(1, 8000) + b::riffChunk("data", pcm) + "id3 " +
                                                                b::le(0, 4) + full + more),
                Verdict::Refused}},
              "wav");
    expectAll({{"an ID3 chunk of 16 MB inflated", b::aiff(pcm, b::aiffChunk("ID3 ", full)), Verdict::Fit},
               {"and a byte more", b::aiff(pcm, b::aiffChunk("ID3 ", full + more)), Verdict::Refused}},
              "aiff");
    expectAll({{"tags between frames, 16 MB inflated", b::adtsWithTag(adts, half + half), Verdict::Fit},
               {"and a byte more", b::adtsWithTag(b::adtsWithTag(adts, half + half), more), Verdict::Refused},
               {"frames found after junk in front", std::string(4, 'x') + b::adtsWithTag(adts, half + half + more),
                Verdict::Refused}},
              "aac");
    EXPECT_EQ(check(b::aiff(pcm, b::aiffChunk("ID3 ", full + more)), "aiff").refusal,
              "its tags claim to unpack to more than 16 MB");
    // Other containers, and tags in front of a file (never handed to FFmpeg), are
    // not the check's.
    EXPECT_EQ(check(full + more + adts, "mp3").verdict, Verdict::Fit);
}

// The frames counted are the frames FFmpeg inflates, found where it finds them.
TEST(MetadataBounds, TagFramesAreWalkedAsFFmpegWalksThem) {
    const auto walked = [](const std::string& tags, int maxTags = 0) {
        MemorySource source(tags.data(), tags.size());
        ByteWindow in(source, static_cast<int64_t>(tags.size()));
        return id3::walk(in, 0, maxTags, 0, {});
    };
    // Text that packs little, so that frames take more than 127 bytes.
    std::string text = "\x03";
    for (uint32_t seed = 7; text.size() < 1001;) {
        seed = seed * 1664525u + 1013904223u;
        text += static_cast<char>('a' + (seed >> 24) % 26);
    }
    const std::string frame = b::id3Frame(4, "TIT2", text, true);
    EXPECT_EQ(walked(b::id3Tag(4, frame)).inflated, 1001u);
    EXPECT_EQ(walked(b::id3Tag(3, b::id3Frame(3, "TIT2", text, true) + b::id3Frame(3, "TPE1", text, true))).inflated, 2002u)
        << "2.3 tags read with 2.4's flags, as FFmpeg reads them";
    // Plain sizes in a 2.4 tag (some writers do that): FFmpeg takes the reading after
    // which another frame's name follows, so the second frame counts too.
    const std::string plainSizes = b::id3Frame(3, "TIT2", text, true) + b::id3Frame(3, "TPE1", text, true);
    EXPECT_EQ(walked(b::id3Tag(4, plainSizes + std::string(10, '\0'))).inflated, 2002u);
    // The last frame, with nothing after it that reads as a name, ends the walk.
    EXPECT_EQ(walked(b::id3Tag(4, plainSizes)).inflated, 1001u);
    // Encrypted frames are skipped, not inflated.
    std::string encrypted = frame;
    encrypted[9] = 0x0d;
    EXPECT_EQ(walked(b::id3Tag(4, encrypted + frame)).inflated, 1001u);
    // Empty frames are stepped over; padding with a size ends the frames.
    EXPECT_EQ(walked(b::id3Tag(4, std::string(20, '\0') + frame)).inflated, 1001u);
    const std::string padding = std::string(4, '\0') + b::be(5, 4) + b::be(0, 2) + std::string(5, '\0');
    EXPECT_EQ(walked(b::id3Tag(4, padding + frame)).inflated, 0u);
    // A tag's end, with an ID3v2.4 footer, and tags that follow one another.
    std::string footed = b::id3Tag(4, frame);
    footed[5] = 0x10;
    footed += "3DI" + footed.substr(3, 7);
    const std::string both = footed + b::id3Tag(3, b::id3Frame(3, "TIT2", text, true)) + "after";
    const id3::Tags tags = walked(both);
    EXPECT_EQ(tags.count, 2);
    EXPECT_EQ(tags.inflated, 2002u);
    EXPECT_EQ(tags.end, static_cast<int64_t>(both.size()) - 5);
    EXPECT_EQ(walked(both, 1).end, static_cast<int64_t>(footed.size())) << "one tag asked for";
}

TEST(MetadataBounds, AStopRequestEndsALongWalk) {
    // A WAV of nothing but small chunks after its format.
    std::string chunks;
    for (int i = 0; i < 200000; ++i) chunks += b::riffChunk("junk", "");
    const std::string wav = b::wave(b::pcmFormat(1, 8000) + chunks);
    MemorySource source(wav.data(), wav.size());
    EXPECT_EQ(checkMetadata(source, "wav", [] { return true; }).verdict, Verdict::Stopped);
}

} // namespace
} // namespace quillorn::decoder

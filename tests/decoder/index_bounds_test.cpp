// An MP4's index against the bytes its file holds and the frames a sample can use:
// the index bombs refused before FFmpeg builds their index, in little time and
// memory, whatever road their bytes take; every well-formed fixture passes.
#include "index_bounds.h"
#include "support/resident_memory.h"
#include "sample_decoder.h"
#include "sample_files.h"
#include "sized_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <unistd.h>

namespace quillorn::decoder {
namespace {

using test::decoderFixture;
using Verdict = Claims::Verdict;

const char* const kWellFormed[] = {"signal-aac.m4a", "signal-aac-indexed-first.m4a", "signal-alac.m4a",
                                   "signal-6ch.m4a", "signal-aac-fragmented.m4a",     "signal-pcm16.mov"};

TEST(IndexBounds, EveryBombIsRefusedWithinASecondAndAFewMegabytes) {
    for (const test::Bomb& bomb : test::bombs()) {
        SCOPED_TRACE(bomb.what);
        FileSource file(decoderFixture(bomb.file));
        ASSERT_TRUE(file.opened()) << file.error();
        const test::PeakRise peak;
        const auto start = std::chrono::steady_clock::now();
        DecodedAudio audio;
        const Status status = decode(file, {}, audio);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string refusal = bomb.refusal;
        EXPECT_EQ(status, bomb.decodes ? Status::Decoded : refusal.empty() ? Status::NotAudio : Status::Refused);
        EXPECT_EQ(audio.refusal(), refusal);
        if (bomb.decodes) EXPECT_EQ(audio.frames(), test::kSignalFrames);
        EXPECT_LT(seconds, 1.0);
        if (peak.measured()) EXPECT_LT(peak.kb(), 8 * 1024) << "KiB above what the process held";
    }
}

TEST(IndexBounds, TheMp4BombsFailTheCheckAndEveryWellFormedFilePasses) {
    for (const test::Bomb& bomb : test::bombs()) {
        const std::string name = bomb.file;
        if (name.find(".m4a") == std::string::npos && name.find(".mov") == std::string::npos) continue;
        SCOPED_TRACE(name);
        FileSource file(decoderFixture(name));
        EXPECT_EQ(checkIndex(file, "mov", {}).verdict, Verdict::Refused);
    }
    for (const char* name : kWellFormed) {
        SCOPED_TRACE(name);
        FileSource file(decoderFixture(name));
        EXPECT_EQ(checkIndex(file, "mov", {}).verdict, Verdict::Fit);
        DecodedAudio audio;
        file.seek(0);
        ASSERT_EQ(decode(file, {}, audio), Status::Decoded);
        // A fragment says nothing of the encoder's delay and padding.
        EXPECT_GE(audio.frames(), test::kSignalFrames);
        EXPECT_LE(audio.frames(), test::kSignalFrames + 2048);
    }
    // Other containers are not its matter.
    FileSource caf(decoderFixture("bomb-pakt.caf"));
    EXPECT_EQ(checkIndex(caf, "caf", {}).verdict, Verdict::Fit);
}

TEST(IndexBounds, TablesMustFitTheirBoxesAndTheFile) {
    // The AAC fixture with its index first: its stsz box holds a table of 12 sizes,
    // its stco one offset.
    const std::string aac = test::fileBytes(decoderFixture("signal-aac-indexed-first.m4a"));
    const auto check = [](const std::string& bytes) {
        MemorySource source(bytes.data(), bytes.size());
        return checkIndex(source, "mov", {}).verdict;
    };
    ASSERT_EQ(check(aac), Verdict::Fit);
    const struct {
        const char* name;
        std::string bytes;
        Verdict expected;
    } cases[] = {
        {"13 sizes in a table of 12", test::patched(aac, "stsz", 0, 12, 13, 4), Verdict::Refused},
        {"11 sizes in a table of 12", test::patched(aac, "stsz", 0, 12, 11, 4), Verdict::Fit},
        {"one size for all, as many samples as bytes in the file",
         test::patched(test::patched(aac, "stsz", 0, 8, 1, 4), "stsz", 0, 12, aac.size(), 4), Verdict::Fit},
        {"one size for all, a sample more than bytes in the file",
         test::patched(test::patched(aac, "stsz", 0, 8, 1, 4), "stsz", 0, 12, aac.size() + 1, 4), Verdict::Refused},
        {"two chunk offsets in a table of one", test::patched(aac, "stco", 0, 8, 2, 4), Verdict::Refused},
        {"a chunk of more samples than bytes in the file", test::patched(aac, "stsc", 0, 16, aac.size() + 1, 4),
         Verdict::Refused},
        {"a compressed index", test::patched(aac, "moov", 0, 0, 0x636d6f76, 4), Verdict::Refused},
        {"a sample table box too short for its own fields", test::patched(aac, "stsz", 0, -4, 16, 4), Verdict::Refused},
    };
    // A fragment's samples may take their sizes from its header: no per-sample
    // fields at all, as many samples as the file has bytes at most.
    const std::string fragmented = test::fileBytes(decoderFixture("signal-aac-fragmented.m4a"));
    const std::string defaults = test::patched(fragmented, "trun", 0, 4, 0x000001, 4);
    const struct {
        const char* name;
        std::string bytes;
        Verdict expected;
    } fragments[] = {
        {"a fragment of 12 samples without per-sample fields", defaults, Verdict::Fit},
        {"as many samples as bytes in the file", test::patched(defaults, "trun", 0, 8, fragmented.size(), 4), Verdict::Fit},
        {"a sample more", test::patched(defaults, "trun", 0, 8, fragmented.size() + 1, 4), Verdict::Refused},
        {"13 samples with sizes in room for 12", test::patched(fragmented, "trun", 0, 8, 13, 4), Verdict::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.bytes), c.expected);
    }
    for (const auto& c : fragments) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.bytes), c.expected);
    }
    // A stop request ends a scan of many boxes (here a file of nothing else).
    std::string boxes = aac.substr(0, 28);
    for (int i = 0; i < 20000; ++i) boxes += test::bigEndian(8, 4) + "free";
    MemorySource source(boxes.data(), boxes.size());
    EXPECT_EQ(checkIndex(source, "mov", [] { return true; }).verdict, Verdict::Stopped);
}

// Whatever the file's size, a sample uses no more index entries than the longest
// sample has frames: a dense file may hold a byte for each of 80 million samples.
// Each track, and all of them together; a sound track whose samples last one tick
// each (uncompressed audio) is indexed in pieces of its chunks, and only the
// bytes held bound it.
TEST(IndexBounds, TracksClaimNoMoreEntriesThanTheLongestSampleHasFrames) {
    const bombs::Aac aac = bombs::readAac(test::fileBytes(decoderFixture("signal-aac-indexed-first.m4a")));
    const auto check = [](const bombs::SizedFile& file) {
        test::SizedSource source(file.head, file.size);
        return checkIndex(source, "mov", {});
    };
    const uint32_t limit = static_cast<uint32_t>(kMaxSampleFrames);
    const int64_t room = int64_t{1} << 30; // a dense GiB: the bytes held never decide
    struct Case {
        const char* name;
        bombs::SizedFile file;
        Verdict expected;
    };
    const Case cases[] = {
        {"one track of as many samples as the longest sample has frames", bombs::indexClaim(aac, limit, 1, room), Verdict::Fit},
        {"a sample more", bombs::indexClaim(aac, limit + 1, 1, room), Verdict::Refused},
        {"three tracks of a third each", bombs::indexClaim(aac, limit / 3, 3, room), Verdict::Fit},
        {"three tracks of a third each and a sample more", bombs::indexClaim(aac, limit / 3 + 1, 3, room), Verdict::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Claims claims = check(c.file);
        EXPECT_EQ(claims.verdict, c.expected);
        if (c.expected == Verdict::Refused) EXPECT_EQ(claims.refusal, test::kIndexBeyondSample);
    }

    // A time table counts samples too: 12 sizes, but a time table of 30 million.
    const std::string indexed = test::fileBytes(decoderFixture("signal-aac-indexed-first.m4a"));
    const std::string timed = test::patched(indexed, "stts", 0, 12, limit + 1, 4); // the first entry's count
    test::SizedSource source(timed, room);
    EXPECT_EQ(checkIndex(source, "mov", {}).verdict, Verdict::Refused);

    // Uncompressed audio whose samples are frames, an hour of it at 48 kHz in a file
    // that holds its 691 MB: indexed in pieces, never sample by sample.
    const std::string pcm = test::fileBytes(decoderFixture("signal-pcm16.mov"));
    constexpr uint32_t kHour = 3600 * 48000;
    const std::string hour = test::patched(test::patched(test::patched(pcm, "stts", 0, 12, kHour, 4), "stsz", 0, 12, kHour, 4),
                                           "stsc", 0, 16, kHour, 4);
    test::SizedSource hourLong(hour, int64_t{kHour} * 4 + 65536);
    EXPECT_EQ(checkIndex(hourLong, "mov", {}).verdict, Verdict::Fit);
    // The same claims in a file that holds a tenth of them.
    test::SizedSource tooShort(hour, int64_t{kHour} / 10);
    EXPECT_EQ(checkIndex(tooShort, "mov", {}).verdict, Verdict::Refused);
}

// A sparse file's holes hold nothing: its claims are weighed against the bytes it
// occupies on disk, not its size.
TEST(IndexBounds, ASparseFileHoldsOnlyTheBytesWrittenToIt) {
    std::string pattern = "/tmp/quillorn-sparse-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const bombs::Aac aac = bombs::readAac(test::fileBytes(decoderFixture("signal-aac-indexed-first.m4a")));
    const test::SizedBomb sparse{"20 million samples", bombs::indexClaim(aac, 20'000'000, 1, int64_t{1} << 30), false, ""};
    const std::string path = pattern + "/sparse.m4a";
    ASSERT_TRUE(test::writeSized(path, sparse));
    FileSource file(path);
    ASSERT_TRUE(file.opened());
    EXPECT_EQ(file.size(), int64_t{1} << 30);
    EXPECT_LT(file.held(), int64_t{1} << 20) << "a file system that keeps holes";
    const Claims claims = checkIndex(file, "mov", {});
    EXPECT_EQ(claims.verdict, Verdict::Refused);
    EXPECT_EQ(claims.refusal, test::kIndexBeyondFile);
    // The same claims where every byte is there fit the file.
    test::SizedSource dense(sparse.file.head, sparse.file.size);
    EXPECT_EQ(checkIndex(dense, "mov", {}).verdict, Verdict::Fit);
    ::unlink(path.c_str());
    ::rmdir(pattern.c_str());
}

} // namespace
} // namespace quillorn::decoder

// An MP4's index against its file's size: the index bombs refused before FFmpeg
// builds their index, in little time and memory, whatever road their bytes take;
// every well-formed fixture passes.
#include "index_bounds.h"
#include "sample_decoder.h"
#include "sample_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace quillorn::decoder {
namespace {

using test::decoderFixture;

// The process's resident and peak resident memory in KiB (/proc/self/status).
int64_t statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    return -1;
}

// Lowers the peak to what the process holds now (Linux 4.0 on).
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

const char* const kWellFormed[] = {"signal-aac.m4a", "signal-aac-indexed-first.m4a", "signal-alac.m4a",
                                   "signal-6ch.m4a", "signal-aac-fragmented.m4a",     "signal-pcm16.mov"};

TEST(IndexBounds, EveryBombIsRefusedWithinASecondAndAFewMegabytes) {
    const bool peaks = resetPeak();
    for (const test::Bomb& bomb : test::bombs()) {
        SCOPED_TRACE(bomb.what);
        FileSource file(decoderFixture(bomb.file));
        ASSERT_TRUE(file.opened()) << file.error();
        if (peaks) ASSERT_TRUE(resetPeak());
        const int64_t before = statusKb("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        DecodedAudio audio;
        const Status status = decode(file, {}, audio);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(status, bomb.decodes ? Status::Decoded : Status::NotAudio);
        if (bomb.decodes) EXPECT_EQ(audio.frames(), test::kSignalFrames);
        EXPECT_LT(seconds, 1.0);
        if (peaks) EXPECT_LT(statusKb("VmHWM:") - before, 8 * 1024) << "KiB above what the process held";
    }
}

TEST(IndexBounds, TheMp4BombsFailTheCheckAndEveryWellFormedFilePasses) {
    for (const test::Bomb& bomb : test::bombs()) {
        const std::string name = bomb.file;
        if (name.find(".m4a") == std::string::npos && name.find(".mov") == std::string::npos) continue;
        SCOPED_TRACE(name);
        FileSource file(decoderFixture(name));
        EXPECT_EQ(checkIndex(file, "mov", {}), IndexCheck::TooLarge);
    }
    for (const char* name : kWellFormed) {
        SCOPED_TRACE(name);
        FileSource file(decoderFixture(name));
        EXPECT_EQ(checkIndex(file, "mov", {}), IndexCheck::Fits);
        DecodedAudio audio;
        file.seek(0);
        ASSERT_EQ(decode(file, {}, audio), Status::Decoded);
        // A fragment says nothing of the encoder's delay and padding.
        EXPECT_GE(audio.frames(), test::kSignalFrames);
        EXPECT_LE(audio.frames(), test::kSignalFrames + 2048);
    }
    // Other containers are not its matter.
    FileSource caf(decoderFixture("bomb-pakt.caf"));
    EXPECT_EQ(checkIndex(caf, "caf", {}), IndexCheck::Fits);
}

TEST(IndexBounds, TablesMustFitTheirBoxesAndTheFile) {
    // The AAC fixture with its index first: its stsz box holds a table of 12 sizes,
    // its stco one offset.
    const std::string aac = test::fileBytes(decoderFixture("signal-aac-indexed-first.m4a"));
    const auto check = [](const std::string& bytes) {
        MemorySource source(bytes.data(), bytes.size());
        return checkIndex(source, "mov", {});
    };
    ASSERT_EQ(check(aac), IndexCheck::Fits);
    const struct {
        const char* name;
        std::string bytes;
        IndexCheck expected;
    } cases[] = {
        {"13 sizes in a table of 12", test::patched(aac, "stsz", 0, 12, 13, 4), IndexCheck::TooLarge},
        {"11 sizes in a table of 12", test::patched(aac, "stsz", 0, 12, 11, 4), IndexCheck::Fits},
        {"one size for all, as many samples as bytes in the file",
         test::patched(test::patched(aac, "stsz", 0, 8, 1, 4), "stsz", 0, 12, aac.size(), 4), IndexCheck::Fits},
        {"one size for all, a sample more than bytes in the file",
         test::patched(test::patched(aac, "stsz", 0, 8, 1, 4), "stsz", 0, 12, aac.size() + 1, 4), IndexCheck::TooLarge},
        {"two chunk offsets in a table of one", test::patched(aac, "stco", 0, 8, 2, 4), IndexCheck::TooLarge},
        {"a chunk of more samples than bytes in the file", test::patched(aac, "stsc", 0, 16, aac.size() + 1, 4),
         IndexCheck::TooLarge},
        {"a compressed index", test::patched(aac, "moov", 0, 0, 0x636d6f76, 4), IndexCheck::TooLarge},
        {"a sample table box too short for its own fields", test::patched(aac, "stsz", 0, -4, 16, 4), IndexCheck::TooLarge},
    };
    // A fragment's samples may take their sizes from its header: no per-sample
    // fields at all, as many samples as the file has bytes at most.
    const std::string fragmented = test::fileBytes(decoderFixture("signal-aac-fragmented.m4a"));
    const std::string defaults = test::patched(fragmented, "trun", 0, 4, 0x000001, 4);
    const struct {
        const char* name;
        std::string bytes;
        IndexCheck expected;
    } fragments[] = {
        {"a fragment of 12 samples without per-sample fields", defaults, IndexCheck::Fits},
        {"as many samples as bytes in the file", test::patched(defaults, "trun", 0, 8, fragmented.size(), 4), IndexCheck::Fits},
        {"a sample more", test::patched(defaults, "trun", 0, 8, fragmented.size() + 1, 4), IndexCheck::TooLarge},
        {"13 samples with sizes in room for 12", test::patched(fragmented, "trun", 0, 8, 13, 4), IndexCheck::TooLarge},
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
    EXPECT_EQ(checkIndex(source, "mov", [] { return true; }), IndexCheck::Stopped);
}

} // namespace
} // namespace quillorn::decoder

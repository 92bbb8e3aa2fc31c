/*
 * Tests the link and reveal helpers: isSecureLink is checked against a table of addresses, and
 * openLink and reveal are run against a script named xdg-open placed first on PATH. The script
 * records its argument count and its arguments. The fixture's SetUp writes the script and puts its
 * folder at the front of PATH, and TearDown restores the saved PATH. opened() polls for the record
 * because the script runs in a process of its own. A test's absence of a record shows that nothing
 * was started.
 */
#include "Opener.h"

#include "plugin/support/juce_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace quillorn::plugin::opener {
namespace {

TEST(OpenerLinks, OnlyPlainSecureAddressesPass) {
    const struct {
        juce::String url;
        bool passes;
    } cases[] = {
        {"https://quillorn.example/share/abc?x=1&y=%20#top", true},
        {"https://example.invalid/a$(touch${IFS}x)b", false},  // braces are not URL characters
        {"https://example.invalid/a$(touch$IFS/tmp/x)b", true},  // legal characters, harmless without a shell
        {"https://example.invalid/a'b'", true},
        {"http://quillorn.example/", false},
        {"HTTPS://quillorn.example/", false},
        {"Https://quillorn.example/", false},
        {" https://quillorn.example/", false},
        {"https://", false},
        {"https:///path", false},
        {"https://?q", false},
        {"https://quillorn.example/a b", false},
        {"https://quillorn.example/\"quoted\"", false},
        {"https://quillorn.example/a\\b", false},
        {"https://quillorn.example/a`id`", false},
        {"https://quillorn.example/<script>", false},
        {"https://quillorn.example/\nsecond", false},
        {"https://quillorn.example/\t", false},
        {juce::String::fromUTF8("https://quillorn.example/caf\xc3\xa9"), false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
        {"https://x/" + juce::String::repeatedString("a", kMaxLinkBytes - 10), true},
        {"https://x/" + juce::String::repeatedString("a", kMaxLinkBytes - 9), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSecureLink(c.url), c.passes) << c.url;
}

// A stand-in xdg-open, first on PATH, that writes its argument count and
// arguments (one per line) into a file.
class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        bin = quillorn::test::testHome().getChildFile("fake-bin");
        bin.deleteRecursively();
        ASSERT_TRUE(bin.createDirectory());
        record = bin.getChildFile("opened.txt");
        const auto script = bin.getChildFile("xdg-open");
        // The script writes to a .part file and then renames it, so opened() never reads a record
        // that is only half written.
        ASSERT_TRUE(script.replaceWithText("#!/bin/sh\n"
                                           "out='" + record.getFullPathName() + "'\n"
                                           "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\"\n"
                                           "mv \"$out.part\" \"$out\"\n",
                                           false, false, "\n"));
        ASSERT_TRUE(script.setExecutePermission(true));
        savedPath = std::getenv("PATH");
        setenv("PATH", (bin.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }

    void TearDown() override {
        setenv("PATH", savedPath.toRawUTF8(), 1);
    }

    // The fake's record once it has run (it runs in a process of its own).
    std::vector<juce::String> opened() {
        // Waits up to 500 rounds of 10 ms, about 5 s, for the record; past that, the lines are
        // read as they stand and the comparison fails instead of the wait going on.
        for (int i = 0; i < 500 && !record.existsAsFile(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        juce::StringArray lines;
        record.readLines(lines);
        lines.removeEmptyStrings(false);
        return {lines.begin(), lines.end()};
    }

    juce::File bin, record;
    juce::String savedPath;
};

TEST_F(Opener, ALinkReachesTheOpenerAsOneArgumentAndNoShellRunsIt) {
    const auto marker = quillorn::test::testHome().getChildFile("X");
    // The URL is built from $( ), ; and & and quotes that a shell would act on. An argument count
    // of 1 and no marker file show that the URL went out as one argument that no shell expanded.
    const auto url = "https://example.invalid/a$(touch$IFS" + marker.getFullPathName() + ")b;touch$IFS" +
                     marker.getFullPathName() + "&'x'";
    ASSERT_TRUE(isSecureLink(url));
    ASSERT_TRUE(openLink(url));
    EXPECT_EQ(opened(), (std::vector<juce::String>{"1", url}));
    EXPECT_FALSE(marker.exists());
}

TEST_F(Opener, ALinkThatIsNotSecureStartsNothing) {
    EXPECT_FALSE(openLink("http://quillorn.example/"));
    EXPECT_FALSE(openLink("https://quillorn.example/a b"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(record.exists());
}

TEST_F(Opener, RevealOpensTheFolderOfAFileOrTheFolderItself) {
    const auto folder = quillorn::test::testHome().getChildFile("Music/Quillorn/Recordings $(x)");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("take 1.wav");
    ASSERT_TRUE(file.replaceWithText("riff"));

    ASSERT_TRUE(reveal(file));
    EXPECT_EQ(opened(), (std::vector<juce::String>{"1", folder.getFullPathName()}));

    // The record is deleted between calls, so opened() waits for the next run instead of reading
    // the last one.
    record.deleteFile();
    ASSERT_TRUE(reveal(folder));
    EXPECT_EQ(opened(), (std::vector<juce::String>{"1", folder.getFullPathName()}));

    record.deleteFile();
    EXPECT_FALSE(reveal(folder.getChildFile("missing.wav")));
    EXPECT_FALSE(reveal(juce::File()));
}

TEST_F(Opener, AMissingOpenerIsReportedAsNotStarted) {
    // With PATH naming a folder that does not exist, no opener can be found and both calls must
    // report failure; TearDown still restores PATH.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(openLink("https://quillorn.example/"));
    EXPECT_FALSE(reveal(quillorn::test::testHome()));
}

} // namespace
} // namespace quillorn::plugin::opener

/*
 * Checks that systemLog strips ASCII control characters before a line reaches the current sink,
 * and that text beyond ASCII passes through unchanged. It also checks that setLogSink returns the
 * sink it replaces, and that the default sink writes to standard error behind a name-and-pid
 * prefix. CapturedLog installs a capturing sink when it is built and restores the previous one
 * when destroyed, so each test leaves the global sink as it found it.
 */
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace quillorn::plugin {
namespace {

// Captures what systemLog passes on while it lives.
struct CapturedLog {
    std::vector<juce::String> lines;
    // The member initializer calls setLogSink at construction, so capture starts as soon as the
    // object exists and previous holds whatever sink was there before.
    LogSink previous = setLogSink([this](const juce::String& line) { lines.push_back(line); });
    ~CapturedLog() { setLogSink(std::move(previous)); }
};

TEST(SystemLog, ControlCharactersAreRemovedSoNoLineCanBeForged) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"page: hello", "page: hello"},
        {"patch: a\nfx: processor created (VST3, 2 in / 2 out)", "patch: afx: processor created (VST3, 2 in / 2 out)"},
        {"a\r\nb", "ab"},
        {"tab\there", "tabhere"},
        {"escape \x1b[31mred", "escape [31mred"},
        {"delete\x7f", "delete"},
        {"\x01\x1f", ""},
    };
    CapturedLog log;
    for (const auto& c : cases)
        systemLog(juce::String::fromUTF8(c.in));
    // One captured entry per input shows that removing a newline joins the text instead of
    // splitting it into two lines; the last case shows that a line made only of control characters
    // still yields one empty entry.
    ASSERT_EQ(log.lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(log.lines[i], juce::String::fromUTF8(cases[i].out)) << cases[i].in;
}

TEST(SystemLog, TextBeyondAsciiIsKept) {
    CapturedLog log;
    systemLog(juce::String::fromUTF8("patch: Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb9"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], juce::String::fromUTF8("patch: Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb9"));
}

TEST(SystemLog, SetLogSinkHandsBackThePreviousSink) {
    std::vector<juce::String> first, second;
    auto original = setLogSink([&](const juce::String& l) { first.push_back(l); });
    auto mine = setLogSink([&](const juce::String& l) { second.push_back(l); });
    systemLog("one");
    setLogSink(std::move(mine));
    systemLog("two");
    setLogSink(std::move(original));
    EXPECT_EQ(first, std::vector<juce::String>{"two"});
    EXPECT_EQ(second, std::vector<juce::String>{"one"});
}

// The system log sink mirrors each line to standard error, tagged with the
// program's identifier; the line is data, never a format.
TEST(SystemLog, TheSystemLogWritesTheLineVerbatimUnderTheProgramsName) {
    const auto file = juce::File::createTempFile("stderr");
    // The real stderr descriptor is kept so it can be put back afterwards; redirecting it to a
    // file is how the default sink's output is read.
    const int saved = dup(STDERR_FILENO);
    const int fd = open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, STDERR_FILENO);
    close(fd);

    // Used as a printf format, these % sequences would read or write memory; finding them
    // literally in the file shows the line went out as plain data.
    systemLog("usage stats: 100% %s%n%x done");

    dup2(saved, STDERR_FILENO);
    close(saved);
    const auto written = file.loadFileAsString();
    file.deleteFile();
    EXPECT_TRUE(written.startsWith("quillorn[" + juce::String(getpid()) + "]: ")) << written;
    EXPECT_TRUE(written.contains("usage stats: 100% %s%n%x done\n")) << written;
}

} // namespace
} // namespace quillorn::plugin

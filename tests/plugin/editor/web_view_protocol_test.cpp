// The lines the editor and its web view program exchange: writing and reading
// each message, refusing what cannot travel in a line or is not a message, and
// cutting a byte stream into lines however it arrives.
#include "WebViewProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillorn::test {
namespace {

using plugin::webview::Kind;
namespace webview = plugin::webview;

TEST(WebViewProtocol, EachMessageReadsBackAsWritten) {
    const std::pair<Kind, std::string> cases[] = {
        {Kind::Origin, "http://127.0.0.1:8123/"},
        {Kind::Load, "http://127.0.0.1:8123/3f9a/index.html?v=2"},
        {Kind::Window, "20971523"},
        {Kind::Parent, "4194317"},
        {Kind::Hide, ""},
        {Kind::Show, ""},
        {Kind::Covered, ""},
        {Kind::Uncovered, ""},
        {Kind::Outside, "https://freesound.org/people/x y/"},
        {Kind::Problem, "the page did not load (Could not connect: Connection refused)"},
        {Kind::Problem, ""},
        {Kind::Outside, "caf\xc3\xa9 \xe2\x80\x94 text as it came"},
    };
    for (const auto& [kind, text] : cases) {
        const std::string line = webview::format(kind, text);
        ASSERT_FALSE(line.empty()) << text;
        ASSERT_EQ(line.back(), '\n');
        const auto message = webview::parse(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(message.has_value()) << line;
        EXPECT_EQ(message->kind, kind);
        EXPECT_EQ(message->text, text);
    }
}

TEST(WebViewProtocol, TextThatCannotTravelInALineIsNotWritten) {
    const std::string cases[] = {
        "http://127.0.0.1:8123/\nload https://evil.example/",
        "a\rb",
        std::string("a\0b", 3),
        std::string(webview::kMaxLineBytes, 'x'),
    };
    for (const auto& text : cases) EXPECT_EQ(webview::format(Kind::Load, text), "") << text.size();
    // The longest text that fits, with "load", a space and the newline.
    EXPECT_FALSE(webview::format(Kind::Load, std::string(webview::kMaxLineBytes - 6, 'x')).empty());
}

TEST(WebViewProtocol, LinesThatAreNoMessageAreRefused) {
    const char* cases[] = {
        "",
        "load",                 // no space
        "LOAD http://a/",       // words are lower case
        "navigate http://a/",   // no such word
        " load http://a/",
        "window",
        "window ",
        "window abc",
        "window -5",
        "window 0",
        "window 4294967296",    // more than 32 bits
        "window 12345678901",
        "window 42 ",
        "window +42",
        "parent",
        "parent ",
        "parent 0x40000d",      // decimal only
        "parent 4294967296",
        "hide",                 // no space
        "hide now",             // nothing follows "hide", "show", "covered" or "uncovered"
        "show 1",
        "covered yes",
        "uncovered 1",
    };
    for (const char* line : cases) EXPECT_FALSE(webview::parse(line).has_value()) << '"' << line << '"';
    EXPECT_EQ(webview::windowId("4294967295"), 4294967295u);
    EXPECT_EQ(webview::windowId("1"), 1u);
}

// However the bytes arrive (all at once, one at a time, in odd pieces), the same
// lines come out; a line beyond the limit is dropped whole and the next one kept.
TEST(WebViewProtocol, TheReaderCutsLinesWhateverThePieces) {
    const std::string longLine = "load " + std::string(webview::kMaxLineBytes, 'y');
    const std::string stream = "window 7\nload http://a/\n" + longLine + "\nproblem p\n\noutside o\nproblem unfinished";
    const std::vector<std::string> expected = {"window 7", "load http://a/", "problem p", "", "outside o"};
    for (const std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
        webview::LineReader reader;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            reader.feed(stream.data() + at, std::min(piece, stream.size() - at),
                        [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, expected) << "pieces of " << piece;
        EXPECT_EQ(reader.droppedLines(), 1u) << "pieces of " << piece;
    }
}

} // namespace
} // namespace quillorn::test

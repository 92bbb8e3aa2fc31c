// What the editor and its web view program (quillorn-webview) say to each other.
//
// The web view runs in a program of its own: WebKitGTK needs GTK 3, which must
// never be loaded into a host that may already hold GTK 2 (Ardour does), and a
// fork of a host is no place to start a toolkit. The editor starts the program
// with one end of a socket pair and talks over it in lines of text, one message a
// line: a word, a space and the message's text.
//
//   editor to web view:  origin <address>   the page server's root; the view stays under it
//                        load <address>     go to this address
//                        parent <id>        the editor's X window to show the page in
//                                           (decimal)
//                        hide, show         the editor went off screen or came back:
//                                           the page stops drawing while hidden
//   web view to editor:  window <id>        the page's own X window, now shown inside
//                                           the editor's (decimal)
//                        covered, uncovered the editor's window became fully covered by
//                                           other windows, or no longer is (what the X
//                                           server says of it: the editor's own
//                                           process hears nothing of its windows' fate)
//                        outside <address>  an address the view refused to show (a link
//                                           out of the page, a new window)
//                        problem <text>     something the editor should log
//
// Plain C++ (no JUCE, no GTK): both programs compile it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillorn::plugin::webview {

enum class Kind { Origin, Load, Parent, Hide, Show, Window, Covered, Uncovered, Outside, Problem };

struct Message {
    Kind kind = Kind::Problem;
    std::string text;
};

// A longer line is dropped whole (an address of the page is far shorter).
inline constexpr std::size_t kMaxLineBytes = 16384;

// The message as one line, newline included; empty when the text cannot travel
// in a line (it holds a newline, a carriage return or a NUL, or is too long).
std::string format(Kind kind, std::string_view text);

// The message a line holds (without its newline), or nothing for an unknown word,
// a missing space, a window id that is not a decimal number, or text after
// "hide", "show", "covered" or "uncovered".
std::optional<Message> parse(std::string_view line);

// The window id of a "window" or "parent" message; nothing unless it is a plain decimal
// number of at most 32 bits (X window ids are).
std::optional<uint32_t> windowId(std::string_view text);

// Whether the view may show an address: "about:blank", or one under the page
// server's origin, which ends with "/" so that "http://127.0.0.1:80" cannot pass
// for "http://127.0.0.1:8".
bool staysInPage(std::string_view origin, std::string_view url);

// Cuts received bytes into lines. A line longer than kMaxLineBytes is dropped up
// to its newline, and counted.
class LineReader {
public:
    void feed(const char* bytes, std::size_t size, const std::function<void(std::string_view)>& line);
    std::size_t droppedLines() const { return dropped; }

private:
    std::string pending;
    bool skipping = false;
    std::size_t dropped = 0;
};

} // namespace quillorn::plugin::webview

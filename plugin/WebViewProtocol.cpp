/*
 * Turns messages into lines of the form word, space, text, newline, and turns such lines back into
 * messages. It also cuts a byte stream into lines. One table pairs each Kind with its word; format
 * reads it one way and parse the other. parse also checks that window and parent carry a valid id
 * and that the four bare kinds carry no text. LineReader keeps a partial line between feed calls
 * and drops any line over kMaxLineBytes.
 */
#include "WebViewProtocol.h"

#include <array>
#include <utility>

namespace quillorn::plugin::webview {
namespace {

constexpr std::array<std::pair<Kind, std::string_view>, 10> kWords{{
    {Kind::Origin, "origin"},
    {Kind::Load, "load"},
    {Kind::Parent, "parent"},
    {Kind::Hide, "hide"},
    {Kind::Show, "show"},
    {Kind::Window, "window"},
    {Kind::Covered, "covered"},
    {Kind::Uncovered, "uncovered"},
    {Kind::Outside, "outside"},
    {Kind::Problem, "problem"},
}};

} // namespace

std::string format(Kind kind, std::string_view text) {
    // The three-character view includes the NUL; a plain string literal would end at it.
    if (text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return {};
    std::string_view word;
    for (const auto& [k, w] : kWords)
        if (k == kind) word = w;
    // The word, a space, the text and the newline fit in one line.
    if (word.size() + 2 + text.size() > kMaxLineBytes) return {};
    std::string line;
    line.reserve(word.size() + text.size() + 2);
    line.append(word).append(1, ' ').append(text).append(1, '\n');
    return line;
}

std::optional<Message> parse(std::string_view line) {
    const auto space = line.find(' ');
    // Bare messages still carry the space ("hide " from format), so a lone "hide" is refused here.
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = line.substr(0, space);
    for (const auto& [kind, w] : kWords) {
        if (w != word) continue;
        Message m{kind, std::string(line.substr(space + 1))};
        if ((kind == Kind::Window || kind == Kind::Parent) && !windowId(m.text)) return std::nullopt;
        const bool bare = kind == Kind::Hide || kind == Kind::Show || kind == Kind::Covered || kind == Kind::Uncovered;
        if (bare && !m.text.empty()) return std::nullopt;
        return m;
    }
    return std::nullopt;
}

std::optional<uint32_t> windowId(std::string_view text) {
    // Ten digits cannot overflow the 64-bit accumulator, so the range check below is exact; an
    // eleventh digit could never fit 32 bits.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t id = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    // Zero is refused along with anything above UINT32_MAX; for example, "4294967296" has ten
    // digits but fails here.
    if (id == 0 || id > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(id);
}

bool staysInPage(std::string_view origin, std::string_view url) {
    if (url == "about:blank") return true;
    return !origin.empty() && origin.back() == '/' && url.substr(0, origin.size()) == origin;
}

void LineReader::feed(const char* bytes, std::size_t size, const std::function<void(std::string_view)>& line) {
    std::string_view rest(bytes, size);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view piece = rest.substr(0, end);
        if (!skipping) {
            // pending holds this line's bytes from earlier calls; once the total passes the limit,
            // the line is counted as dropped once and the rest up to its newline is skipped.
            if (pending.size() + piece.size() > kMaxLineBytes) {
                pending.clear();
                skipping = true;
                ++dropped;
            } else {
                pending.append(piece);
            }
        }
        // Without a newline, the piece stays pending for the next feed.
        if (end == std::string_view::npos) break;
        // A newline ends the line: it is delivered unless it was being skipped, and then the state
        // resets for the next line.
        if (!skipping) line(pending);
        pending.clear();
        skipping = false;
        rest.remove_prefix(end + 1);
    }
}

} // namespace quillorn::plugin::webview

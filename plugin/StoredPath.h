// File paths inside JSON documents (a sample's "path" in "refs", a library entry
// for the page), whatever bytes the file system gave them.
//
// A Linux file name is any bytes but "/" and NUL; JSON text holds UTF-8 only, and
// the writers replace what is not UTF-8 with U+FFFD, so such a path would come back
// naming no file. A path that is valid UTF-8 is stored as it is (saved projects
// hold such paths); any other is stored as a "file://" address whose spaces, "%"
// and bytes outside printable ASCII are written %XX. Stored paths are absolute
// ("/..."), so the two forms never meet.
//
//     record["path"] = storedpath::encode(bytes); // "/home/u/a.wav" stays; "/caf\xE9" is "file:///caf%E9"
//     if (const auto bytes = storedpath::decode(text)) file = storedpath::file(*bytes);
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillorn::plugin::storedpath {

inline constexpr std::string_view kEscapedPrefix = "file://";

// Whether `text` is well-formed UTF-8 as JSON's writers judge it: no stray or
// missing continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
inline bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        std::size_t extra = 0;
        uint8_t low = 0x80, high = 0xBF; // range of the first continuation byte
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) extra = 1;
        else if (lead == 0xE0) extra = 2, low = 0xA0;
        else if (lead == 0xED) extra = 2, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF) extra = 2;
        else if (lead == 0xF0) extra = 3, low = 0x90;
        else if (lead == 0xF4) extra = 3, high = 0x8F;
        else if (lead >= 0xF1 && lead <= 0xF3) extra = 3;
        else return false;
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<uint8_t>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        i += extra + 1;
    }
    return true;
}

// The text to store for a path's bytes.
inline std::string encode(std::string_view bytes) {
    if (isUtf8(bytes)) return std::string(bytes);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(kEscapedPrefix);
    for (const char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        if (c > 0x20 && c < 0x7F && c != '%') {
            text += ch;
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
        }
    }
    return text;
}

// The text to store for a file name's bytes (a local sample's id is "file:" and
// this): a UTF-8 name as it is, any other escaped as a path is ("caf\xE9.caf" is
// "file://caf%E9.caf"). No name holds a "/", so no UTF-8 name reads as an escaped
// one, and two names never share a text.
inline std::string encodeName(std::string_view name) { return encode(name); }

// The bytes of a stored path: plain text as it is, an escaped address decoded. Null
// for an address with a broken escape, or one that decodes to a path that is not
// absolute or holds a NUL byte.
inline std::optional<std::string> decode(std::string_view text) {
    if (text.substr(0, kEscapedPrefix.size()) != kEscapedPrefix) return std::string(text);
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = kEscapedPrefix.size(); i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (bytes.empty() || bytes.front() != '/' || bytes.find('\0') != std::string::npos) return std::nullopt;
    return bytes;
}

// A file for a path's bytes, kept byte for byte.
//
// JUCE 7.0.5's text functions took bytes that are not UTF-8 wrongly (stepping past
// the end of a text, building a text past its buffer); the build patches JUCE for
// that (cmake/juce-patches), and this code keeps out of JUCE's text functions on
// such bytes all the same: the text is copied as bytes and the file made without
// the path's clean-up (an absolute path needs none); code that holds one reads its
// bytes (bytesOf, fileName). A UTF-8 path becomes a file as always.
inline juce::File file(const std::string& bytes) {
    if (bytes.empty()) return {};
    const juce::CharPointer_UTF8 begin(bytes.data());
    const juce::String text(begin, juce::CharPointer_UTF8(bytes.data() + bytes.size()));
    return isUtf8(bytes) ? juce::File(text) : juce::File::createFileWithoutCheckingPath(text);
}

// The file a stored path names: none unless it is absolute ("/..."), since JUCE
// would take "~/..." as the home folder and anything else relative to the working
// folder.
inline juce::File absoluteFile(std::string_view stored) {
    const auto bytes = decode(stored);
    if (!bytes || bytes->empty() || bytes->front() != '/' || bytes->find('\0') != std::string::npos) return {};
    return file(*bytes);
}

// The bytes of a file's path, as the file system takes them.
inline std::string bytesOf(const juce::File& file) { return file.getFullPathName().toStdString(); }

// The last element of a path's bytes: the file's name.
inline std::string fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace quillorn::plugin::storedpath

// JUCE's text and files with bytes that are not valid UTF-8, as file names from
// other systems hold them (cmake/juce-patches/juce_core-malformed-utf8.patch):
// each malformed byte is one character, U+DC00 + the byte, that writes back as
// the byte; no step leaves the text, every way of stepping agrees, and every
// constructor, comparison and folder walk keeps the bytes. Valid UTF-8 reads as
// it always did. Under AddressSanitizer (scripts/test's sample-loader stage, where
// JUCE's modules are instrumented too) an overflow of the old reading is caught.
#include "plugin/support/audio_files.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using juce::juce_wchar;
using Chars = std::vector<juce_wchar>;

constexpr juce_wchar kEscapedByteBase = 0xDC00; // a malformed byte b reads as kEscapedByteBase + b

struct Case {
    const char* what;
    std::string bytes;
    Chars chars; // what reading the bytes gives
};

juce_wchar escaped(unsigned char byte) { return kEscapedByteBase + byte; }

Chars ascii(const std::string& text) { return Chars(text.begin(), text.end()); }

Chars operator+(Chars a, const Chars& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Case>& malformed() {
    static const std::vector<Case> cases = {
        {"a first byte 0xC0, then ASCII", "\xC0" "abcdefghijklmnopqrstuvwxyz.wav",
         Chars{escaped(0xC0)} + ascii("abcdefghijklmnopqrstuvwxyz.wav")},
        {"a lone continuation byte", "\x80" "lone.wav", Chars{escaped(0x80)} + ascii("lone.wav")},
        {"bytes no UTF-8 text has", "\xFF\xFE\xC0", {escaped(0xFF), escaped(0xFE), escaped(0xC0)}},
        {"a first byte announcing three more, at the end", "ab\xFF", ascii("ab") + Chars{escaped(0xFF)}},
        {"Latin-1", "caf\xE9.wav", ascii("caf") + Chars{escaped(0xE9)} + ascii(".wav")},
        {"an overlong zero", "\xC0\x80" "x", {escaped(0xC0), escaped(0x80), 'x'}},
        {"an overlong two-byte form", "\xC1\xBF", {escaped(0xC1), escaped(0xBF)}},
        {"an overlong three-byte '/'", "\xE0\x80\xAF", {escaped(0xE0), escaped(0x80), escaped(0xAF)}},
        {"a surrogate", "\xED\xA0\x80", {escaped(0xED), escaped(0xA0), escaped(0x80)}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {escaped(0xF4), escaped(0x90), escaped(0x80), escaped(0x80)}},
        {"cut short at the end", "\xF0\x9F\x8E", {escaped(0xF0), escaped(0x9F), escaped(0x8E)}},
        {"cut short before ASCII", "\xF0\x9F\x8E" "a", {escaped(0xF0), escaped(0x9F), escaped(0x8E), 'a'}},
        {"cut short before a valid sequence", "\xE2\x82\xC3\xA9", {escaped(0xE2), escaped(0x82), 0xE9}},
        {"a first byte before a valid sequence", "\xC3\xC3\xA9", {escaped(0xC3), 0xE9}},
        {"a five-byte form", "\xF8\x88\x80\x80\x80",
         {escaped(0xF8), escaped(0x88), escaped(0x80), escaped(0x80), escaped(0x80)}},
        {"a long Latin-1 run", std::string(64, '\xE9'), Chars(64, escaped(0xE9))},
    };
    return cases;
}

const std::vector<Case>& wellFormed() {
    static const std::vector<Case> cases = {
        {"ASCII", "a.wav", ascii("a.wav")},
        {"two bytes", "caf\xC3\xA9", ascii("caf") + Chars{0xE9}},
        {"the first two-byte value", "\xC2\x80", {0x80}},
        {"the last two-byte value", "\xDF\xBF", {0x7FF}},
        {"the first three-byte value", "\xE0\xA0\x80", {0x800}},
        {"three bytes", "\xE2\x82\xAC", {0x20AC}},
        {"just below the surrogates", "\xED\x9F\xBF", {0xD7FF}},
        {"just above the surrogates", "\xEE\x80\x80", {0xE000}},
        {"the replacement character", "\xEF\xBF\xBD", {0xFFFD}},
        {"the first four-byte value", "\xF0\x90\x80\x80", {0x10000}},
        {"four bytes", "\xF0\x9F\x8E\xB9", {0x1F3B9}},
        {"the last value", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
    };
    return cases;
}

juce::String textOf(const std::string& bytes) { return juce::String(juce::CharPointer_UTF8(bytes.c_str())); }

std::string bytesOf(const juce::String& text) { return text.toStdString(); }

Chars charsOf(const juce::String& text) {
    Chars chars;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        chars.push_back(p.getAndAdvance());
    return chars;
}

// The text written again one character at a time.
juce::String rebuilt(const Chars& chars) {
    juce::String text;
    for (const auto c : chars)
        text += juce::String::charToString(c);
    return text;
}

// Every way of reading a text's characters and making one from its bytes.
void expectReadAndKept(const Case& c) {
    SCOPED_TRACE(c.what);
    const auto text = textOf(c.bytes);
    EXPECT_EQ(bytesOf(text), c.bytes);
    EXPECT_EQ(text.getNumBytesAsUTF8(), c.bytes.size());
    EXPECT_EQ(charsOf(text), c.chars);
    EXPECT_EQ(text.length(), static_cast<int>(c.chars.size()));

    // operator* with ++, and -- from the end, find the characters getAndAdvance finds.
    std::vector<const char*> starts;
    Chars stepped;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        starts.push_back(p.getAddress());
        stepped.push_back(*p);
    }
    EXPECT_EQ(stepped, c.chars);
    std::vector<const char*> backwards;
    auto p = text.getCharPointer().findTerminatingNull();
    for (size_t i = 0; i < starts.size(); ++i)
        backwards.insert(backwards.begin(), (--p).getAddress());
    EXPECT_EQ(backwards, starts);
    if (!c.chars.empty())
        EXPECT_EQ(text.getLastCharacter(), c.chars.back());

    // Every constructor keeps the bytes.
    const juce::CharPointer_UTF8 begin(c.bytes.c_str()), end(c.bytes.c_str() + c.bytes.size());
    EXPECT_EQ(bytesOf(juce::String(c.bytes)), c.bytes) << "from a std::string";
    EXPECT_EQ(bytesOf(juce::String::fromUTF8(c.bytes.c_str())), c.bytes);
    EXPECT_EQ(bytesOf(juce::String(begin, end)), c.bytes);
    EXPECT_EQ(bytesOf(juce::String(begin, c.chars.size())), c.bytes) << "by characters";
    EXPECT_EQ(bytesOf(juce::String(begin, c.chars.size() - 1) + juce::String::charToString(c.chars.back())),
              c.bytes);

    // Written again, character by character or through UTF-32, the bytes come back.
    EXPECT_EQ(bytesOf(rebuilt(c.chars)), c.bytes);
    EXPECT_EQ(bytesOf(juce::String(text.toUTF32())), c.bytes);
    juce::MemoryOutputStream stream;
    stream << text;
    EXPECT_EQ(std::string(static_cast<const char*>(stream.getData()), stream.getDataSize()), c.bytes);

    // Text operations that keep the characters keep the bytes.
    EXPECT_EQ(bytesOf((" " + text + " ").trim()), c.bytes);
    EXPECT_EQ(bytesOf(text.trimEnd()), c.bytes);
    EXPECT_EQ(bytesOf(("/home/u/" + text).fromLastOccurrenceOf("/", false, false)), c.bytes);
    EXPECT_EQ(bytesOf(("x" + text + "y").substring(1, text.length() + 1)), c.bytes);
    EXPECT_EQ(bytesOf(text.toLowerCase()), c.bytes) << "(no upper-case letters in the cases)";
}

TEST(JuceText, MalformedBytesAreOneCharacterEachAndKeepTheirBytes) {
    for (const auto& c : malformed()) {
        expectReadAndKept(c);
        EXPECT_FALSE(juce::CharPointer_UTF8::isValidString(c.bytes.c_str(), static_cast<int>(c.bytes.size())))
            << c.what;
    }
}

TEST(JuceText, ValidUtf8ReadsAsBefore) {
    for (const auto& c : wellFormed()) {
        expectReadAndKept(c);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(c.bytes.c_str(), static_cast<int>(c.bytes.size())))
            << c.what;
    }
    // A count of bytes that cuts the last sequence short is not valid, and the
    // check reads no further than it is told.
    const std::string piano = "a\xF0\x9F\x8E\xB9";
    EXPECT_FALSE(juce::CharPointer_UTF8::isValidString(piano.c_str(), 4));
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(piano.c_str(), 1));
}

TEST(JuceText, DifferentBytesNeverCompareEqual) {
    std::vector<std::string> all;
    for (const auto* cases : {&malformed(), &wellFormed()})
        for (const auto& c : *cases)
            all.push_back(c.bytes);
    // Names one character apart, and a Latin-1 name beside its UTF-8 twin.
    for (const std::string bytes : {"caf\xE8.wav", "caf\xC3\xA9.wav", "caf\xE9", "caf\xC3\xA9"})
        all.push_back(bytes);
    for (const auto& a : all)
        for (const auto& b : all) {
            const auto ta = textOf(a), tb = textOf(b);
            EXPECT_EQ(ta == tb, a == b) << a << " / " << b;
            EXPECT_EQ(ta.compare(tb) == 0, a == b) << a << " / " << b;
            EXPECT_EQ(ta.compare(tb) < 0, tb.compare(ta) > 0) << a << " / " << b;
        }
}

// Writes a file at exactly these path bytes, holding them.
void writeNamed(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << path;
    ASSERT_TRUE(out.good()) << path;
}

std::string contentsOf(const juce::File& file) {
    juce::MemoryBlock block;
    EXPECT_TRUE(file.loadFileAsData(block)) << file.getFullPathName();
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

TEST(JuceFiles, AFolderOfNamesThatAreNotUtf8IsListedOpenedAndDeleted) {
    const auto folder = quillorn::test::freshFolder("names");
    const std::string top = folder.getFullPathName().toStdString();
    const std::string inner = top + "/old \xE9" "chantillons"; // a folder from a Latin-1 system
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    std::vector<std::string> names = {"caf\xC3\xA9.wav", "plain.wav"};
    for (const auto& c : malformed())
        names.push_back(c.bytes);
    std::set<std::string> made;
    for (const auto& where : {top, inner})
        for (const auto& name : names) {
            writeNamed(where + "/" + name);
            made.insert(where + "/" + name);
        }

    // Listed, byte for byte, in the folder and below it.
    std::set<std::string> listed;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles)) {
        const auto file = entry.getFile();
        listed.insert(file.getFullPathName().toStdString());
        // Each opens by the name the walk gave it.
        EXPECT_EQ(contentsOf(file), file.getFullPathName().toStdString());
        EXPECT_EQ(file.getSize(), static_cast<juce::int64>(file.getFullPathName().getNumBytesAsUTF8()));
    }
    EXPECT_EQ(listed, made);

    // A name found by its text names its own file, and no other.
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto text = textOf(name);
        const auto child = folder.getChildFile(text);
        EXPECT_EQ(child.getFullPathName().toStdString(), top + "/" + name);
        EXPECT_TRUE(child.existsAsFile());
        int same = 0;
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false))
            same += file.getFileName() == text ? 1 : 0;
        EXPECT_EQ(same, 1);
    }

    // Patterns match by characters: every name ending in ".wav", whatever comes before.
    const auto wavs = folder.findChildFiles(juce::File::findFiles, false, "*.wav");
    const auto wanted = std::count_if(names.begin(), names.end(), [](const std::string& name) {
        return name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0;
    });
    EXPECT_EQ(wavs.size(), static_cast<int>(wanted));

    // And the folder goes, names and all.
    EXPECT_TRUE(folder.deleteRecursively());
    EXPECT_FALSE(folder.exists());
}

} // namespace

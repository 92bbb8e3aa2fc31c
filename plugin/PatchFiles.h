// The user's patch library on disk, and the two rules every patch from outside
// passes before the engine sees it.
//
// The library is the folder "Patches" in the program's folder ("Quillorn") inside
// the user's music folder. A patch file has the extension ".quillorn" and holds
// the patch document as UTF-8 JSON with two-space indentation (keys in ascending
// order), CRLF line ends, no byte-order mark and no final line end; it has no
// "plugin" member and always a "meta" object with a "title".
//
// All of these run on the message thread and keep no state: every call reads the
// disk afresh.
#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillorn::plugin::patchfiles {

// Patch files larger than this are listed under their file name, unread.
inline constexpr int64_t kMaxParsedBytes = 16 * 1024 * 1024;
// Temporary files of saves older than this are what an interrupted save left.
inline constexpr int kStaleTemporaryMinutes = 10;
// A file name has at most this many bytes on Linux.
inline constexpr int kMaxFileNameBytes = 255;

// The program's folder in the user's music folder, created when missing (a
// failure to create it is ignored: later reads find nothing, writes fail).
juce::File root();
// What root is, for the page: "music folder".
juce::String rootKind();
// The library folder, root / "Patches", created when missing.
juce::File folder();

// Whether a path names a patch file of the library: a regular file (once symbolic
// links are followed) with the extension "quillorn" that lies inside the library
// folder (at any depth). The bridge opens and deletes only such files.
bool inLibrary(const juce::File& file);
// The same for a path from outside (the page): it must also be absolute ("/...").
bool inLibrary(const juce::String& path);

// Moves a library file to the user's trash; true on success. A file outside the
// library is refused and stays.
bool remove(const juce::File& file);

// The content of a regular file of at most `maxBytes` bytes, or nothing. Anything
// else (a FIFO, a socket, a device, a folder) is refused without waiting: it is
// opened non-blocking, and only once it is known not to be one of these.
std::optional<std::string> readRegularFile(const juce::File& file, int64_t maxBytes = kMaxParsedBytes);

// The patch files directly in `folder` as [{"name", "path", "modified"}], newest
// first (equal times by path). "name" is "meta"."title" when that is non-empty
// text, else the file name without extension; "modified" is the last
// modification time in milliseconds since 1970. Files that are not JSON, or too
// large to read, are listed under their file name; a link that leads outside the
// folder, and anything that is not a regular file, is not listed. Temporary files
// that interrupted saves left in the folder (older than kStaleTemporaryMinutes)
// are removed.
//
// Reads every listed file's title: callers with a user waiting run it off the
// message thread (a large or slow folder).
nlohmann::json list(const juce::File& folder);

// A file-name-safe form of a title: without path separators, the characters
// : * ? " < > | and control characters, trimmed, without leading dots, at most 64
// characters and short enough that it and ".quillorn" fit in a file name;
// "Untitled" when nothing is left.
juce::String safeName(const juce::String& title);

// saveTo the file folder / (safeName(title) + ".quillorn").
juce::File save(const juce::File& folder, const juce::String& title, nlohmann::json patch);

// Writes a patch file: "plugin" removed, "meta"."title" = title, the extension
// forced to ".quillorn". The text goes to a temporary file beside the target with
// every byte checked and synced, and only then replaces the target, so a failed
// write (a full disk) leaves the old file whole and no temporary file behind.
// Returns the file written, or an empty file when writing failed or the patch is
// not a JSON object; then `failure`, when given, says why, for the user.
juce::File saveTo(const juce::File& file, const juce::String& title, nlohmann::json patch,
                  juce::String* failure = nullptr);

// Folds an incoming patch into the stored one. Replace mode (the page's open
// action) takes the incoming blocks, refs, view settings and "meta" (its title;
// none when it has no "meta" object) and drops the Flisk automation; merge mode
// (the place action) appends blocks, labels and macros and adds refs that are not
// stored yet. An empty "refs" is removed in both modes.
nlohmann::json merge(const nlohmann::json& stored, const nlohmann::json& incoming, bool replace);

// The patch with every member of a wrong JSON type removed (blocks, refs, macros,
// automation, plugin), then brought within what a document keeps (list bounds and
// nesting, patch::keepWithinBounds), so that its saved text reads back as itself;
// or null when the patch is not an object. What was dropped for the bounds is
// described in `warnings` when given.
nlohmann::json wellFormed(nlohmann::json patch, std::vector<std::string>* warnings = nullptr);

// One member of a patch document as wellFormed leaves it in a document of its own
// ({key: value}): null when nothing of it may stay. For the page's values that the
// processor stores as members (labels, view, macros, link order).
nlohmann::json wellFormedMember(const std::string& key, nlohmann::json value,
                                std::vector<std::string>* warnings = nullptr);

// The block rule of wellFormed: false when `block` is not an object whose "id" and
// "type" are texts; otherwise cleans it in place (x, y, params and the texts inside
// params of a wrong type removed) and returns true.
bool wellFormedBlock(nlohmann::json& block);

} // namespace quillorn::plugin::patchfiles

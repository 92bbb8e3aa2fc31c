#include "PatchFiles.h"

#include "CheckedFile.h"
#include "StoredPath.h"
#include "Trash.h"
#include "regular_file.h"

#include "quillorn/patch.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillorn::plugin::patchfiles {
namespace {

using json = nlohmann::json;

// The path with every symbolic link and "." or ".." resolved, or nothing when it
// does not exist.
std::optional<std::string> resolvedPath(const juce::File& file) {
    char* resolved = ::realpath(file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string path(resolved);
    std::free(resolved);
    return path;
}

bool liesInside(const juce::File& file, const juce::File& folder) {
    const auto path = resolvedPath(file);
    const auto base = resolvedPath(folder);
    return path && base && path->size() > base->size() + 1 && path->compare(0, base->size(), *base) == 0 &&
           (*path)[base->size()] == '/';
}

// A regular file once symbolic links are followed (not a FIFO, socket, device or
// folder).
bool isRegularFile(const juce::File& file) {
    return file != juce::File() && files::whyNotRegular(file.getFullPathName().toStdString()).empty();
}

// Whether the path ends in ".quillorn", in any case. Read from the path's bytes:
// JUCE's text functions step over bytes that are not UTF-8 by the count their
// first byte announces, so File::hasFileExtension misses the extension after a
// Latin-1 letter.
bool hasPatchExtension(const juce::File& file) {
    const std::string path = file.getFullPathName().toStdString();
    const std::string_view extension = ".quillorn";
    if (path.size() <= extension.size())
        return false;
    for (std::size_t i = 0; i < extension.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - extension.size() + i])) != extension[i])
            return false;
    return true;
}

// "meta"."title" when it is non-empty text; the file name in every other case.
juce::String listedName(const juce::File& file) {
    const auto fallback = file.getFileNameWithoutExtension();
    const auto text = readRegularFile(file);
    if (!text)
        return fallback;
    json patch;
    std::string error;
    if (!quillorn::patch::parseJson(*text, patch, error) || !patch.is_object())
        return fallback;
    const auto meta = patch.find("meta");
    if (meta == patch.end() || !meta->is_object())
        return fallback;
    const auto title = meta->find("title");
    if (title == meta->end() || !title->is_string() || title->get_ref<const std::string&>().empty())
        return fallback;
    return juce::String::fromUTF8(title->get_ref<const std::string&>().c_str());
}

bool isText(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

// Removes `key` from `object` when it is present and fails `keep`.
template <typename Keep>
void removeUnless(json& object, const char* key, Keep keep) {
    const auto it = object.find(key);
    if (it != object.end() && !keep(*it))
        object.erase(it);
}

void removeUnlessText(json& object, const char* key) {
    removeUnless(object, key, [](const json& v) { return v.is_string(); });
}

void removeUnlessNumber(json& object, const char* key) {
    removeUnless(object, key, [](const json& v) { return v.is_number(); });
}

// Keeps the elements of an array for which `keep` (which may clean the element in
// place) holds, in order.
template <typename Keep>
void filterArray(json& array, Keep keep) {
    json kept = json::array();
    for (auto& element : array)
        if (keep(element))
            kept.push_back(std::move(element));
    array = std::move(kept);
}

// "blocks" of a patch or of a macro: removed when not an array, else filtered by
// the block rule.
void cleanBlocks(json& owner) {
    const auto blocks = owner.find("blocks");
    if (blocks == owner.end())
        return;
    if (!blocks->is_array()) {
        owner.erase(blocks);
        return;
    }
    filterArray(*blocks, wellFormedBlock);
}

bool isEmptyRefs(const json& refs) {
    return refs.is_null() || ((refs.is_object() || refs.is_array()) && refs.empty());
}

// The incoming member, or its default when it is missing or of another type.
json incomingOr(const json& incoming, const char* key, json fallback) {
    if (!incoming.is_object())
        return fallback;
    const auto it = incoming.find(key);
    if (it == incoming.end() || it->type() != fallback.type())
        return fallback;
    return *it;
}

} // namespace

juce::File root() {
    auto dir = juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Quillorn");
    dir.createDirectory();
    return dir;
}

juce::String rootKind() {
    return "music folder";
}

juce::File folder() {
    auto dir = root().getChildFile("Patches");
    dir.createDirectory();
    return dir;
}

bool inLibrary(const juce::File& file) {
    return isRegularFile(file) && hasPatchExtension(file) && liesInside(file, folder());
}

juce::File outsideFile(const juce::String& path) {
    const auto bytes = storedpath::decode(path.toStdString());
    // A relative path would be taken relative to whatever the working folder is.
    if (!bytes || bytes->empty() || bytes->front() != '/')
        return {};
    return storedpath::file(*bytes);
}

bool inLibrary(const juce::String& path) {
    return inLibrary(outsideFile(path));
}

bool remove(const juce::File& file) {
    return inLibrary(file) && moveToTrash(file);
}

std::optional<std::string> readRegularFile(const juce::File& file, int64_t maxBytes) {
    if (file == juce::File())
        return std::nullopt;
    return files::readRegularFile(file.getFullPathName().toStdString(), maxBytes);
}

json list(const juce::File& dir) {
    checkedfile::removeStaleTemporaries(dir, "quillorn", juce::RelativeTime::minutes(kStaleTemporaryMinutes));
    struct Entry {
        juce::File file;
        int64_t modified;
    };
    std::vector<Entry> entries;
    for (const auto& file : dir.findChildFiles(juce::File::findFiles, false, "*.quillorn",
                                               juce::File::FollowSymlinks::yes)) {
        if (isRegularFile(file) && liesInside(file, dir))
            entries.push_back({file, file.getLastModificationTime().toMilliseconds()});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.file.getFullPathName() < b.file.getFullPathName();
    });

    json items = json::array();
    for (const auto& entry : entries) {
        items.push_back({{"name", listedName(entry.file).toStdString()},
                         {"path", storedpath::encode(storedpath::bytesOf(entry.file))},
                         {"modified", entry.modified}});
    }
    return items;
}

juce::String safeName(const juce::String& title) {
    static const juce::String kRemoved("/\\:*?\"<>|");
    juce::String name;
    for (auto p = title.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && c != 0x7f && !kRemoved.containsChar(c))
            name += c;
    }
    name = name.trim();
    while (name.startsWithChar('.'))
        name = name.substring(1);
    name = name.substring(0, 64);

    // The name and ".quillorn" must fit in one file name: drop whole characters
    // from the end until they do.
    const int maxBytes = kMaxFileNameBytes - static_cast<int>(juce::String(".quillorn").getNumBytesAsUTF8());
    while (static_cast<int>(name.getNumBytesAsUTF8()) > maxBytes)
        name = name.dropLastCharacters(1);

    name = name.trim();
    return name.isEmpty() ? juce::String("Untitled") : name;
}

juce::File save(const juce::File& dir, const juce::String& title, json patch) {
    return saveTo(dir.getChildFile(safeName(title) + ".quillorn"), title, std::move(patch));
}

juce::File saveTo(const juce::File& file, const juce::String& title, json patch, juce::String* failure) {
    const auto fail = [failure](const juce::String& reason) {
        if (failure != nullptr)
            *failure = reason;
        return juce::File();
    };
    if (file == juce::File())
        return fail("No file was chosen.");
    if (!patch.is_object())
        return fail("The patch is not a patch document.");

    patch.erase("plugin");
    auto& meta = patch["meta"];
    if (!meta.is_object())
        meta = json::object();
    meta["title"] = title.toStdString();

    const auto target = file.hasFileExtension("quillorn") ? file : file.withFileExtension("quillorn");

    // Two-space indentation and sorted keys come from the JSON library; invalid
    // UTF-8 in a text (a file name from disk, say) is written as U+FFFD rather
    // than failing the save.
    const auto text = patch.dump(2, ' ', false, json::error_handler_t::replace);
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }

    // The temporary file's name does not end in ".quillorn", so it never shows in
    // the library; those an interrupted save left beside the file written (what a
    // link leads to) go now.
    if (const auto written = checkedfile::linkTarget(target); written != juce::File())
        checkedfile::removeStaleTemporaries(written.getParentDirectory(), "quillorn",
                                            juce::RelativeTime::minutes(kStaleTemporaryMinutes));
    if (const auto reason = checkedfile::replaceContent(target, bytes); reason.isNotEmpty())
        return fail(reason);
    return target;
}

json merge(const json& stored, const json& incoming, bool replace) {
    json result = stored.is_object() ? stored : json::object();
    json blocks = incomingOr(incoming, "blocks", json::array());
    json refs = incomingOr(incoming, "refs", json::object());

    if (replace) {
        result["blocks"] = std::move(blocks);
        result["refs"] = std::move(refs);
        result.erase("automation");
        for (const char* key : {"tempo", "connectionOrder", "view", "labels", "macros"}) {
            if (incoming.is_object() && incoming.contains(key))
                result[key] = incoming[key];
            else
                result.erase(key);
        }
        // The title is the opened patch's: a world named after a patch it no longer
        // holds would save over that patch's file. A patch without one is untitled.
        if (const json meta = incomingOr(incoming, "meta", json::object()); !meta.empty())
            result["meta"] = meta;
        else
            result.erase("meta");
    } else {
        auto& into = result["blocks"];
        if (!into.is_array())
            into = json::array();
        for (auto& block : blocks)
            into.push_back(std::move(block));

        auto& intoRefs = result["refs"];
        if (!intoRefs.is_object())
            intoRefs = json::object();
        for (auto& [key, value] : refs.items())
            if (!intoRefs.contains(key))
                intoRefs[key] = value;

        for (const char* key : {"labels", "macros"}) {
            if (!incoming.is_object())
                break;
            const auto it = incoming.find(key);
            if (it == incoming.end() || !it->is_array())
                continue;
            auto& list = result[key];
            if (!list.is_array())
                list = json::array();
            for (const auto& element : *it)
                list.push_back(element);
        }
    }

    if (const auto it = result.find("refs"); it != result.end() && isEmptyRefs(*it))
        result.erase(it);
    return result;
}

bool wellFormedBlock(json& block) {
    if (!block.is_object() || !isText(block, "id") || !isText(block, "type"))
        return false;
    removeUnlessNumber(block, "x");
    removeUnlessNumber(block, "y");
    removeUnless(block, "params", [](const json& v) { return v.is_object(); });
    if (const auto params = block.find("params"); params != block.end()) {
        for (const char* key : {"track", "trackName", "user", "permalink"})
            removeUnlessText(*params, key);
    }
    return true;
}

json wellFormed(json patch, std::vector<std::string>* warnings) {
    if (!patch.is_object())
        return nullptr;

    cleanBlocks(patch);

    removeUnless(patch, "refs", [](const json& v) { return v.is_object(); });
    if (const auto refs = patch.find("refs"); refs != patch.end()) {
        for (auto it = refs->begin(); it != refs->end();) {
            if (!it->is_object()) {
                it = refs->erase(it);
                continue;
            }
            for (const char* key : {"provider", "name", "path", "preview"})
                removeUnlessText(*it, key);
            removeUnlessNumber(*it, "id");
            ++it;
        }
    }

    removeUnless(patch, "macros", [](const json& v) { return v.is_array(); });
    if (const auto macros = patch.find("macros"); macros != patch.end()) {
        filterArray(*macros, [](json& macro) {
            if (!macro.is_object() || !isText(macro, "block"))
                return false;
            cleanBlocks(macro);
            return true;
        });
    }

    removeUnless(patch, "automation", [](const json& v) { return v.is_array(); });
    if (const auto automation = patch.find("automation"); automation != patch.end()) {
        filterArray(*automation, [](json& entry) {
            if (!entry.is_object())
                return false;
            removeUnlessNumber(entry, "slot");
            removeUnlessText(entry, "block");
            removeUnlessText(entry, "param");
            return true;
        });
    }

    removeUnless(patch, "plugin", [](const json& v) { return v.is_object(); });
    if (const auto plugin = patch.find("plugin"); plugin != patch.end()) {
        removeUnless(*plugin, "flisk", [](const json& v) { return v.is_array(); });
        removeUnlessNumber(*plugin, "powerMode");
        removeUnless(*plugin, "unsaved", [](const json& v) { return v.is_boolean(); });
    }

    // Blocks the loader would refuse go one by one (a type from a newer version, a
    // key repeated in its list): left in, one of them would keep the whole patch
    // from loading, silent, for as long as the document keeps it.
    std::vector<std::string> dropped;
    quillorn::patch::keepLoadable(patch, dropped);
    quillorn::patch::keepWithinBounds(patch, dropped);
    if (warnings != nullptr)
        warnings->insert(warnings->end(), dropped.begin(), dropped.end());
    return patch;
}

json wellFormedMember(const std::string& key, json value, std::vector<std::string>* warnings) {
    json document = json::object();
    document[key] = std::move(value);
    document = wellFormed(std::move(document), warnings);
    const auto it = document.find(key);
    return it == document.end() ? json() : std::move(*it);
}

} // namespace quillorn::plugin::patchfiles

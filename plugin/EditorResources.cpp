/*
 * Maps a request path to a resource compiled into the program. nameOf reduces the path to a bare
 * name, find scans the generated table for an entry with exactly that name, and findResource
 * copies the matched bytes into a Resource whose MIME type comes from the name's suffix. Lookup is
 * a linear scan of table(), and the only shared state is that table.
 */
#include "EditorResources.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillorn::plugin::resources {

std::string_view nameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    // For "/assets/app.js?v=3" this keeps "app.js?v=3", and the next line cuts it to "app.js"; a
    // path with no "/" is taken whole.
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (const auto q = name.find('?'); q != std::string_view::npos) name = name.substr(0, q);
    // Both "/" and "/?x" leave an empty name here, so both ask for "index.html".
    return name.empty() ? std::string_view("index.html") : name;
}

namespace {

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // This guard keeps the tail iterator below from stepping before text.begin().
    if (suffix.size() > text.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          // Each char is cast to unsigned char because std::tolower on a negative
                          // char value is undefined.
                          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                      });
}

struct MimeRule {
    std::string_view suffix;
    std::string_view type;
};

// Tested in this order; the first match wins.
constexpr std::array<MimeRule, 7> kMimeRules{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
}};

} // namespace

std::string_view mimeTypeOf(std::string_view name) {
    for (const MimeRule& rule : kMimeRules)
        if (endsWithNoCase(name, rule.suffix)) return rule.type;
    return "application/octet-stream";
}

const ResourceEntry* find(std::string_view path) {
    const std::string_view name = nameOf(path);
    // This match is case-sensitive even though mimeTypeOf ignores case, so "APP.JS" finds no entry
    // that is named "app.js".
    for (const ResourceEntry& e : table())
        if (e.name == name) return &e;
    return nullptr;
}

} // namespace quillorn::plugin::resources

namespace quillorn::plugin {

std::optional<Resource> findResource(std::string_view path) {
    const ResourceEntry* e = resources::find(path);
    if (e == nullptr) return std::nullopt;
    Resource r;
    // data is sized first so that std::transform writes only into existing elements.
    r.data.resize(e->bytes.size());
    std::transform(e->bytes.begin(), e->bytes.end(), r.data.begin(), [](unsigned char c) { return std::byte{c}; });
    r.mimeType = std::string(resources::mimeTypeOf(e->name));
    return r;
}

} // namespace quillorn::plugin

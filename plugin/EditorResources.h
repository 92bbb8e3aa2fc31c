// The page's resources, compiled into the program: the page build, the engine's
// WebAssembly build, the start and demo patches and the notices. Nothing is ever
// read from disk. Requests name a resource by the last segment of their path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillorn::plugin {

struct ResourceEntry {
    std::string_view name;
    std::span<const unsigned char> bytes;
};

// One served resource: a copy of the entry's bytes and its MIME type.
struct Resource {
    std::vector<std::byte> data;
    std::string mimeType;
};

namespace resources {

// The table, in build order (generated from resources/).
std::span<const ResourceEntry> table();

// The name a request path asks for: the part after its last "/", cut before its
// first "?"; an empty name means "index.html". A fragment is kept, so it matches
// nothing.
std::string_view nameOf(std::string_view path);

// The MIME type for a name, by its suffix compared without regard to case.
std::string_view mimeTypeOf(std::string_view name);

// The entry a request path names (exact, case-sensitive), or null.
const ResourceEntry* find(std::string_view path);

// The hosts outside our origin that the page talks to (sound service, account
// service), space-separated, for the page's content security policy.
std::string_view externalHosts();

} // namespace resources

// The resource for a request path, or nothing.
std::optional<Resource> findResource(std::string_view path);

} // namespace quillorn::plugin

// A patch document within what it keeps: list bounds and nesting.
//
// Nesting is bounded where values stand in the document: a block's parameter sits
// four containers deep (document, "blocks", block, "params"), an inner block's six
// ("macros", entry, "blocks", block, "params" below the document). The smallest
// thing that carries a value too deep is dropped: the parameter, not its block;
// the label, not the list.
#include "quillorn/block.h"
#include "quillorn/patch.h"

#include <algorithm>

namespace quillorn::patch {

using nlohmann::json;

static_assert(kMaxDocumentBlocks == static_cast<std::size_t>(kMaxBlocks));

namespace {

// Nesting of a value: 0 for a scalar, 1 for an array or object of scalars. The
// values here came through parseJson or were built from such values, so the
// recursion is bounded.
int depthOf(const json& value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const json& child : value) deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

// Drops the children of `container` (members of an object, elements of an array)
// that would nest deeper than kMaxJsonDepth where they stand: `level` containers
// around each of them. Returns how many it dropped.
std::size_t dropTooDeep(json& container, int level) {
    if (!container.is_structured()) return 0;
    const int allowed = kMaxJsonDepth - level;
    std::size_t dropped = 0;
    if (container.is_object()) {
        for (auto it = container.begin(); it != container.end();) {
            if (depthOf(*it) > allowed) {
                it = container.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
    } else {
        json kept = json::array();
        for (json& element : container) {
            if (depthOf(element) > allowed) ++dropped;
            else kept.push_back(std::move(element));
        }
        container = std::move(kept);
    }
    return dropped;
}

// A block whose members stand `level` containers deep: its parameters' values one
// deeper.
std::size_t blockWithinDepth(json& block, int level) {
    std::size_t dropped = 0;
    if (const auto params = block.find("params"); block.is_object() && params != block.end())
        dropped += dropTooDeep(*params, level + 1);
    return dropped + dropTooDeep(block, level);
}

// The "blocks" of a document or stage entry whose members stand `level`
// containers deep: each block one deeper, its members two.
std::size_t blocksWithinDepth(json& owner, int level) {
    const auto blocks = owner.find("blocks");
    if (blocks == owner.end() || !blocks->is_array()) return 0;
    std::size_t dropped = 0;
    for (json& block : *blocks) dropped += blockWithinDepth(block, level + 2);
    return dropped + dropTooDeep(*blocks, level + 1);
}

std::string bound(std::size_t n) { return std::to_string(n); }

// `owner`[key], when it is an array longer than `max`, cut to its first `max`.
void cutList(json& owner, const char* key, std::size_t max, const std::string& what, std::vector<std::string>& warnings) {
    if (!owner.is_object()) return;
    const auto list = owner.find(key);
    if (list == owner.end() || !list->is_array() || list->size() <= max) return;
    const std::size_t dropped = list->size() - max;
    list->erase(list->begin() + static_cast<std::ptrdiff_t>(max), list->end());
    warnings.push_back("only the first " + bound(max) + " " + what + " are kept (" + bound(dropped) + " dropped)");
}

} // namespace

void keepWithinBounds(json& document, std::vector<std::string>& warnings) {
    if (!document.is_object()) return;

    cutList(document, "blocks", kMaxDocumentBlocks, "blocks", warnings);
    cutList(document, "connectionOrder", kMaxLinks, "links", warnings);
    cutList(document, "labels", kMaxLabels, "labels", warnings);
    cutList(document, "sources", kMaxSources, "sources", warnings);
    cutList(document, "macros", kMaxStageEntries, "stage entries", warnings);
    if (const auto macros = document.find("macros"); macros != document.end() && macros->is_array()) {
        for (json& entry : *macros) {
            cutList(entry, "blocks", kMaxDocumentBlocks, "blocks of a stage", warnings);
            cutList(entry, "connectionOrder", kMaxLinks, "links of a stage", warnings);
            cutList(entry, "labels", kMaxLabels, "labels of a stage", warnings);
        }
    }
    if (const auto refs = document.find("refs"); refs != document.end() && refs->is_object() && refs->size() > kMaxRefs) {
        const std::size_t dropped = refs->size() - kMaxRefs;
        auto cut = refs->begin();
        std::advance(cut, static_cast<std::ptrdiff_t>(kMaxRefs));
        while (cut != refs->end()) cut = refs->erase(cut);
        warnings.push_back("only the first " + bound(kMaxRefs) + " refs are kept (" + bound(dropped) + " dropped)");
    }

    // Nesting, from the innermost things a document names outwards: what stays at
    // one level never makes the level around it too deep.
    std::size_t tooDeep = blocksWithinDepth(document, 1);
    if (const auto macros = document.find("macros"); macros != document.end() && macros->is_array()) {
        for (json& entry : *macros) {
            if (!entry.is_object()) continue;
            tooDeep += blocksWithinDepth(entry, 3);
            tooDeep += dropTooDeep(entry, 3);
        }
    }
    for (const char* list : {"macros", "labels", "refs", "automation", "sources", "connectionOrder"})
        if (const auto it = document.find(list); it != document.end()) tooDeep += dropTooDeep(*it, 2);
    tooDeep += dropTooDeep(document, 1);
    if (tooDeep > 0)
        warnings.push_back(bound(tooDeep) + " values nested deeper than " + bound(kMaxJsonDepth) +
                           " levels are dropped");
}

} // namespace quillorn::patch

// Outside text into a JSON value, with a bound on nesting.
//
// The library's parser walks the text without recursion, but copying, comparing
// and dumping a value recurse once per level: a value nested thousands of levels
// deep would overflow the stack later, far from here. So the text's nesting is
// measured first, in one pass that counts brackets outside strings, and anything
// deeper than kMaxJsonDepth is refused before the parser builds a value. (The
// parser's callback form could bound the depth as it goes, but it rescans the
// enclosing container after every value it keeps, which makes long arrays of
// objects cost the square of their length.)
#include "quillorn/patch.h"

namespace quillorn::patch {

using nlohmann::json;

bool nestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i; // the escaped character cannot end the string
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            // Unbalanced text is the parser's to refuse; it never counts as deeper.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

bool parseJson(std::string_view text, json& out, std::string& error) {
    if (!nestingWithin(text, kMaxJsonDepth)) {
        error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
    }
    try {
        out = json::parse(text.begin(), text.end());
        return true;
    } catch (const json::exception& e) {
        error = std::string("JSON does not parse: ") + e.what();
        return false;
    }
}

} // namespace quillorn::patch

// Outside text into a JSON value, with a bound on nesting.
//
// The library's parser walks the text without recursion, but copying, comparing
// and dumping a value recurse once per level: a value nested thousands of levels
// deep would overflow the stack later, far from here. So anything nested deeper
// than kMaxJsonDepth is refused while parsing; the callback drops every value
// below that depth at once, so such a text never builds a deep value either.
#include "quillorn/patch.h"

namespace quillorn::patch {

using nlohmann::json;

bool parseJson(std::string_view text, json& out, std::string& error) {
    bool tooDeep = false;
    const json::parser_callback_t limit = [&tooDeep](int depth, json::parse_event_t event, json&) {
        // The callback's depth counts the enclosing containers of the value or key.
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= kMaxJsonDepth) tooDeep = true;
        return !tooDeep;
    };
    try {
        json parsed = json::parse(text.begin(), text.end(), limit);
        if (tooDeep) {
            error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        out = std::move(parsed);
        return true;
    } catch (const json::exception& e) {
        error = std::string("JSON does not parse: ") + e.what();
        return false;
    }
}

} // namespace quillorn::patch

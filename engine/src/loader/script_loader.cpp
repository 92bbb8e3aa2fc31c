// The timed script loader: operations due at engine sample indices, appended to a
// loaded patch's commands, then everything ordered by due time.
//
// Every key of an operation is optional and has a default. A key present with a
// value of the wrong JSON type ends the script with a message naming the element
// and the key, instead of the exception a typed read would throw.
#include "loader/block_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quillorn::patch {

using nlohmann::json;

namespace {

// Reads the keys of one script element, remembering the first that has the wrong
// type.
class Element {
public:
    Element(const json& element, std::size_t index) : element_(element), index_(index) {}

    std::string text(const char* key, const char* fallback) {
        const json* v = find(key);
        if (v == nullptr) return fallback;
        if (!v->is_string()) return wrongType(key), std::string();
        return v->get<std::string>();
    }

    double number(const char* key, double fallback) {
        const json* v = find(key);
        if (v == nullptr) return fallback;
        double out = fallback;
        if (!toNumber(*v, out)) wrongType(key);
        return out;
    }

    // An integer key: a fraction is dropped, and values beyond the 64-bit range
    // are held at its ends (a double outside it cannot be converted).
    int64_t integer(const char* key, int64_t fallback) {
        const json* v = find(key);
        if (v == nullptr) return fallback;
        if (v->is_number_unsigned()) { // before is_number_integer, which holds for unsigned values too
            const uint64_t u = v->get<uint64_t>();
            return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                  : static_cast<int64_t>(u);
        }
        if (v->is_number_integer()) return v->get<int64_t>();
        double d = 0.0;
        if (!toNumber(*v, d) || std::isnan(d)) return wrongType(key), fallback;
        constexpr double kLimit = 9223372036854775807.0; // 2^63
        if (d >= kLimit) return std::numeric_limits<int64_t>::max();
        if (d <= -kLimit) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d); // truncates toward zero
    }

    const json* raw(const char* key) const { return find(key); }

    // The message for the first wrongly typed key read so far, if any.
    const std::optional<std::string>& error() const { return error_; }

private:
    const json* find(const char* key) const {
        const auto it = element_.find(key);
        return it == element_.end() ? nullptr : &*it;
    }
    void wrongType(const char* key) {
        if (!error_)
            error_ = "script element " + std::to_string(index_) + ": \"" + key + "\" has the wrong type";
    }

    const json& element_;
    std::size_t index_;
    std::optional<std::string> error_;
};

Command timed(Command::Type type, int64_t atSample) {
    Command c;
    c.type = type;
    c.atSample = atSample;
    return c;
}

// One element's commands; false with a message.
bool readElement(const json& element, std::size_t index, Loaded& out, std::string& error) {
    if (!element.is_object()) {
        error = "script element " + std::to_string(index) + " is not an object";
        return false;
    }
    Element e(element, index);
    const std::string op = e.text("op", "");
    const int64_t at = e.integer("atSample", -1);
    if (e.error()) return error = *e.error(), false;

    if (op == "add") {
        const json* block = e.raw("block");
        return addBlock(block != nullptr ? *block : json(), out, at, error);
    }

    if (op == "tempo") {
        Command c = timed(Command::Type::Tempo, at);
        c.x = e.number("beat", -1.0);
        c.value = e.number("bpm", 120.0);
        if (e.error()) return error = *e.error(), false;
        out.commands.push_back(c);
        return true;
    }

    if (op == "noteOn" || op == "noteOff" || op == "expression") {
        const std::string controller = e.text("controller", "input.midi-controller");
        const int64_t note = e.integer("note", 60);
        const int64_t channel = e.integer("channel", 0);
        if (e.error()) return error = *e.error(), false;
        const auto type = gen::findType(controller);
        if (!type) return error = "bad controller type", false;
        Command c = timed(op == "noteOn" ? Command::Type::NoteOn
                          : op == "noteOff" ? Command::Type::NoteOff
                                            : Command::Type::NoteExpression,
                          at);
        c.blockType = *type;
        c.x = static_cast<double>(channel);
        c.param = static_cast<uint8_t>(static_cast<uint64_t>(note) & 0xffu); // the low 8 bits
        if (op == "noteOn") {
            c.value = e.number("velocity", 1.0);
        } else if (op == "expression") {
            const std::string dim = e.text("dim", "");
            c.value = e.number("value", 0.0);
            if (e.error()) return error = *e.error(), false;
            if (dim == "bend") c.y = 0.0;
            else if (dim == "pressure") c.y = 1.0;
            else if (dim == "slide") c.y = 2.0;
            else return error = "bad expression dim " + dim, false;
        }
        if (e.error()) return error = *e.error(), false;
        out.commands.push_back(c);
        return true;
    }

    const std::string key = e.text("block", "");
    if (e.error()) return error = *e.error(), false;
    const uint32_t id = out.idOf(key);
    if (id == 0) return error = "script refers to unknown block " + key, false;

    if (op == "move") {
        Command c = timed(Command::Type::MoveBlock, at);
        c.id = id;
        c.x = e.number("x", 0.0);
        c.y = e.number("y", 0.0);
        if (e.error()) return error = *e.error(), false;
        out.commands.push_back(c);
        return true;
    }
    if (op == "remove") {
        Command c = timed(Command::Type::RemoveBlock, at);
        c.id = id;
        out.commands.push_back(c);
        return true;
    }
    if (op == "set") {
        gen::BlockType type{};
        const std::string param = e.text("param", "");
        if (e.error()) return error = *e.error(), false;
        const int paramIndex = typeOf(out, id, type) ? gen::findParam(type, param) : -1;
        const json* value = e.raw("value");
        double number = 0.0;
        if (paramIndex < 0 || value == nullptr || !toNumber(*value, number))
            return error = "bad set op for " + key, false;
        Command c = timed(Command::Type::SetParam, at);
        c.id = id;
        c.param = static_cast<uint8_t>(paramIndex);
        c.value = number;
        out.commands.push_back(c);
        return true;
    }
    error = "unknown script op " + op;
    return false;
}

} // namespace

bool loadScript(const json& script, Loaded& out, std::string& error) {
    if (!script.is_array()) {
        error = "script must be an array";
        return false;
    }
    std::size_t index = 0;
    for (const json& element : script)
        if (!readElement(element, index++, out, error)) return false;
    // Everything due at once (any negative atSample) first; equal keys keep order.
    std::stable_sort(out.commands.begin(), out.commands.end(), [](const Command& a, const Command& b) {
        return std::max<int64_t>(a.atSample, -1) < std::max<int64_t>(b.atSample, -1);
    });
    return true;
}

} // namespace quillorn::patch

/*
 * Connects the editor to its page through a PageServer. The server's post callback queues tasks on
 * the message thread with callAsync, and onEvent hands each page event to deliver. deliver
 * measures and parses the payload with readPagePayload, then calls every listener registered under
 * the event's name. Outgoing events and scripts go straight to the server, and events only while
 * the visibility callback allows. Every callback given to the server holds a weak reference, so
 * work arriving after the bridge is gone does nothing.
 */
#include "WebBridge.h"

#include "quillorn/patch.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillorn::plugin {

int maxPayloadDepth() {
    return patch::kMaxJsonDepth - 1;
}

std::optional<juce::var> readPagePayload(std::string_view text, std::string& why) {
    // Size is checked before anything walks the text. With the 64 MiB cap (64 << 20 = 67,108,864
    // bytes), a payload of 67,108,865 bytes is refused unread.
    if (text.size() > kMaxPayloadBytes) {
        why = std::to_string(text.size()) + " bytes, more than " + std::to_string(kMaxPayloadBytes);
        return std::nullopt;
    }
    // These two refusals return nothing, so deliver drops the event. Text that is merely not JSON
    // returns a void var instead, and listeners still run with defaults.
    if (!patch::nestingWithin(text, maxPayloadDepth())) {
        why = "nested deeper than " + std::to_string(maxPayloadDepth()) + " levels";
        return std::nullopt;
    }
    // The JSON library's check walks the text without recursion and builds nothing.
    if (!nlohmann::json::accept(text)) return juce::var();
    juce::var value;
    // The int cast cannot overflow, since the size is already at most kMaxPayloadBytes.
    if (juce::JSON::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), value).failed())
        return juce::var();
    return value;
}

std::optional<WebResource> pageResource(const juce::String& path) {
    const std::string p = path.toStdString();
    const ResourceEntry* e = resources::find(p);
    if (e == nullptr) return std::nullopt;
    WebResource r;
    r.data.resize(e->bytes.size());
    // Each stored unsigned char is copied one for one into std::byte.
    std::transform(e->bytes.begin(), e->bytes.end(), r.data.begin(), [](unsigned char c) { return std::byte{c}; });
    const auto mime = resources::mimeTypeOf(e->name);
    r.mimeType = juce::String(mime.data(), mime.size());
    return r;
}

WebBridge::WebBridge(Options options) : visible(std::move(options.visible)), log(options.server.log) {
    // Several listeners may share a name; they are appended and later called in the order given.
    for (auto& [name, fn] : options.listeners) listeners[name.toString().toStdString()].push_back(std::move(fn));
    PageServerOptions o = std::move(options.server);
    juce::WeakReference<WebBridge> weak(this);
    // A task posted after the bridge is destroyed is dropped on the message thread instead of run.
    o.post = [weak](std::function<void()> task) {
        juce::MessageManager::callAsync([weak, task = std::move(task)] {
            if (weak.get() != nullptr) task();
        });
    };
    o.onEvent = [weak](const std::string& name, const std::string& payload) {
        if (auto* self = weak.get()) self->deliver(name, payload);
    };
    if (options.judgeDrop) {
        // Only set when a judge was given. It captures the judge and a copy of log, not the
        // bridge, so it runs on the server thread without touching the bridge.
        o.startDrop = [judge = std::move(options.judgeDrop), log = log](const std::string& name,
                                                                      std::optional<std::uint64_t> length) {
            // The name comes percent-decoded from the address: it may be any bytes, and
            // JUCE reads text that is not UTF-8 past its end.
            if (!juce::CharPointer_UTF8::isValidString(name.data(), static_cast<int>(name.size()))) {
                if (log) log("bridge: a dropped file was refused (its name is not UTF-8)");
                DropStart refused;
                refused.status = 400;
                refused.reason = "name";
                refused.message = "The dropped file has no name Quillorn can use.";
                return refused;
            }
            return judge(juce::String::fromUTF8(name.data(), static_cast<int>(name.size())), length);
        };
    }
    // The server is made last, after every member its callbacks reach already exists.
    server = std::make_unique<PageServer>(std::move(o));
}

WebBridge::~WebBridge() {
    server.reset(); // stops the server thread before the listeners go
}

juce::String WebBridge::getResourceProviderRoot() const {
    return server->rootUrl();
}

juce::String WebBridge::rootForLog() const {
    return server->rootForLog();
}

bool WebBridge::isVisible() const {
    // An empty visibility callback counts as always visible.
    return !visible || visible();
}

bool WebBridge::pageConnected() const {
    return server->connected();
}

void WebBridge::emitEventIfBrowserIsVisible(const juce::Identifier& name, const juce::var& payload) {
    if (!isVisible()) return;
    // The true argument writes the JSON all on one line.
    const juce::String json = juce::JSON::toString(payload, true);
    server->emit(name.toString().toStdString(), json.toStdString());
}

void WebBridge::emitJsonIfBrowserIsVisible(std::string_view name, std::string_view json) {
    if (!isVisible()) return;
    server->emit(name, json);
}

void WebBridge::evaluateJavascript(const juce::String& script) {
    server->evaluate(script.toStdString());
}

void WebBridge::deliver(const std::string& name, const std::string& payload) {
    // The page's text becomes a var the way JUCE's own bridge hands it over, once
    // it is known to be short and shallow enough for JUCE's reader.
    std::string why;
    const std::optional<juce::var> read = readPagePayload(payload, why);
    if (!read) {
        if (log) log("bridge: dropped " + name + ": " + why);
        return;
    }
    const juce::var& value = *read;
    // The bridge keeps "__focus" for itself: it never reaches listeners. A missing "focused"
    // member, as in a void var, reads as false.
    if (name == "__focus") {
        focused = static_cast<bool>(value.getProperty("focused", false));
        return;
    }
    const auto it = listeners.find(name);
    if (it == listeners.end()) return;
    // A listener may destroy the bridge (closing the editor): copy first.
    const auto calls = it->second;
    juce::WeakReference<WebBridge> weak(this);
    for (const auto& fn : calls) {
        // Checked before each call: once a listener destroys the bridge, the remaining listeners
        // are skipped.
        if (weak.get() == nullptr) return;
        fn(value);
    }
}

} // namespace quillorn::plugin

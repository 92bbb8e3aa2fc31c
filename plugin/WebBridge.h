// What the editor expects of its web view's native integration, on our loopback
// page server: event listeners registered by name, sends to the page that are
// dropped while the view is hidden, a script run in the page, and the resource
// provider's root. JUCE 7 on Linux has none of this in its web view, which can
// only be pointed at an address: the address is the server's root.
//
// Page events reach their listeners on the message thread, in the order the page
// sent them, through MessageManager::callAsync; a bridge destroyed meanwhile
// receives nothing (the calls hold a weak reference). Every payload is measured
// before JUCE's reader sees it (readPagePayload).
#pragma once

#include "PageServer.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillorn::plugin {

// The longest page event payload the bridge reads (bytes): a patch file as large
// as the library reads, sent back as text inside an event, fits with room to spare.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{64} << 20;
// How deep a page event payload may nest: one level less than a patch document,
// since listeners store members of a payload (and "ql_view" the payload itself)
// one level down in the document, which must still read back.
int maxPayloadDepth();

// A page event's payload text as JUCE's bridge hands it to listeners: the parsed
// var, or a void var for text that is not JSON (every member then takes its
// default). Nothing, with the reason in `why`, for text longer than
// kMaxPayloadBytes or nested deeper than maxPayloadDepth(): JUCE's reader recurses
// once per level without a bound, so such text never reaches it. JUCE's reader
// also takes more than JSON (single-quoted strings, among others), which could
// hide brackets from the depth count; only strict JSON is handed to it.
std::optional<juce::var> readPagePayload(std::string_view text, std::string& why);

// One resource for the web view, as JUCE 8's WebBrowserComponent::Resource.
struct WebResource {
    std::vector<std::byte> data;
    juce::String mimeType;
};

// The page resource for a request path (last segment, cut at "?", empty means
// "index.html", exact case-sensitive lookup, MIME type by suffix), or nothing.
std::optional<WebResource> pageResource(const juce::String& path);

class WebBridge {
public:
    using Listener = std::function<void(const juce::var& payload)>;
    // Judges a file dropped on the page from its name (valid UTF-8) and announced
    // length, on the page server's thread (PageServerOptions::startDrop). What it
    // runs once the file is kept runs on the message thread while the bridge lives.
    using DropJudge = std::function<DropStart(const juce::String& name, std::optional<std::uint64_t> length)>;

    struct Options {
        std::vector<std::pair<juce::Identifier, Listener>> listeners;
        DropJudge judgeDrop;
        std::function<bool()> visible; // empty: always visible
        PageServerOptions server;      // caps, resource lookup and log; callbacks are set here
    };

    explicit WebBridge(Options options);
    ~WebBridge();

    // The address the web view goes to (token included: never log it), and the
    // same without the token for log lines. Empty when no port could be bound.
    juce::String getResourceProviderRoot() const;
    juce::String rootForLog() const;

    // Sends an event while the page is visible; dropped otherwise.
    void emitEventIfBrowserIsVisible(const juce::Identifier& name, const juce::var& payload);
    // The same with a payload already written as JSON text (large events such as
    // snapshots, written directly).
    void emitJsonIfBrowserIsVisible(std::string_view name, std::string_view json);
    void evaluateJavascript(const juce::String& script);

    // Whether the page holds the keyboard focus, as its script last reported.
    bool pageFocused() const { return focused; }
    bool pageConnected() const;

private:
    bool isVisible() const;
    void deliver(const std::string& name, const std::string& payload);

    std::map<std::string, std::vector<Listener>> listeners;
    std::function<bool()> visible;
    std::function<void(const std::string&)> log;
    bool focused = false;
    std::unique_ptr<PageServer> server;

    JUCE_DECLARE_WEAK_REFERENCEABLE(WebBridge)
};

} // namespace quillorn::plugin

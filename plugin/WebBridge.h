// What the editor expects of its web view's native integration, on our loopback
// page server: event listeners registered by name, sends to the page that are
// dropped while the view is hidden, a script run in the page, and the resource
// provider's root. JUCE 7 on Linux has none of this in its web view, which can
// only be pointed at an address: the address is the server's root.
//
// Page events reach their listeners on the message thread, in the order the page
// sent them, through MessageManager::callAsync; a bridge destroyed meanwhile
// receives nothing (the calls hold a weak reference).
#pragma once

#include "PageServer.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillorn::plugin {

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
    using DropHandler = std::function<void(const juce::String& name, int x, int y, juce::MemoryBlock bytes)>;

    struct Options {
        std::vector<std::pair<juce::Identifier, Listener>> listeners;
        DropHandler onDrop;
        std::function<bool()> visible; // empty: always visible
        PageServerOptions server;      // caps and resource lookup; callbacks are set here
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
    DropHandler onDrop;
    std::function<bool()> visible;
    bool focused = false;
    std::unique_ptr<PageServer> server;

    JUCE_DECLARE_WEAK_REFERENCEABLE(WebBridge)
};

} // namespace quillorn::plugin

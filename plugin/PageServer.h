// The page's server on the loopback interface: the page's resources over HTTP and
// its events over one WebSocket, in both directions and in order.
//
// The web view of the editor can only be pointed at an address, so the page is
// served from 127.0.0.1 on a port the system picks, and its script of ours
// (quillorn-bridge.js) gives it window.__JUCE__.backend over the WebSocket.
//
// Access: the first address carries a 256-bit random token; the first answer sets
// it as a cookie (HttpOnly, SameSite=Strict), and every request needs it (else
// 404), a Host of exactly 127.0.0.1:PORT (else 403) and, for the WebSocket, an
// Origin of exactly http://127.0.0.1:PORT (else 403). A new page connection (a
// reload) replaces the old one and clears what was queued for it.
//
// Threads: the server runs its own thread. Page events reach `onEvent` through
// `post`, which must run tasks on the message thread in the order posted. `emit`
// never blocks: it queues (at most `maxQueued` events and `maxQueuedBytes`; when
// full, the oldest "ql_snapshot" goes first, else the oldest event).
#pragma once

#include "EditorResources.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillorn::plugin {

struct PageServerOptions {
    // Runs a task on the message thread, tasks in the order posted.
    std::function<void(std::function<void()>)> post;
    // One page event (message thread): its name and its payload as JSON text.
    std::function<void(const std::string& name, const std::string& payload)> onEvent;
    // A file dropped on the page (message thread): its name as the page gave it,
    // the drop point in page coordinates, and its bytes.
    std::function<void(const std::string& name, int x, int y, std::string bytes)> onDrop;
    // Finds a resource by request path; by default the compiled table.
    std::function<const ResourceEntry*(std::string_view path)> lookup;
    // Log lines of the server itself (any thread); never carries the token.
    std::function<void(const std::string&)> log;
    std::size_t maxMessageBytes = std::size_t{64} << 20; // one event from the page
    std::size_t maxDropBytes = std::size_t{256} << 20;   // one dropped file
    std::size_t maxQueued = 4096;                        // events waiting for the page
    std::size_t maxQueuedBytes = std::size_t{64} << 20;  // their payloads together
};

class PageServer {
public:
    explicit PageServer(PageServerOptions options);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // False when no port could be bound; the server then serves nothing.
    bool listening() const;
    uint16_t port() const;
    // The address for the web view, token included. Never log it.
    std::string rootUrl() const;
    // The same address with the token left out, for log lines.
    std::string rootForLog() const;

    // Queues one event for the page (any thread, never blocks). Dropped while no
    // page is connected, as events to a hidden page are.
    void emit(std::string_view name, std::string_view payloadJson);
    // Runs a script in the page, once (the page's script loads it from the server
    // under a one-time name, so the page's security policy needs no eval).
    void evaluate(std::string script);
    // True while a page holds the event connection.
    bool connected() const;

    // Event names the bridge carries: "ql_" or "__" and then letters, digits and
    // "_", at most 64 characters in all.
    static bool validEventName(std::string_view name);

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

} // namespace quillorn::plugin

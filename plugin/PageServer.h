// The page's server on the loopback interface: the page's resources over HTTP and
// its events over one WebSocket, in both directions and in order.
//
// The web view of the editor can only be pointed at an address, so the page is
// served from 127.0.0.1 on a port the system picks, and its script of ours
// (quillorn-bridge.js) gives it window.__JUCE__.backend over the WebSocket.
//
// Access: the first address carries a 256-bit random token; the first answer sets
// it as a cookie (HttpOnly, SameSite=Strict), and every request needs it (else
// 404), exactly one Host header (else 400) of exactly 127.0.0.1:PORT (else 403)
// and, for the WebSocket, an Origin of exactly http://127.0.0.1:PORT (else 403).
// A new page connection (a reload) replaces the old one and clears what was
// queued for it.
//
// Any local process can connect, so connections that have not yet shown the token
// are few (`maxUntrusted`; a new one closes the oldest) and get a short time for
// their first request; all connections together are capped too. When the process
// runs out of file descriptors, the server closes those untrusted connections and
// pauses accepting for a moment instead of retrying at once.
//
// Files dropped on the page are posted to /__bridge/drop?name=..&x=..&y=..:
// `startDrop` judges the name and the announced length before any of the body is
// read; a taken body streams into its DropSink piece by piece, on the server's
// thread, so memory stays bounded whatever the size. The answer is JSON:
// {"ok":true,"file":<name kept>} (200), or {"ok":false,"reason":<word>,
// "error":<sentence for the user>} with the refusal's status.
//
// Threads: the server runs its own thread. Page events reach `onEvent` through
// `post`, which must run tasks on the message thread in the order posted. An event
// longer than `maxMessageBytes` is read to its end and dropped with a log line.
// `emit` never blocks: it queues (at most `maxQueued` events and `maxQueuedBytes`;
// when full, the oldest "ql_snapshot" goes first, else the oldest event).
#pragma once

#include "EditorResources.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillorn::plugin {

// Where the body of one dropped file goes, piece by piece, on the server's thread.
// A sink destroyed before `finish` succeeded removes what it wrote.
class DropSink {
public:
    virtual ~DropSink() = default;
    // Appends one piece; false when it could not be written.
    virtual bool write(const char* data, std::size_t size) = 0;
    // The body is whole; false when it could not be kept.
    virtual bool finish() = 0;
    // After a failed write or finish: why, as a sentence for the user.
    virtual std::string problem() const = 0;
};

// The judgement of one dropped file, made from its name and announced length.
struct DropStart {
    // Taken: where the body goes, the most it may hold, the sentence for a body
    // that turns out longer, the name it is kept under, and what runs on the
    // message thread once it is whole.
    std::unique_ptr<DropSink> sink;
    std::uint64_t maxBytes = 0;
    std::string tooLarge;
    std::string file;
    std::function<void(int x, int y)> kept;
    // Refused (no sink): the answer's HTTP status, a word for the page ("name",
    // "type", "size", "write") and a sentence for the user.
    int status = 400;
    std::string reason;
    std::string message;
};

struct PageServerOptions {
    // Runs a task on the message thread, tasks in the order posted.
    std::function<void(std::function<void()>)> post;
    // One page event (message thread): its name and its payload as JSON text.
    std::function<void(const std::string& name, const std::string& payload)> onEvent;
    // Judges a file dropped on the page (server thread): its name as the page gave
    // it and its announced length (none for a body sent in chunks). Empty: drops
    // are not taken.
    std::function<DropStart(const std::string& name, std::optional<std::uint64_t> length)> startDrop;
    // Finds a resource by request path; by default the compiled table.
    std::function<const ResourceEntry*(std::string_view path)> lookup;
    // Log lines of the server itself (any thread); never carries the token.
    std::function<void(const std::string&)> log;
    std::size_t maxMessageBytes = std::size_t{64} << 20; // one event from the page
    std::size_t maxUntrusted = 32;                       // connections that have not shown the token
    std::size_t maxConnections = 256;                    // all connections together
    std::chrono::milliseconds firstRequestTime{5000};    // for an untrusted connection's request header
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

// Boost.Beast compiles slowly: it stays in this one translation unit.
#include "PageServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace quillorn::plugin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kCookieName = "ql_token";
constexpr std::string_view kSocketPath = "/__bridge";
constexpr std::string_view kDropPath = "/__bridge/drop";
constexpr std::string_view kEvalPrefix = "/__bridge/eval/";
constexpr std::string_view kSnapshotEvent = "ql_snapshot";
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kPlainBodyLimit = 4 * 1024;
constexpr std::size_t kMaxPendingScripts = 8;
// A keep-alive connection of the page may wait this long for its next request.
constexpr auto kIdleTime = std::chrono::seconds(30);
// A dropped file's body may stall this long between two pieces.
constexpr auto kDropStall = std::chrono::seconds(30);
// The body of a dropped file is read and written in pieces of this many bytes.
constexpr std::size_t kDropPiece = 64 * 1024;
// After refusing a drop, what the page still sends is read and thrown away for at
// most this long and this many bytes, so that the refusal reaches it: closing with
// unread data resets the connection, and the page could lose the answer.
constexpr auto kLingerTime = std::chrono::seconds(10);
constexpr std::uint64_t kLingerBytes = std::uint64_t{1} << 30;
// One WebSocket read takes at most this many bytes of an event.
constexpr std::size_t kEventPiece = 64 * 1024;
// Pause before accepting again after a failed accept: doubled on each failure in
// a row, up to the longest, and forgotten after a connection is accepted.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(10);
constexpr auto kLongestAcceptPause = std::chrono::milliseconds(1000);
// Running out of descriptors is logged at most this often.
constexpr auto kDescriptorLogGap = std::chrono::seconds(10);

// 32 bytes from the system's random source, as 64 hex digits; empty on failure.
std::string randomToken() {
    std::array<unsigned char, 32> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Compares without an early exit, so the time taken tells nothing of the token.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of one cookie in a Cookie header, or empty.
std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    }
    return {};
}

// One query parameter (no decoding beyond %XX and "+"), or empty.
std::string queryParam(std::string_view target, std::string_view key) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos || part.substr(0, eq) != key) continue;
        std::string out;
        const std::string_view v = part.substr(eq + 1);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '+') {
                out += ' ';
            } else if (v[i] == '%' && i + 2 < v.size()) {
                int code = 0;
                const auto r = std::from_chars(v.data() + i + 1, v.data() + i + 3, code, 16);
                if (r.ec == std::errc() && r.ptr == v.data() + i + 3) {
                    out += static_cast<char>(code);
                    i += 2;
                } else {
                    out += v[i];
                }
            } else {
                out += v[i];
            }
        }
        return out;
    }
    return {};
}

int toInt(const std::string& text) {
    int v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

std::string_view sv(beast::string_view s) {
    return {s.data(), s.size()};
}

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// Text as a JSON string (quotes included); the text is UTF-8.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The first line of an event (its name) when it is a name the bridge carries.
std::string eventNameOf(std::string_view text) {
    const std::string_view name = text.substr(0, text.find('\n'));
    return PageServer::validEventName(name) ? std::string(name) : std::string("an event");
}

// Accepting failed for want of descriptors (the process's or the system's) or of
// kernel memory: trying again at once would fail again at once.
bool outOfDescriptors(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    const int e = ec.value();
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

struct Outgoing {
    std::string text; // name, a newline, the payload
    bool snapshot = false;
};

} // namespace

struct PageServer::Impl {
    PageServerOptions options;

    class Request;

    // Connections, on the server's thread only. Declared before the io_context:
    // destroying it destroys the connections still waiting, which update these.
    std::list<std::weak_ptr<Request>> untrusted; // not yet shown the token, oldest first
    // Every open connection. Atomic: the last owner of the page's connection may be
    // a sender on another thread.
    std::atomic<std::size_t> connections{0};
    std::chrono::milliseconds acceptPause{0};
    std::chrono::steady_clock::time_point lastDescriptorLog{};

    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer acceptTimer{ioc};
    std::thread thread;
    std::string token;
    uint16_t boundPort = 0;
    std::string host;   // "127.0.0.1:PORT"
    std::string origin; // "http://127.0.0.1:PORT"

    class Socket;

    // Guards everything below: the current page connection and what waits for it.
    mutable std::mutex mutex;
    std::shared_ptr<Socket> current;
    std::deque<Outgoing> queue;
    std::size_t queuedBytes = 0;
    std::map<uint64_t, std::string> scripts;
    uint64_t nextScript = 1;

    void log(const std::string& line) const {
        if (options.log) options.log(line);
    }

    std::string csp() const {
        std::string hosts(resources::externalHosts());
        std::string extra = hosts.empty() ? std::string() : " " + hosts;
        // WebAssembly compilation (the engine's module, for the page's pictures) is
        // the one thing allowed beyond the page's own scripts: no eval.
        return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; font-src 'self'; "
               "img-src 'self' data: blob:; media-src 'self' blob:" + extra + "; connect-src 'self' ws://" + host + extra +
               "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    }

    // ---- the page's event connection ------------------------------------------

    class Socket : public std::enable_shared_from_this<Socket> {
    public:
        Socket(Impl* owner, tcp::socket&& s) : impl(owner), ws(std::move(s)) { ++impl->connections; }
        ~Socket() { --impl->connections; }

        void start(http::request<http::string_body> request) {
            // Events are read piece by piece and measured here, so one too long is
            // dropped without closing the connection.
            ws.read_message_max(0);
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
            ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
                if (ec) return;
                self->impl->adopt(self);
                self->read();
            });
        }

        void read() {
            ws.async_read_some(buffer, kEventPiece, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->impl->lost(self);
                    return;
                }
                self->pieceRead();
            });
        }

        // Sends the next queued event when nothing is being written.
        void pump() {
            if (writing || closed) return;
            {
                std::lock_guard lock(impl->mutex);
                if (impl->current.get() != this || impl->queue.empty()) return;
                inFlight = std::move(impl->queue.front().text);
                impl->queuedBytes -= inFlight.size();
                impl->queue.pop_front();
            }
            writing = true;
            ws.text(true);
            ws.async_write(asio::buffer(inFlight), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->writing = false;
                if (ec) {
                    self->impl->lost(self);
                    return;
                }
                self->pump();
            });
        }

        void close() {
            if (closed) return;
            closed = true;
            ws.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
        }

    private:
        // One piece of an event has arrived: the event so far is in `buffer`, unless
        // it grew too long, in which case it is being read to its end and thrown away.
        void pieceRead() {
            const std::size_t limit = impl->options.maxMessageBytes;
            if (tooLong.empty() && buffer.size() > limit)
                tooLong = eventNameOf(beast::buffers_to_string(beast::buffers_prefix(80, buffer.data())));
            if (!tooLong.empty()) {
                thrown += buffer.size();
                buffer.consume(buffer.size());
            }
            if (!ws.is_message_done()) {
                read();
                return;
            }
            if (!tooLong.empty()) {
                impl->log("bridge: dropped " + tooLong + " of " + std::to_string(thrown) + " bytes (at most " +
                          std::to_string(limit) + ")");
            } else if (ws.got_text()) {
                impl->received(beast::buffers_to_string(buffer.data()));
            }
            buffer.consume(buffer.size());
            thrown = 0;
            tooLong.clear();
            read();
        }

        Impl* impl; // outlives every connection: its io_context destroys them
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buffer;
        std::size_t thrown = 0; // bytes of an event too long, so far
        std::string tooLong;    // the name of that event
        std::string inFlight;
        bool writing = false;
        bool closed = false;
    };

    void adopt(const std::shared_ptr<Socket>& socket) {
        std::shared_ptr<Socket> old;
        {
            std::lock_guard lock(mutex);
            old = std::move(current);
            current = socket;
            queue.clear(); // what was meant for the old page never reaches the new one
            queuedBytes = 0;
        }
        if (old) old->close();
        log("bridge: page connected");
    }

    void lost(const std::shared_ptr<Socket>& socket) {
        bool was = false;
        {
            std::lock_guard lock(mutex);
            if (current == socket) {
                current.reset();
                queue.clear();
                queuedBytes = 0;
                was = true;
            }
        }
        if (was) log("bridge: page disconnected");
    }

    void received(std::string text) {
        const auto nl = text.find('\n');
        std::string name = text.substr(0, nl);
        if (!validEventName(name)) {
            log("bridge: dropped an event with a bad name");
            return;
        }
        std::string payload = nl == std::string::npos ? std::string("{}") : text.substr(nl + 1);
        if (!options.post || !options.onEvent) return;
        auto handler = options.onEvent;
        options.post([handler, name = std::move(name), payload = std::move(payload)] { handler(name, payload); });
    }

    void enqueue(std::string_view name, std::string_view payload) {
        std::shared_ptr<Socket> socket;
        {
            std::lock_guard lock(mutex);
            if (!current) return;
            const std::size_t size = name.size() + 1 + payload.size();
            while (!queue.empty() && (queue.size() >= options.maxQueued || queuedBytes + size > options.maxQueuedBytes)) {
                auto victim = std::find_if(queue.begin(), queue.end(), [](const Outgoing& o) { return o.snapshot; });
                if (victim == queue.end()) victim = queue.begin();
                queuedBytes -= victim->text.size();
                queue.erase(victim);
            }
            Outgoing o;
            o.text.reserve(size);
            o.text.append(name).append(1, '\n').append(payload);
            o.snapshot = name == kSnapshotEvent;
            queuedBytes += size;
            queue.push_back(std::move(o));
            socket = current;
        }
        asio::post(ioc, [socket] { socket->pump(); });
    }

    // ---- HTTP -------------------------------------------------------------------

    class Request : public std::enable_shared_from_this<Request> {
    public:
        Request(Impl* owner, tcp::socket&& s) : impl(owner), stream(std::move(s)) { ++impl->connections; }
        ~Request() {
            leaveUntrusted();
            --impl->connections;
        }

        // Counts among the connections that have not shown the token.
        void waitForToken(std::list<std::weak_ptr<Request>>::iterator at) { untrustedAt = at; }

        // Closes the connection at once (an untrusted one making room).
        void evict() {
            leaveUntrusted();
            stream.close();
        }

        void start() {
            parser.emplace();
            parser->header_limit(kHeaderLimit);
            // Lengths are judged once the request's path is known (a drop may be large).
            parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            if (untrustedAt)
                stream.expires_after(impl->options.firstRequestTime);
            else
                stream.expires_after(kIdleTime);
            http::async_read_header(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->shut();
                self->afterHeader();
            });
        }

    private:
        void leaveUntrusted() {
            if (!untrustedAt) return;
            impl->untrusted.erase(*untrustedAt);
            untrustedAt.reset();
        }

        void afterHeader() {
            auto& req = parser->get();
            version = req.version();
            wantsKeepAlive = req.keep_alive();
            head = req.method() == http::verb::head;
            const std::string target(req.target());
            // Exactly one Host: with two, which one counts is anybody's guess.
            if (req.count(http::field::host) != 1) return fail(http::status::bad_request);
            if (req[http::field::host] != impl->host) return fail(http::status::forbidden);
            bool viaPath = false;
            const std::string path = stripToken(pathOf(target), viaPath);
            if (!viaPath && !sameSecret(cookieValue(sv(req[http::field::cookie]), kCookieName), impl->token))
                return fail(http::status::not_found);
            setCookie = viaPath;
            leaveUntrusted();

            if (websocket::is_upgrade(req)) {
                if (path != kSocketPath || req[http::field::origin] != impl->origin) return fail(http::status::forbidden);
                http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec) return self->shut();
                    self->stream.expires_never();
                    auto socket = std::make_shared<Socket>(self->impl, self->stream.release_socket());
                    socket->start(self->parser->release());
                });
                return;
            }
            if (req.method() == http::verb::post && path == kDropPath) return beginDrop(target);
            const auto length = parser->content_length();
            if (length && *length > kPlainBodyLimit) return fail(http::status::payload_too_large);
            parser->body_limit(kPlainBodyLimit);
            http::async_read(stream, buffer, *parser, [self = shared_from_this(), path](beast::error_code ec, std::size_t) {
                if (ec == http::error::body_limit) return self->fail(http::status::payload_too_large);
                if (ec) return self->shut();
                self->serve(path);
            });
        }

        // The path without a leading "/TOKEN" segment; `viaPath` tells whether it had one.
        std::string stripToken(std::string_view path, bool& viaPath) const {
            const std::string_view t = impl->token;
            if (path.size() >= t.size() + 1 && path[0] == '/' && sameSecret(path.substr(1, t.size()), t) &&
                (path.size() == t.size() + 1 || path[t.size() + 1] == '/')) {
                viaPath = true;
                std::string rest(path.substr(t.size() + 1));
                return rest.empty() ? std::string("/") : rest;
            }
            viaPath = false;
            return std::string(path);
        }

        void serve(const std::string& path) {
            auto& req = parser->get();
            if (req.method() != http::verb::get && req.method() != http::verb::head) return fail(http::status::method_not_allowed);
            if (path.rfind(kEvalPrefix, 0) == 0) return script(path.substr(kEvalPrefix.size()));
            const std::string target(req.target());
            // The resource name comes from the whole target, query included: a query
            // after the name is cut, a fragment sent by a client is kept and matches
            // nothing.
            std::string lookupPath = path;
            if (const auto q = target.find('?'); q != std::string::npos) lookupPath += target.substr(q);
            const ResourceEntry* e = impl->options.lookup ? impl->options.lookup(lookupPath) : resources::find(lookupPath);
            if (e == nullptr) return fail(http::status::not_found);
            const std::string_view mime = resources::mimeTypeOf(e->name);
            std::string body(reinterpret_cast<const char*>(e->bytes.data()), e->bytes.size());
            respond(http::status::ok, mime, std::move(body), e->name == "index.html");
        }

        void script(const std::string& rest) {
            // "<id>.js", served once.
            const auto dot = rest.find('.');
            uint64_t id = 0;
            std::from_chars(rest.data(), rest.data() + (dot == std::string::npos ? rest.size() : dot), id);
            std::string code;
            {
                std::lock_guard lock(impl->mutex);
                auto it = impl->scripts.find(id);
                if (it == impl->scripts.end() || rest != std::to_string(id) + ".js") return fail(http::status::not_found);
                code = std::move(it->second);
                impl->scripts.erase(it);
            }
            respond(http::status::ok, "text/javascript", std::move(code), false);
        }

        // ---- drops: judged from the header, then the body streams to its sink ------

        void beginDrop(const std::string& target) {
            const std::string name = queryParam(target, "name");
            dropX = toInt(queryParam(target, "x"));
            dropY = toInt(queryParam(target, "y"));
            announced.reset();
            if (const auto length = parser->content_length()) announced = *length;
            if (!impl->options.startDrop) return fail(http::status::not_found);
            DropStart judged = impl->options.startDrop(name, announced);
            if (!judged.sink) return refuseDrop(judged.status, judged.reason, judged.message);
            drop = std::move(judged);
            body.emplace(std::move(*parser));
            body->body_limit(drop.maxBytes);
            piece = std::make_unique<char[]>(kDropPiece);
            if (body->is_done()) return finishDrop(); // an empty body
            readPiece();
        }

        void readPiece() {
            auto& b = body->get().body();
            b.data = piece.get();
            b.size = kDropPiece;
            stream.expires_after(kDropStall);
            http::async_read_some(stream, buffer, *body, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->pieceRead(ec);
            });
        }

        void pieceRead(beast::error_code ec) {
            if (ec == http::error::need_buffer) ec = {};
            if (ec == http::error::body_limit) return refuseDrop(413, "size", drop.tooLarge);
            if (ec) {
                // The page went away (or stalled): what was written goes with the sink.
                drop.sink.reset();
                return shut();
            }
            const std::size_t got = kDropPiece - body->get().body().size;
            if (got > 0 && !drop.sink->write(piece.get(), got)) return refuseDrop(507, "write", drop.sink->problem());
            if (!body->is_done()) return readPiece();
            finishDrop();
        }

        void finishDrop() {
            if (!drop.sink->finish()) return refuseDrop(507, "write", drop.sink->problem());
            drop.sink.reset();
            if (impl->options.post && drop.kept) {
                auto kept = std::move(drop.kept);
                const int x = dropX, y = dropY;
                impl->options.post([kept = std::move(kept), x, y] { kept(x, y); });
            }
            respond(http::status::ok, "application/json", "{\"ok\":true,\"file\":" + jsonString(drop.file) + "}", false);
        }

        // Answers a refused drop; the rest of its body is then read and thrown away.
        void refuseDrop(int status, const std::string& reason, const std::string& message) {
            drop.sink.reset();
            keepAlive = false;
            lingerAfter = true;
            respond(static_cast<http::status>(status), "application/json",
                    "{\"ok\":false,\"reason\":" + jsonString(reason) + ",\"error\":" + jsonString(message) + "}", false);
        }

        void linger(std::uint64_t left) {
            if (!piece) piece = std::make_unique<char[]>(kDropPiece);
            stream.async_read_some(asio::buffer(piece.get(), kDropPiece),
                                   [self = shared_from_this(), left](beast::error_code ec, std::size_t n) {
                                       if (ec || n >= left) return self->stream.close();
                                       self->linger(left - n);
                                   });
        }

        void fail(http::status status) {
            keepAlive = false;
            respond(status, "text/plain", std::string(http::obsolete_reason(status)), false);
        }

        void respond(http::status status, std::string_view mime, std::string text, bool page) {
            auto res = std::make_shared<http::response<http::string_body>>(status, version);
            res->set(http::field::server, "Quillorn");
            res->set("Referrer-Policy", "no-referrer");
            res->set(http::field::cache_control, "no-store");
            res->set("X-Content-Type-Options", "nosniff");
            if (!mime.empty()) res->set(http::field::content_type, std::string(mime));
            if (page) res->set("Content-Security-Policy", impl->csp());
            if (setCookie && status == http::status::ok)
                res->set(http::field::set_cookie,
                         std::string(kCookieName) + "=" + impl->token + "; Path=/; HttpOnly; SameSite=Strict");
            res->body() = head ? std::string() : std::move(text);
            res->prepare_payload();
            if (head) res->content_length(text.size());
            res->keep_alive(keepAlive && wantsKeepAlive);
            http::async_write(stream, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                if (!ec && self->lingerAfter) {
                    self->shut();
                    self->stream.expires_after(kLingerTime);
                    return self->linger(std::min(self->announced.value_or(kLingerBytes), kLingerBytes));
                }
                if (ec || !res->keep_alive()) return self->shut();
                self->start();
            });
        }

        void shut() {
            beast::error_code ec;
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        }

        Impl* impl; // outlives every connection: its io_context destroys them
        beast::tcp_stream stream;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
        std::optional<std::list<std::weak_ptr<Request>>::iterator> untrustedAt;
        unsigned version = 11;
        bool wantsKeepAlive = false;
        bool head = false;
        bool setCookie = false;
        bool keepAlive = true;
        bool lingerAfter = false;
        // A drop being read.
        std::optional<http::request_parser<http::buffer_body>> body;
        std::unique_ptr<char[]> piece;
        DropStart drop;
        std::optional<std::uint64_t> announced;
        int dropX = 0, dropY = 0;
    };

    // ---- accepting ------------------------------------------------------------------

    void accept() {
        acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) return acceptFailed(ec);
            acceptPause = std::chrono::milliseconds(0);
            admit(std::move(socket));
            accept();
        });
    }

    // Makes room for a new connection and starts reading its request.
    void admit(tcp::socket socket) {
        if (untrusted.size() >= options.maxUntrusted) closeUntrusted(untrusted.size() + 1 - options.maxUntrusted);
        if (connections >= options.maxConnections && closeUntrusted(1) == 0) {
            beast::error_code ec;
            socket.close(ec);
            return;
        }
        auto request = std::make_shared<Request>(this, std::move(socket));
        request->waitForToken(untrusted.insert(untrusted.end(), request));
        request->start();
    }

    // Closes up to `count` untrusted connections, oldest first; returns how many.
    std::size_t closeUntrusted(std::size_t count) {
        std::size_t closed = 0;
        while (closed < count && !untrusted.empty()) {
            if (auto r = untrusted.front().lock()) {
                r->evict(); // leaves the list
            } else {
                untrusted.pop_front();
            }
            ++closed;
        }
        return closed;
    }

    void acceptFailed(const beast::error_code& ec) {
        if (outOfDescriptors(ec)) {
            // The descriptors the untrusted connections hold are the ones this
            // server can give back; the page's own connection shows its token
            // with its first request and is not among them.
            const std::size_t freed = closeUntrusted(untrusted.size());
            const auto now = std::chrono::steady_clock::now();
            if (now - lastDescriptorLog >= kDescriptorLogGap) {
                lastDescriptorLog = now;
                log("bridge: out of file descriptors (" + ec.message() + "): closed " + std::to_string(freed) +
                    " connections without the token, accepting again shortly");
            }
        }
        acceptPause = std::clamp(acceptPause * 2, std::chrono::milliseconds(kFirstAcceptPause),
                                 std::chrono::milliseconds(kLongestAcceptPause));
        acceptTimer.expires_after(acceptPause);
        acceptTimer.async_wait([this](beast::error_code waited) {
            if (!waited) accept();
        });
    }
};

bool PageServer::validEventName(std::string_view name) {
    if (name.size() < 4 || name.size() > 64) return false;
    if (name.substr(0, 3) != "ql_" && name.substr(0, 2) != "__") return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

PageServer::PageServer(PageServerOptions options) : impl(std::make_shared<Impl>()) {
    impl->options = std::move(options);
    impl->token = randomToken();
    if (impl->token.empty()) {
        impl->log("bridge: no random token: not serving the page");
        return;
    }
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        impl->log("bridge: cannot listen on the loopback interface: " + ec.message());
        impl->acceptor.close(ec);
        return;
    }
    impl->boundPort = impl->acceptor.local_endpoint().port();
    impl->host = "127.0.0.1:" + std::to_string(impl->boundPort);
    impl->origin = "http://" + impl->host;
    impl->accept();
    impl->thread = std::thread([i = impl.get()] { i->ioc.run(); });
}

PageServer::~PageServer() {
    if (impl->thread.joinable()) {
        impl->ioc.stop();
        impl->thread.join();
    }
    std::lock_guard lock(impl->mutex);
    impl->current.reset();
    impl->queue.clear();
}

bool PageServer::listening() const {
    return impl->boundPort != 0;
}

uint16_t PageServer::port() const {
    return impl->boundPort;
}

std::string PageServer::rootUrl() const {
    return listening() ? "http://" + impl->host + "/" + impl->token + "/" : std::string();
}

std::string PageServer::rootForLog() const {
    return listening() ? "http://" + impl->host + "/" : std::string();
}

void PageServer::emit(std::string_view name, std::string_view payloadJson) {
    if (!listening()) return;
    impl->enqueue(name, payloadJson);
}

void PageServer::evaluate(std::string script) {
    if (!listening()) return;
    uint64_t id = 0;
    {
        std::lock_guard lock(impl->mutex);
        if (!impl->current) return;
        while (impl->scripts.size() >= kMaxPendingScripts) impl->scripts.erase(impl->scripts.begin());
        id = impl->nextScript++;
        impl->scripts.emplace(id, std::move(script));
    }
    impl->enqueue("__eval", "{\"src\":\"__bridge/eval/" + std::to_string(id) + ".js\"}");
}

bool PageServer::connected() const {
    std::lock_guard lock(impl->mutex);
    return impl->current != nullptr;
}

} // namespace quillorn::plugin

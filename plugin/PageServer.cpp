// Boost.Beast compiles slowly: it stays in this one translation unit.
#include "PageServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/random.h>

#include <array>
#include <atomic>
#include <charconv>
#include <deque>
#include <limits>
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

struct Outgoing {
    std::string text; // name, a newline, the payload
    bool snapshot = false;
};

} // namespace

struct PageServer::Impl {
    PageServerOptions options;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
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
        Socket(Impl* owner, tcp::socket&& s) : impl(owner), ws(std::move(s)) {}

        void start(http::request<http::string_body> request) {
            ws.read_message_max(impl->options.maxMessageBytes);
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
            ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
                if (ec) return;
                self->impl->adopt(self);
                self->read();
            });
        }

        void read() {
            ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->impl->lost(self);
                    return;
                }
                if (!self->ws.got_text()) {
                    self->buffer.consume(self->buffer.size());
                    self->read();
                    return;
                }
                std::string text = beast::buffers_to_string(self->buffer.data());
                self->buffer.consume(self->buffer.size());
                self->impl->received(std::move(text));
                self->read();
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
        Impl* impl; // outlives every connection: its io_context destroys them
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buffer;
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
        Request(Impl* owner, tcp::socket&& s) : impl(owner), stream(std::move(s)) {}

        void start() {
            parser.emplace();
            parser->header_limit(kHeaderLimit);
            // Lengths are judged once the request's path is known (a drop may be large).
            parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            stream.expires_after(std::chrono::seconds(30));
            http::async_read_header(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->shut();
                self->afterHeader();
            });
        }

    private:
        void afterHeader() {
            auto& req = parser->get();
            const std::string target(req.target());
            if (req[http::field::host] != impl->host) return fail(http::status::forbidden);
            bool viaPath = false;
            const std::string path = stripToken(pathOf(target), viaPath);
            if (!viaPath && !sameSecret(cookieValue(sv(req[http::field::cookie]), kCookieName), impl->token))
                return fail(http::status::not_found);
            setCookie = viaPath;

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
            if (req.method() == http::verb::post && path == kDropPath) {
                const auto length = parser->content_length();
                if (length && *length > impl->options.maxDropBytes) return fail(http::status::payload_too_large);
                parser->body_limit(impl->options.maxDropBytes);
                stream.expires_after(std::chrono::minutes(5));
                http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec == http::error::body_limit) return self->fail(http::status::payload_too_large);
                    if (ec) return self->shut();
                    self->drop();
                });
                return;
            }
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

        void drop() {
            auto& req = parser->get();
            const std::string target(req.target());
            std::string name = queryParam(target, "name");
            const int x = toInt(queryParam(target, "x"));
            const int y = toInt(queryParam(target, "y"));
            if (name.empty()) return fail(http::status::bad_request);
            auto bytes = std::make_shared<std::string>(std::move(req.body()));
            if (impl->options.post && impl->options.onDrop) {
                auto handler = impl->options.onDrop;
                impl->options.post([handler, name, x, y, bytes] { handler(name, x, y, std::move(*bytes)); });
            }
            respond(http::status::no_content, {}, {}, false);
        }

        void fail(http::status status) {
            keepAlive = false;
            respond(status, "text/plain", std::string(http::obsolete_reason(status)), false);
        }

        void respond(http::status status, std::string_view mime, std::string body, bool page) {
            auto res = std::make_shared<http::response<http::string_body>>(status, parser->get().version());
            res->set(http::field::server, "Quillorn");
            res->set("Referrer-Policy", "no-referrer");
            res->set(http::field::cache_control, "no-store");
            res->set("X-Content-Type-Options", "nosniff");
            if (!mime.empty()) res->set(http::field::content_type, std::string(mime));
            if (page) res->set("Content-Security-Policy", impl->csp());
            if (setCookie && status == http::status::ok)
                res->set(http::field::set_cookie,
                         std::string(kCookieName) + "=" + impl->token + "; Path=/; HttpOnly; SameSite=Strict");
            const bool head = parser->get().method() == http::verb::head;
            res->body() = head ? std::string() : std::move(body);
            res->prepare_payload();
            if (head) res->content_length(body.size());
            res->keep_alive(keepAlive && parser->get().keep_alive());
            http::async_write(stream, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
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
        bool setCookie = false;
        bool keepAlive = true;
    };

    void accept() {
        acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) std::make_shared<Request>(this, std::move(socket))->start();
            accept();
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

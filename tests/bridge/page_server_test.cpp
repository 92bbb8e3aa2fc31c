// The page server at the socket level: real HTTP and WebSocket clients on the
// loopback interface.
#include "PageServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quillorn::plugin;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Stands in for the message thread: tasks posted by the server run when the test
// drains them, in order.
class MessageThread {
public:
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
        cv.notify_all();
    }
    // Runs tasks until `done` holds or the time runs out.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                if (!cv.wait_until(lock, end, [&] { return !tasks.empty(); })) return done();
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
};

// A dropped file's body kept in memory (or only counted), as the test says.
struct MemorySink : DropSink {
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
    std::shared_ptr<std::atomic<std::uint64_t>> counted = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool keep = true;          // false: count only
    std::uint64_t failAfter = ~std::uint64_t{0}; // a write beyond this many bytes fails
    std::shared_ptr<std::atomic<int>> alive;
    explicit MemorySink(std::shared_ptr<std::atomic<int>> a) : alive(std::move(a)) { ++*alive; }
    ~MemorySink() override { --*alive; }
    bool write(const char* data, std::size_t size) override {
        if (*counted + size > failAfter) return false;
        *counted += size;
        if (keep) bytes->append(data, size);
        return true;
    }
    bool finish() override { return true; }
    std::string problem() const override { return "The disk is full."; }
};

struct Fixture : ::testing::Test {
    MessageThread messages;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::tuple<std::string, int, int, std::string>> drops;
    std::mutex logLock;
    std::vector<std::string> logged;
    std::unique_ptr<PageServer> server;
    // How the fixture judges drops: ".txt" files are refused, and more than
    // dropCap bytes; the sinks that exist at the moment are counted.
    std::uint64_t dropCap = 1 << 16;
    bool keepDrops = true;
    std::uint64_t failAfter = ~std::uint64_t{0};
    std::shared_ptr<std::atomic<int>> sinksAlive = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> lastCounted;

    void start(std::size_t maxMessage = 1 << 20, std::size_t maxQueued = 64,
               const std::function<void(PageServerOptions&)>& more = {}) {
        server.reset();
        PageServerOptions o;
        o.post = [this](std::function<void()> t) { messages.post(std::move(t)); };
        o.onEvent = [this](const std::string& n, const std::string& p) { events.emplace_back(n, p); };
        o.startDrop = [this](const std::string& name, std::optional<std::uint64_t> length) {
            DropStart d;
            if (name.empty()) {
                d.reason = "name";
                d.message = "No name.";
                return d;
            }
            if (name.size() > 4 && name.substr(name.size() - 4) == ".txt") {
                d.status = 415;
                d.reason = "type";
                d.message = "Not a sound: \"" + name + "\".";
                return d;
            }
            if (length && *length > dropCap) {
                d.status = 413;
                d.reason = "size";
                d.message = "Too large.";
                return d;
            }
            auto sink = std::make_unique<MemorySink>(sinksAlive);
            sink->keep = keepDrops;
            sink->failAfter = failAfter;
            lastCounted = sink->counted;
            d.maxBytes = dropCap;
            d.tooLarge = "Too large, it turned out.";
            d.file = "kept " + name;
            d.kept = [this, name, bytes = sink->bytes](int x, int y) { drops.emplace_back(name, x, y, *bytes); };
            d.sink = std::move(sink);
            return d;
        };
        o.log = [this](const std::string& line) {
            std::lock_guard lock(logLock);
            logged.push_back(line);
        };
        o.maxMessageBytes = maxMessage;
        o.maxQueued = maxQueued;
        if (more) more(o);
        server = std::make_unique<PageServer>(std::move(o));
        ASSERT_TRUE(server->listening());
    }
    void SetUp() override { start(); }

    bool loggedLine(const std::string& start) {
        std::lock_guard lock(logLock);
        for (const auto& l : logged)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
    std::string origin() const { return "http://" + host(); }
    std::string token() const {
        const std::string root = server->rootUrl();
        return root.substr(origin().size() + 1, 64);
    }
    std::string cookie() const { return "ql_token=" + token(); }

    // The server adopts a page right after its handshake answer has gone out.
    bool waitConnected() const {
        for (int i = 0; i < 2000 && !server->connected(); ++i) std::this_thread::sleep_for(1ms);
        return server->connected();
    }

    http::response<http::string_body> get(const std::string& target, const std::string& hostHeader = "",
                                          const std::string& cookieHeader = "", http::verb verb = http::verb::get,
                                          std::string body = "") {
        asio::io_context ioc;
        beast::tcp_stream s(ioc);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        http::request<http::string_body> req(verb, target, 11);
        req.set(http::field::host, hostHeader.empty() ? host() : hostHeader);
        if (!cookieHeader.empty()) req.set(http::field::cookie, cookieHeader);
        req.body() = std::move(body);
        req.prepare_payload();
        http::write(s, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        beast::error_code ec;
        http::read(s, buf, res, ec);
        return res;
    }
};

// The answer to a WebSocket upgrade request with the given headers.
int upgradeStatus(uint16_t port, const std::string& cookie, const std::optional<std::string>& origin, const std::string& host) {
    asio::io_context ioc;
    beast::tcp_stream s(ioc);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req(http::verb::get, "/__bridge", 11);
    req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (origin) req.set(http::field::origin, *origin);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::response_parser<http::string_body> parser;
    parser.skip(true); // a 101 answer has no body
    beast::error_code ec;
    http::read_header(s, buf, parser, ec);
    return ec ? -1 : static_cast<int>(parser.get().result_int());
}

// A page's event connection.
struct Page {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};

    // Connects; returns the handshake's HTTP status (101 on success).
    int open(uint16_t port, const std::string& cookie, const std::optional<std::string>& origin, const std::string& host = "") {
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
            if (!cookie.empty()) r.set(http::field::cookie, cookie);
            if (origin) r.set(http::field::origin, *origin);
        }));
        websocket::response_type res;
        beast::error_code ec;
        ws.handshake(res, host.empty() ? "127.0.0.1:" + std::to_string(port) : host, "/__bridge", ec);
        return static_cast<int>(res.result_int());
    }
    void send(const std::string& name, const std::string& payload) { ws.write(asio::buffer(name + "\n" + payload)); }
    std::string read() {
        beast::flat_buffer b;
        ws.read(b);
        return beast::buffers_to_string(b.data());
    }
    // Reads with a deadline; empty on time-out or error.
    std::string readWithin(std::chrono::milliseconds limit) {
        beast::flat_buffer b;
        bool done = false;
        beast::error_code result;
        ws.async_read(b, [&](beast::error_code ec, std::size_t) {
            done = true;
            result = ec;
        });
        ioc.restart();
        ioc.run_for(limit);
        if (!done) {
            ws.next_layer().cancel();
            ioc.restart();
            ioc.run();
            return {};
        }
        return result ? std::string() : beast::buffers_to_string(b.data());
    }
};

} // namespace

TEST_F(Fixture, TheRootWithTheTokenServesThePageAndSetsTheCookie) {
    const auto res = get("/" + token() + "/");
    ASSERT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_type], "text/html");
    EXPECT_NE(res.body().find("quillorn-bridge.js"), std::string::npos);
    const std::string setCookie(res[http::field::set_cookie]);
    EXPECT_NE(setCookie.find(cookie()), std::string::npos);
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(res[http::field::cache_control], "no-store");
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    const std::string csp(res["Content-Security-Policy"]);
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(csp.find("ws://" + host()), std::string::npos);
    // Scripts: the page's own and WebAssembly compilation, nothing evaluated.
    EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
    std::string rest = csp;
    rest.erase(rest.find("'wasm-unsafe-eval'"), std::string("'wasm-unsafe-eval'").size());
    EXPECT_EQ(rest.find("unsafe"), std::string::npos);
    for (const auto& field : res) EXPECT_NE(std::string(field.name_string()).rfind("Access-Control", 0), 0u);
    // The log form of the root leaves the token out.
    EXPECT_EQ(server->rootForLog().find(token()), std::string::npos);
    EXPECT_NE(server->rootUrl().find(token()), std::string::npos);
}

TEST_F(Fixture, RequestsAnswerAsTheTableSays) {
    struct Case {
        std::string target, host, cookie;
        http::status status;
        const char* mime;
    };
    const std::string t = token();
    const Case cases[] = {
        {"/", "", "", http::status::not_found, nullptr},                               // no token
        {"/fx.patch.json", "", "ql_token=" + std::string(64, '0'), http::status::not_found, nullptr}, // wrong token
        {"/" + std::string(64, 'f') + "/", "", "", http::status::not_found, nullptr},
        {"/" + t.substr(0, 63) + "/", "", "", http::status::not_found, nullptr},
        {"/" + t + "/", "localhost:" + std::to_string(server->port()), "", http::status::forbidden, nullptr},
        {"/" + t + "/", "127.0.0.1", "", http::status::forbidden, nullptr},
        {"/" + t + "/", "evil.example:80", cookie(), http::status::forbidden, nullptr},
        {"/fx.patch.json", "", cookie(), http::status::ok, "application/json"},
        {"/a/b/fx.patch.json", "", "x=1; " + cookie() + "; y=2", http::status::ok, "application/json"},
        {"/" + t + "/NOTICE.txt", "", "", http::status::ok, "application/octet-stream"},
        {"/?v=3", "", cookie(), http::status::ok, "text/html"},
        {"/Index.html", "", cookie(), http::status::not_found, nullptr},
        {"/etc/passwd", "", cookie(), http::status::not_found, nullptr},
        {"/index.html%23x", "", cookie(), http::status::not_found, nullptr},
        {"/__bridge/eval/1.js", "", cookie(), http::status::not_found, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " host " + c.host + " cookie " + c.cookie);
        const auto res = get(c.target, c.host, c.cookie);
        EXPECT_EQ(res.result(), c.status);
        if (c.mime) EXPECT_EQ(res[http::field::content_type], c.mime);
        EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
        EXPECT_EQ(res[http::field::cache_control], "no-store");
        EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    }
    // Only GET (and HEAD) read resources.
    EXPECT_EQ(get("/fx.patch.json", "", cookie(), http::verb::put).result(), http::status::method_not_allowed);
}

TEST_F(Fixture, TheEventSocketNeedsTokenHostAndOrigin) {
    struct Case {
        std::string cookie;
        std::optional<std::string> origin;
        std::string host;
        int status;
    };
    const Case cases[] = {
        {cookie(), std::nullopt, "", 403},
        {cookie(), "http://127.0.0.1:1", "", 403},
        {cookie(), "http://localhost:" + std::to_string(server->port()), "", 403},
        {cookie(), "null", "", 403},
        {"", origin(), "", 404},
        {"ql_token=" + std::string(64, 'a'), origin(), "", 404},
        {cookie(), origin(), "localhost:" + std::to_string(server->port()), 403},
        {cookie(), origin(), "", 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie + " " + c.origin.value_or("(no origin)") + " " + c.host);
        EXPECT_EQ(upgradeStatus(server->port(), c.cookie, c.origin, c.host), c.status);
    }
}

TEST_F(Fixture, EventsTravelBothWaysInOrderUnderABurst) {
    Page p;
    ASSERT_EQ(p.open(server->port(), cookie(), origin()), 101);
    ASSERT_TRUE(waitConnected());
    constexpr int kBurst = 2000;
    for (int i = 0; i < kBurst; ++i) p.send("ql_commands", "{\"n\":" + std::to_string(i) + "}");
    ASSERT_TRUE(messages.runUntil([&] { return events.size() == kBurst; }));
    for (int i = 0; i < kBurst; ++i) {
        EXPECT_EQ(events[i].first, "ql_commands");
        EXPECT_EQ(events[i].second, "{\"n\":" + std::to_string(i) + "}");
    }
    // Native to page: more than the queue holds, so the writer must keep up.
    for (int i = 0; i < 40; ++i) server->emit("ql_patchList", "{\"req\":" + std::to_string(i) + "}");
    for (int i = 0; i < 40; ++i) EXPECT_EQ(p.read(), "ql_patchList\n{\"req\":" + std::to_string(i) + "}");
}

TEST_F(Fixture, BadNamesAndOversizeMessagesAreRefused) {
    start(/*maxMessage*/ 4096);
    Page p;
    ASSERT_EQ(p.open(server->port(), cookie(), origin()), 101);
    p.send("evil", "{}");
    p.send("ql_bad-name", "{}");
    p.send("ql_hello", "{}");
    ASSERT_TRUE(messages.runUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0].first, "ql_hello");
    // A message over the cap, in one frame or in many, is read to its end and
    // dropped with a log line; the page stays connected and its next event arrives.
    p.send("ql_sampleData", "{\"data\":[" + std::string(8000, '1') + "]}");
    p.ws.auto_fragment(true);
    p.ws.write_buffer_bytes(512);
    p.send("ql_commands", "{\"commands\":\"" + std::string(100000, 'c') + "\"}");
    p.ws.auto_fragment(false);
    p.send("ql_hello", "{\"after\":1}");
    ASSERT_TRUE(messages.runUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1].second, "{\"after\":1}");
    EXPECT_TRUE(loggedLine("bridge: dropped ql_sampleData of 8025 bytes (at most 4096)"));
    EXPECT_TRUE(loggedLine("bridge: dropped ql_commands of 100027 bytes (at most 4096)"));
    EXPECT_TRUE(server->connected());
    // Exactly at the cap is still an event.
    const std::string exact = "{\"s\":\"" + std::string(4096 - 12 - 8, 'x') + "\"}";
    ASSERT_EQ(std::string("ql_commands\n").size() + exact.size(), 4096u);
    p.send("ql_commands", exact);
    ASSERT_TRUE(messages.runUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events[2].second, exact);
}

TEST_F(Fixture, AReloadReplacesTheOldPageAndItsQueue) {
    Page first;
    ASSERT_EQ(first.open(server->port(), cookie(), origin()), 101);
    first.send("ql_hello", "{}");
    ASSERT_TRUE(messages.runUntil([&] { return events.size() == 1; }));
    Page second;
    ASSERT_EQ(second.open(server->port(), cookie(), origin()), 101);
    // The old page is told to go away and hears nothing more.
    EXPECT_EQ(first.readWithin(2000ms), "");
    server->emit("ql_patch", "{\"to\":\"second\"}");
    EXPECT_EQ(second.read(), "ql_patch\n{\"to\":\"second\"}");
    second.send("ql_hello", "{\"from\":\"second\"}");
    ASSERT_TRUE(messages.runUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1].second, "{\"from\":\"second\"}");
}

TEST_F(Fixture, AFullQueueDropsTheOldestSnapshotFirst) {
    start(1 << 20, /*maxQueued*/ 4);
    Page p;
    ASSERT_EQ(p.open(server->port(), cookie(), origin()), 101);
    ASSERT_TRUE(waitConnected());
    // Stall the page: nothing is read until everything is queued. Large payloads
    // fill the socket buffers so the queue itself overflows.
    const std::string big(8 << 20, ' ');
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) server->emit("ql_snapshot", "{\"s\":" + std::to_string(i) + "}" + big);
    for (int i = 0; i < 6; ++i) server->emit(i % 2 ? "ql_snapshot" : "ql_paramValues", "{\"k\":" + std::to_string(i) + "}");
    // Read until the last event sent arrives (it is never the one dropped).
    std::vector<std::string> got;
    for (std::string m; (m = p.readWithin(10000ms)) != "";) {
        got.push_back(m.substr(0, m.find('}') + 1));
        if (got.back() == "ql_snapshot\n{\"k\":5}") break;
    }
    ASSERT_FALSE(got.empty());
    // Every non-snapshot event arrives, in order; snapshots may be dropped.
    std::vector<std::string> params;
    for (const auto& m : got)
        if (m.rfind("ql_paramValues", 0) == 0) params.push_back(m);
    EXPECT_EQ(params, (std::vector<std::string>{"ql_paramValues\n{\"k\":0}", "ql_paramValues\n{\"k\":2}", "ql_paramValues\n{\"k\":4}"}));
    EXPECT_LT(got.size(), 9u);
    EXPECT_EQ(got.back(), "ql_snapshot\n{\"k\":5}");
}

TEST_F(Fixture, NothingIsQueuedWithoutAPage) {
    server->emit("ql_snapshot", "{}");
    Page p;
    ASSERT_EQ(p.open(server->port(), cookie(), origin()), 101);
    ASSERT_TRUE(waitConnected());
    server->emit("ql_hostState", "{}");
    EXPECT_EQ(p.read(), "ql_hostState\n{}");
}

TEST_F(Fixture, ScriptsForThePageAreServedOnce) {
    Page p;
    ASSERT_EQ(p.open(server->port(), cookie(), origin()), 101);
    ASSERT_TRUE(waitConnected());
    server->evaluate("window.x = 1;");
    const std::string m = p.read();
    ASSERT_EQ(m.rfind("__eval\n", 0), 0u);
    const auto at = m.find("__bridge/eval/");
    const std::string src = m.substr(at, m.find('"', at) - at);
    const auto res = get("/" + src, "", cookie());
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_type], "text/javascript");
    EXPECT_EQ(res.body(), "window.x = 1;");
    EXPECT_EQ(get("/" + src, "", cookie()).result(), http::status::not_found);
    EXPECT_EQ(get("/" + src, "", "").result(), http::status::not_found);
}

// A drop posted by hand: the header (with its announced length, or chunked), then
// the body in pieces of at most `piece` bytes from one reused buffer; the answer.
struct Posted {
    int status = -1; // -1: no answer
    std::string body;
};
Posted postDrop(uint16_t port, const std::string& host, const std::string& cookie, const std::string& query,
                std::uint64_t bytes, std::optional<std::uint64_t> announced, std::size_t piece = 1 << 20) {
    asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const bool chunked = !announced;
    std::string head = "POST /__bridge/drop?" + query + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(*announced) + "\r\n\r\n";
    beast::error_code ec;
    asio::write(s, asio::buffer(head), ec);
    const std::string block(std::min<std::uint64_t>(piece, std::max<std::uint64_t>(bytes, 1)), 'b');
    for (std::uint64_t left = bytes; left > 0 && !ec;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            asio::write(s, asio::buffer(std::string(size)), ec);
        }
        asio::write(s, asio::buffer(block.data(), n), ec);
        if (chunked) asio::write(s, asio::buffer(std::string("\r\n")), ec);
        left -= n;
    }
    if (chunked && !ec) asio::write(s, asio::buffer(std::string("0\r\n\r\n")), ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    if (ec) return {};
    return {static_cast<int>(res.result_int()), res.body()};
}

TEST_F(Fixture, DroppedFilesAreJudgedFromTheirHeaderAndAnswered) {
    const auto ok = get("/__bridge/drop?name=kick%20drum.wav&x=120&y=-7", "", cookie(), http::verb::post, "RIFFdata");
    EXPECT_EQ(ok.result(), http::status::ok);
    EXPECT_EQ(ok[http::field::content_type], "application/json");
    EXPECT_EQ(ok.body(), R"({"ok":true,"file":"kept kick drum.wav"})");
    ASSERT_TRUE(messages.runUntil([&] { return drops.size() == 1; }));
    EXPECT_EQ(std::get<0>(drops[0]), "kick drum.wav");
    EXPECT_EQ(std::get<1>(drops[0]), 120);
    EXPECT_EQ(std::get<2>(drops[0]), -7);
    EXPECT_EQ(std::get<3>(drops[0]), "RIFFdata");
    EXPECT_EQ(get("/__bridge/drop?name=a.wav", "", "", http::verb::post, "x").result(), http::status::not_found);

    struct Case {
        std::string query;
        std::uint64_t bytes;
        std::optional<std::uint64_t> announced; // none: chunked
        int status;
        std::string body;
    };
    const std::uint64_t cap = dropCap;
    const Case cases[] = {
        {"x=1", 1, 1, 400, R"({"ok":false,"reason":"name","error":"No name."})"},
        {"name=notes.txt", 10, 10, 415, R"({"ok":false,"reason":"type","error":"Not a sound: \"notes.txt\"."})"},
        // Refused from the announced length, while the page is still sending: the
        // answer reaches it all the same.
        {"name=big.wav", 4 << 20, 4 << 20, 413, R"({"ok":false,"reason":"size","error":"Too large."})"},
        {"name=chunks.wav", cap + 1, std::nullopt, 413, R"({"ok":false,"reason":"size","error":"Too large, it turned out."})"},
        {"name=chunks.wav", cap, std::nullopt, 200, R"({"ok":true,"file":"kept chunks.wav"})"},
        {"name=exact.wav", cap, cap, 200, R"({"ok":true,"file":"kept exact.wav"})"},
        {"name=empty.wav", 0, 0, 200, R"({"ok":true,"file":"kept empty.wav"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto before = drops.size();
        const Posted r = postDrop(server->port(), host(), cookie(), c.query, c.bytes, c.announced, 4096);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        messages.runUntil([&] { return drops.size() > before; }, c.status == 200 ? 5000ms : 100ms);
        ASSERT_EQ(drops.size(), before + (c.status == 200 ? 1 : 0));
        if (c.status == 200) EXPECT_EQ(std::get<3>(drops.back()).size(), c.bytes);
    }
    // No sink outlives its drop: a refused one went with what it held.
    EXPECT_EQ(sinksAlive->load(), 0);
}

TEST_F(Fixture, ADropThatCannotBeWrittenSaysSo) {
    failAfter = 10000;
    const Posted r = postDrop(server->port(), host(), cookie(), "name=full.wav", 50000, 50000, 4096);
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(r.body, R"({"ok":false,"reason":"write","error":"The disk is full."})");
    messages.runUntil([&] { return false; }, 100ms);
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(sinksAlive->load(), 0);
}

// Peak resident memory of this process since the last reset, in bytes.
std::uint64_t peakResident() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST_F(Fixture, ALargeDropStreamsThroughBoundedMemory) {
    // 128 MiB posted in 1 MiB pieces and counted by the sink without keeping it: the
    // process's peak memory grows by a few pieces, not by the file.
    constexpr std::uint64_t kBytes = std::uint64_t{128} << 20;
    dropCap = kBytes;
    keepDrops = false;
    start();
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak
    const std::uint64_t before = peakResident();
    const Posted r = postDrop(server->port(), host(), cookie(), "name=long.wav", kBytes, kBytes);
    const std::uint64_t after = peakResident();
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(lastCounted);
    EXPECT_EQ(lastCounted->load(), kBytes);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)before;
    (void)after;
#else
    ASSERT_GT(before, 0u);
    EXPECT_LT(after - before, std::uint64_t{24} << 20) << "peak grew from " << before << " to " << after;
#endif
}

// ---- connections from other local processes ------------------------------------------

// A client that has not sent a whole request yet: the start of a header.
int idleConnection(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const char partial[] = "GET / HTTP/1.1\r\n";
    if (::write(fd, partial, sizeof partial - 1) < 0) {}
    return fd;
}

// Whether the server closed the connection within the time given.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(Fixture, ADuplicatedHostIsABadRequest) {
    const std::string t = token();
    const std::pair<std::string, int> cases[] = {
        {"Host: " + host() + "\r\nHost: " + host() + "\r\n", 400},
        {"Host: " + host() + "\r\nHost: evil.example\r\n", 400},
        {"", 400},
        {"Host: " + host() + "\r\n", 200},
    };
    for (const auto& [hosts, status] : cases) {
        SCOPED_TRACE(hosts);
        asio::io_context ioc;
        tcp::socket s(ioc);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        asio::write(s, asio::buffer("GET /" + t + "/ HTTP/1.1\r\n" + hosts + "\r\n"));
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(s, buf, res);
        EXPECT_EQ(static_cast<int>(res.result_int()), status);
    }
}

TEST_F(Fixture, ConnectionsWithoutTheTokenAreFewAndBrief) {
    start(1 << 20, 64, [](PageServerOptions& o) {
        o.maxUntrusted = 8;
        o.firstRequestTime = 3000ms;
    });
    // The page's keep-alive connection, trusted since its first request.
    asio::io_context ioc;
    beast::tcp_stream pageStream(ioc);
    pageStream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    auto ask = [&](const std::string& target) {
        http::request<http::empty_body> req(http::verb::get, target, 11);
        req.set(http::field::host, host());
        req.set(http::field::cookie, cookie());
        http::write(pageStream, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(pageStream, buf, res);
        return res.result();
    };
    ASSERT_EQ(ask("/fx.patch.json"), http::status::ok);

    // A flood of idle connections: each new one beyond eight closes the oldest at
    // once; the newest eight are closed when their short time is over.
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(idleConnection(server->port()));
    for (int fd : idle) ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(closedWithin(idle[i], 500ms)) << i;
    for (int i = 32; i < 40; ++i) EXPECT_FALSE(closedWithin(idle[i], 10ms)) << i;
    for (int i = 32; i < 40; ++i) EXPECT_TRUE(closedWithin(idle[i], 6000ms)) << i;
    for (int fd : idle) ::close(fd);
    // The page's own connection outlived them all.
    EXPECT_EQ(ask("/fx.patch.json"), http::status::ok);
}

TEST_F(Fixture, AllConnectionsTogetherAreCapped) {
    start(1 << 20, 64, [](PageServerOptions& o) { o.maxConnections = 3; });
    // Three keep-alive connections of the page fill the server.
    asio::io_context ioc;
    std::vector<std::unique_ptr<beast::tcp_stream>> page;
    for (int i = 0; i < 3; ++i) {
        page.push_back(std::make_unique<beast::tcp_stream>(ioc));
        page.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        http::request<http::empty_body> req(http::verb::get, "/fx.patch.json", 11);
        req.set(http::field::host, host());
        req.set(http::field::cookie, cookie());
        http::write(*page.back(), req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(*page.back(), buf, res);
        ASSERT_EQ(res.result(), http::status::ok);
    }
    // A fourth is closed at once; with one of the three gone, a new one is served.
    const int fourth = idleConnection(server->port());
    ASSERT_GE(fourth, 0);
    EXPECT_TRUE(closedWithin(fourth, 2000ms));
    ::close(fourth);
    page.pop_back();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(get("/fx.patch.json", "", cookie()).result(), http::status::ok);
}

// The process's CPU time in seconds.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Descriptors this process has open.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Another local process that opens idle connections on command: each byte written
// to its pipe opens that many tens of connections, and it answers with one byte
// once they are open. It ends when the pipe closes. Only system calls after fork.
struct Flooder {
    pid_t pid = -1;
    int command = -1, done = -1;

    explicit Flooder(uint16_t port) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rlimit unlimited{};
        ::getrlimit(RLIMIT_NOFILE, &unlimited);
        unlimited.rlim_cur = unlimited.rlim_max;
        pid = ::fork();
        if (pid == 0) {
            ::setrlimit(RLIMIT_NOFILE, &unlimited);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            const char partial[] = "GET / HTTP/1.1\r\n";
            unsigned char tens = 0;
            while (::read(toChild[0], &tens, 1) == 1) {
                for (int i = 0; i < tens * 10; ++i) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                    if (fd < 0) break;
                    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
                        if (::write(fd, partial, sizeof partial - 1) < 0) {}
                }
                if (::write(fromChild[1], &tens, 1) < 0) {}
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        command = toChild[1];
        done = fromChild[0];
    }
    bool open(int tens) {
        unsigned char b = static_cast<unsigned char>(tens);
        return ::write(command, &b, 1) == 1 && ::read(done, &b, 1) == 1;
    }
    ~Flooder() {
        if (command >= 0) ::close(command);
        if (done >= 0) ::close(done);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

// The real page's request on a socket made beforehand (this process may have no
// descriptor left to make one): its status, or -1 without an answer in time.
int pageRequest(tcp::socket& s, uint16_t port, const std::string& host, const std::string& target) {
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return -1;
    timeval tv{15, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, host);
    http::write(s, req, ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    return ec ? -1 : static_cast<int>(res.result_int());
}

TEST_F(Fixture, AFloodOfIdleConnectionsAtALowDescriptorLimitLeavesThePageServed) {
    const auto firstRequestTime = PageServerOptions{}.firstRequestTime;
    // The real page's two requests get their sockets now, before descriptors run out.
    asio::io_context ioc;
    tcp::socket first(ioc), second(ioc);
    first.open(tcp::v4());
    second.open(tcp::v4());
    Flooder flooder(server->port());
    ASSERT_GT(flooder.pid, 0);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    // Room for 24 connections beyond what is open: fewer than the server would keep
    // waiting for their token, so accepting runs out of descriptors.
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(openDescriptors() + 24);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    ASSERT_TRUE(flooder.open(40)); // 400 idle connections
    const std::string t = token();
    // Answered while the flood still holds its connections: sooner than the time
    // an idle connection gets for its request.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(pageRequest(first, server->port(), host(), "/" + t + "/"), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, firstRequestTime);
    EXPECT_TRUE(loggedLine("bridge: out of file descriptors"));
    // Then the server rests: no accept loop spinning on a full descriptor table.
    double cpu = processSeconds();
    std::this_thread::sleep_for(2s);
    EXPECT_LT(processSeconds() - cpu, 0.3);

    // Every descriptor taken by something else (once the idle connections left
    // have had their time): the server cannot make room, and waits between tries
    // while more connections queue up.
    std::this_thread::sleep_for(firstRequestTime + 500ms);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    ASSERT_FALSE(held.empty());
    ASSERT_TRUE(flooder.open(5));
    cpu = processSeconds();
    std::this_thread::sleep_for(2s);
    EXPECT_LT(processSeconds() - cpu, 0.3);
    for (int fd : held) ::close(fd);
    EXPECT_EQ(pageRequest(second, server->port(), host(), "/" + t + "/"), 200);
}

TEST(PageServerNames, EventNames) {
    for (const char* ok : {"ql_hello", "ql_patchList", "__focus", "ql_x_1"}) EXPECT_TRUE(PageServer::validEventName(ok)) << ok;
    for (const char* bad : {"", "ql_", "hello", "ql_a-b", "ql_a b", "ql_\n", "_x_y", "QL_hello"})
        EXPECT_FALSE(PageServer::validEventName(bad)) << bad;
    EXPECT_FALSE(PageServer::validEventName("ql_" + std::string(62, 'a')));
}

// The page server at the socket level: real HTTP and WebSocket clients on the
// loopback interface.
#include "PageServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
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

struct Fixture : ::testing::Test {
    MessageThread messages;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::tuple<std::string, int, int, std::string>> drops;
    std::unique_ptr<PageServer> server;

    void start(std::size_t maxMessage = 1 << 20, std::size_t maxDrop = 1 << 16, std::size_t maxQueued = 64) {
        PageServerOptions o;
        o.post = [this](std::function<void()> t) { messages.post(std::move(t)); };
        o.onEvent = [this](const std::string& n, const std::string& p) { events.emplace_back(n, p); };
        o.onDrop = [this](const std::string& n, int x, int y, std::string b) { drops.emplace_back(n, x, y, std::move(b)); };
        o.maxMessageBytes = maxMessage;
        o.maxDropBytes = maxDrop;
        o.maxQueued = maxQueued;
        server = std::make_unique<PageServer>(std::move(o));
        ASSERT_TRUE(server->listening());
    }
    void SetUp() override { start(); }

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
    // A message over the cap closes the connection and is not delivered.
    p.send("ql_sampleData", "{\"data\":[" + std::string(8000, '1') + "]}");
    EXPECT_EQ(p.readWithin(2000ms), "");
    messages.runUntil([&] { return false; }, 200ms);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(server->connected());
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
    start(1 << 20, 1 << 16, /*maxQueued*/ 4);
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

TEST_F(Fixture, DroppedFilesArriveWithNameAndPointAndAreCapped) {
    const auto ok = get("/__bridge/drop?name=kick%20drum.wav&x=120&y=-7", "", cookie(), http::verb::post, "RIFFdata");
    EXPECT_EQ(ok.result(), http::status::no_content);
    ASSERT_TRUE(messages.runUntil([&] { return drops.size() == 1; }));
    EXPECT_EQ(std::get<0>(drops[0]), "kick drum.wav");
    EXPECT_EQ(std::get<1>(drops[0]), 120);
    EXPECT_EQ(std::get<2>(drops[0]), -7);
    EXPECT_EQ(std::get<3>(drops[0]), "RIFFdata");
    EXPECT_EQ(get("/__bridge/drop?name=a.wav", "", "", http::verb::post, "x").result(), http::status::not_found);
    {
        // Refused from its announced length, before any of it is read.
        asio::io_context ioc;
        beast::tcp_stream s(ioc);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        const std::string head = "POST /__bridge/drop?name=big.wav HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie() +
                                 "\r\nContent-Length: 70000\r\n\r\n";
        asio::write(s, asio::buffer(head));
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(s, buf, res);
        EXPECT_EQ(res.result(), http::status::payload_too_large);
    }
    EXPECT_EQ(get("/__bridge/drop?x=1", "", cookie(), http::verb::post, "x").result(), http::status::bad_request);
    messages.runUntil([&] { return false; }, 100ms);
    EXPECT_EQ(drops.size(), 1u);
}

TEST(PageServerNames, EventNames) {
    for (const char* ok : {"ql_hello", "ql_patchList", "__focus", "ql_x_1"}) EXPECT_TRUE(PageServer::validEventName(ok)) << ok;
    for (const char* bad : {"", "ql_", "hello", "ql_a-b", "ql_a b", "ql_\n", "_x_y", "QL_hello"})
        EXPECT_FALSE(PageServer::validEventName(bad)) << bad;
    EXPECT_FALSE(PageServer::validEventName("ql_" + std::string(62, 'a')));
}

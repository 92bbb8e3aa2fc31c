// The editor's bridge on JUCE's message thread, with a real WebSocket page.
#include "WebBridge.h"
#include "plugin/support/juce_test.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <thread>

using namespace quillorn::plugin;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A page connection on its own thread (the test thread is the message thread).
struct Page {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};

    explicit Page(const std::string& root) {
        const std::string host = root.substr(7, root.find('/', 7) - 7);
        const std::string token = root.substr(root.find('/', 7) + 1, 64);
        const auto port = static_cast<unsigned short>(std::stoi(host.substr(host.find(':') + 1)));
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws.set_option(websocket::stream_base::decorator([=](websocket::request_type& r) {
            r.set(beast::http::field::cookie, "ql_token=" + token);
            r.set(beast::http::field::origin, "http://" + host);
        }));
        ws.handshake(host, "/__bridge");
    }
    void send(const std::string& text) { ws.write(asio::buffer(text)); }
    std::string read() {
        beast::flat_buffer b;
        ws.read(b);
        return beast::buffers_to_string(b.data());
    }
};

} // namespace

TEST(WebBridge, ListenersGetPayloadsOnTheMessageThreadInOrder) {
    std::vector<juce::var> got;
    std::vector<bool> onMessageThread;
    WebBridge::Options o;
    o.listeners.emplace_back("ql_commands", [&](const juce::var& v) {
        got.push_back(v);
        onMessageThread.push_back(juce::MessageManager::getInstance()->isThisTheMessageThread());
    });
    WebBridge bridge(std::move(o));
    ASSERT_TRUE(bridge.getResourceProviderRoot().startsWith("http://127.0.0.1:"));
    EXPECT_FALSE(bridge.rootForLog().contains(bridge.getResourceProviderRoot().fromLastOccurrenceOf(":", false, false).substring(6)));
    Page page(bridge.getResourceProviderRoot().toStdString());
    for (int i = 0; i < 50; ++i) page.send("ql_commands\n{\"i\":" + std::to_string(i) + "}");
    page.send("ql_commands\nnot json");
    page.send("__focus\n{\"focused\":true}");
    ASSERT_TRUE(quillorn::test::pumpUntil([&] { return got.size() == 51 && bridge.pageFocused(); }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(static_cast<int>(got[i]["i"]), i);
    EXPECT_TRUE(got[50].isVoid()); // unparsable text reads as no payload
    for (bool b : onMessageThread) EXPECT_TRUE(b);
}

TEST(WebBridge, SendsOnlyWhileVisible) {
    bool visible = false;
    WebBridge::Options o;
    o.visible = [&] { return visible; };
    WebBridge bridge(std::move(o));
    Page page(bridge.getResourceProviderRoot().toStdString());
    ASSERT_TRUE(quillorn::test::pumpUntil([&] { return bridge.pageConnected(); }));
    auto* obj = new juce::DynamicObject();
    obj->setProperty("mode", 2);
    obj->setProperty("playing", true);
    const juce::var payload(obj);
    bridge.emitEventIfBrowserIsVisible("ql_hostState", payload);
    visible = true;
    bridge.emitEventIfBrowserIsVisible("ql_hostState", payload);
    bridge.emitJsonIfBrowserIsVisible("ql_snapshot", "{\"view\":0}");
    EXPECT_EQ(page.read(), "ql_hostState\n{\"mode\": 2, \"playing\": true}");
    EXPECT_EQ(page.read(), "ql_snapshot\n{\"view\":0}");
}

TEST(WebBridge, ABridgeGoneBeforeItsEventsArriveGetsNone) {
    int calls = 0;
    {
        WebBridge::Options o;
        o.listeners.emplace_back("ql_hello", [&](const juce::var&) { ++calls; });
        WebBridge bridge(std::move(o));
        Page page(bridge.getResourceProviderRoot().toStdString());
        page.send("ql_hello\n{}");
        // Give the server time to post the event, but do not run the message loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    quillorn::test::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(calls, 0);
}

TEST(WebBridge, PageResourcesAsTheWebViewAsksForThem) {
    const auto index = pageResource("/");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->mimeType, "text/html");
    const auto fx = pageResource("a/b/fx.patch.json");
    ASSERT_TRUE(fx.has_value());
    EXPECT_EQ(fx->mimeType, "application/json");
    EXPECT_EQ(fx->data.size(), 139u);
    EXPECT_FALSE(pageResource("Index.html").has_value());
    EXPECT_FALSE(pageResource("/etc/passwd").has_value());
}

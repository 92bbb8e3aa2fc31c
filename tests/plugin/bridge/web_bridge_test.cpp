// The editor's bridge on JUCE's message thread, with a real WebSocket page.
#include "WebBridge.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/page_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

using namespace quillorn::plugin;

using quillorn::test::Page;

// Fifty numbered payloads, one unparsable one and a focus message go through a real page socket.
// The pump waits for 51 listener calls plus the focus flag, so the focus message reaches the
// bridge itself and not the listener. Then it checks that order is kept, that bad text arrives as
// a void var rather than being skipped, and that every call ran on the message thread.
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
    // Takes the root's text after its last colon and skips six characters; the remainder must not
    // appear anywhere in the form of the root that is written to the log.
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

// The first emit runs while visible() returns false and must not reach the page, so the first read
// is the second emit. A var payload is serialised with a space after each colon, while emitJson
// hands its text through unchanged.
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

// The page's event is sent while the bridge lives, but the message loop only runs after the
// bridge's scope has ended, so any callback posted for it must find the bridge gone and call no
// listener.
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
    // A predicate that never holds runs the message loop for the given bound, only to deliver
    // whatever was posted.
    quillorn::test::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(calls, 0);
}

// The root and a nested JSON path resolve with their MIME types and the JSON file has a fixed
// size; a name in other letter case and an absolute system path give no resource.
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

// readPagePayload has three outcomes: an empty optional with a reason in why when the text is too
// deep or too long, a void var for text that is not strict JSON, or the parsed value. Brackets
// inside a double-quoted string are not counted toward depth. A single-quoted '"' makes the count
// treat the brackets after it as string text, and the strict parse then refuses the whole text.
TEST(WebBridge, PayloadsAreMeasuredBeforeTheyAreRead) {
    const int bound = maxPayloadDepth();
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
    };
    enum Result { Read, NoPayload, Dropped };
    const std::pair<std::string, Result> cases[] = {
        {R"({"a":[1,2]})", Read},
        {nested(bound), Read},
        {"{\"s\":\"" + std::string(100000, '[') + "\"}", Read},
        {"not json", NoPayload},
        {"['x', 1]", NoPayload}, // JUCE's reader would take it; it is not JSON
        {"['\"', " + std::string(100000, '[') + "]", NoPayload},
        {"[1,]", NoPayload},
        {nested(bound + 1), Dropped},
        {std::string(100000, '['), Dropped},
        {"{\"s\":\"" + std::string(kMaxPayloadBytes - 7, 'x') + "\"}", Dropped}, // one byte too long
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        std::string why;
        const auto value = readPagePayload(text, why);
        EXPECT_EQ(!value ? Dropped : value->isVoid() ? NoPayload : Read, expected);
        EXPECT_EQ(why.empty(), expected != Dropped);
    }
    std::string why;
    // The eight bytes of {"s":""} plus kMaxPayloadBytes − 8 filler bytes make exactly the limit,
    // which is accepted; the −7 case above is one byte over and dropped.
    const std::string exact = "{\"s\":\"" + std::string(kMaxPayloadBytes - 8, 'x') + "\"}";
    ASSERT_EQ(exact.size(), kMaxPayloadBytes);
    EXPECT_TRUE(readPagePayload(exact, why).has_value());
}

// A 50,000-bracket message is dropped with a log line naming the event and the bound, and the next
// message on the same socket still reaches the listener. The lines vector is shared with the log
// callback, so both sides take the lock.
TEST(WebBridge, ADeepEventIsDroppedWithALogLine) {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<juce::var> got;
    WebBridge::Options o;
    o.listeners.emplace_back("ql_commands", [&](const juce::var& v) { got.push_back(v); });
    o.server.log = [&](const std::string& line) {
        std::lock_guard held(lock);
        lines.push_back(line);
    };
    WebBridge bridge(std::move(o));
    Page page(bridge.getResourceProviderRoot().toStdString());
    page.send("ql_commands\n" + std::string(50000, '['));
    page.send("ql_commands\n{\"after\":1}");
    ASSERT_TRUE(quillorn::test::pumpUntil([&] { return got.size() == 1; }));
    EXPECT_EQ(static_cast<int>(got[0]["after"]), 1);
    std::lock_guard held(lock);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "bridge: dropped ql_commands: nested deeper than " + std::to_string(maxPayloadDepth()) + " levels"),
              lines.end());
}

// The page's view and its web view program's life, with a stand-in program
// (fake_web_view.cpp, which repeats what it hears) and a stand-in window: it starts
// once on screen and is told where to show what; off screen it hides the page and
// back it shows it; hidden long it ends and starts again when shown; ended by
// itself, or unable to start, the view says so and starts it again only when shown
// again or clicked; and the program always ends before the window it shows in.
#include "PageView.h"
#include "plugin/support/juce_test.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace quillorn::test {
namespace {

using plugin::PageView;

bool gone(pid_t pid) {
    return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH);
}

// A window id, and on its destruction whether the program it was given to had
// already ended.
class StandInWindow final : public PageView::Surface {
public:
    StandInWindow(uint32_t idIn, std::function<void()> droppedIn) : id(idIn), dropped(std::move(droppedIn)) {}
    ~StandInWindow() override { dropped(); }
    uint32_t window() const override { return id; }

private:
    uint32_t id;
    std::function<void()> dropped;
};

class PageViewTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUILLORN_FAKE_WEB_VIEW", "answer", 1); }
    void TearDown() override {
        view.reset();
        unsetenv("QUILLORN_FAKE_WEB_VIEW");
    }

    void make(const char* program = QUILLORN_FAKE_WEB_VIEW_PROGRAM, uint32_t window = 77) {
        PageView::Options o;
        o.origin = "http://127.0.0.1:1/";
        o.program = program;
        o.hiddenEndMs = 1000.0;
        o.reconnectWaitMs = 500.0;
        o.surface = [this, window](PageView&) {
            ++windowsMade;
            return std::make_unique<StandInWindow>(window, [this] { programGoneWithWindow.push_back(gone(lastPid)); });
        };
        o.onScreen = [this](PageView&) { return onScreen; };
        o.log = [this](const juce::String& line) { log.push_back(line.toStdString()); };
        // The stand-in answers each address it is sent with "outside".
        o.outside = [this](const juce::String& url) { loaded.push_back(url.toStdString()); };
        o.logPrefix = "editor: ";
        view = std::make_unique<PageView>(std::move(o));
        view->goToURL("http://127.0.0.1:1/token/");
    }

    // One frame tick at `ms`; the view looks at the screen every 100 ms.
    void at(double ms) {
        now = ms;
        view->update(now);
        if (view->running()) lastPid = view->pid();
    }

    bool heard(const std::string& line) const {
        for (const auto& l : log)
            if (l == "editor: web view: heard " + line) return true;
        return false;
    }
    bool logged(const std::string& start) const {
        for (const auto& l : log)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
    bool hears(const std::string& line) {
        return pumpUntil([&] { return heard(line); });
    }
    bool loads(std::size_t count) {
        return pumpUntil([&] { return loaded.size() >= count; });
    }

    std::unique_ptr<PageView> view;
    bool onScreen = false;
    double now = 0.0;
    pid_t lastPid = -1;
    int windowsMade = 0;
    std::vector<bool> programGoneWithWindow;
    std::vector<std::string> log;
    std::vector<std::string> loaded;
};

TEST_F(PageViewTest, StartsOnceOnScreenAndSaysWhereToShowWhat) {
    make();
    for (double t = 0.0; t <= 500.0; t += 100.0) at(t);
    EXPECT_FALSE(view->running()) << "an editor never shown (hosts probe editors) starts nothing";
    EXPECT_EQ(windowsMade, 0);

    onScreen = true;
    at(600.0);
    ASSERT_TRUE(view->running());
    EXPECT_TRUE(view->onScreen());
    EXPECT_TRUE(logged("editor: web view started (quillorn-webview, pid " + std::to_string(view->pid()) + ")"));
    ASSERT_TRUE(loads(1));
    EXPECT_EQ(loaded[0], "http://127.0.0.1:1/token/");
    EXPECT_TRUE(heard("origin http://127.0.0.1:1/"));
    EXPECT_TRUE(heard("parent 77"));
    EXPECT_FALSE(heard("hide "));
    EXPECT_TRUE(view->notice().isEmpty());
    at(700.0);
    EXPECT_EQ(windowsMade, 1);
}

TEST_F(PageViewTest, OffScreenTheProgramHidesThePageAndBackItShowsIt) {
    make();
    onScreen = true;
    at(0.0);
    ASSERT_TRUE(view->running());
    onScreen = false;
    at(50.0);
    EXPECT_TRUE(view->onScreen()) << "looked at most every 100 ms";
    at(100.0);
    EXPECT_FALSE(view->onScreen());
    EXPECT_TRUE(hears("hide "));
    EXPECT_TRUE(logged("editor: page off screen"));
    onScreen = true;
    at(200.0);
    EXPECT_TRUE(view->onScreen());
    EXPECT_TRUE(hears("show "));
    EXPECT_TRUE(logged("editor: page on screen"));
    EXPECT_TRUE(view->running());
    EXPECT_EQ(windowsMade, 1) << "the same program and window";
}

TEST_F(PageViewTest, HiddenLongTheProgramEndsAndShowingStartsItAgain) {
    make();
    onScreen = true;
    at(0.0);
    const pid_t first = view->pid();
    ASSERT_TRUE(loads(1));
    onScreen = false;
    at(100.0);
    at(1099.0);
    EXPECT_TRUE(view->running()) << "hidden for less than the time given";
    at(1100.0);
    EXPECT_FALSE(view->running());
    EXPECT_TRUE(gone(first));
    EXPECT_TRUE(logged("editor: web view ended after 0.0 min off screen"));
    EXPECT_TRUE(view->notice().isEmpty()) << "nothing went wrong";
    EXPECT_EQ(programGoneWithWindow, std::vector<bool>{true});

    for (double t = 1200.0; t <= 3000.0; t += 100.0) at(t);
    EXPECT_FALSE(view->running()) << "nothing starts while off screen";
    onScreen = true;
    at(3100.0);
    ASSERT_TRUE(view->running());
    EXPECT_NE(view->pid(), first);
    EXPECT_EQ(windowsMade, 2);
    EXPECT_TRUE(loads(2)) << "the page loads afresh";
}

// Covered whole by other windows (the program hears it from the X server): off
// screen as when hidden, and on screen again once uncovered, with the same program.
// Covered long, the program stays (nothing else would hear it uncovered); only an
// unmapped editor's program ends after the time given.
TEST_F(PageViewTest, ACoveredEditorIsOffScreenAndKeepsItsProgram) {
    setenv("QUILLORN_FAKE_WEB_VIEW", "covered", 1);
    make();
    onScreen = true;
    at(0.0);
    ASSERT_TRUE(view->running());
    const pid_t pid = view->pid();
    ASSERT_TRUE(pumpUntil([&] { return view->covered(); }));
    at(10.0);
    EXPECT_FALSE(view->onScreen()) << "covered is off screen at once";
    EXPECT_TRUE(hears("hide "));
    EXPECT_TRUE(logged("editor: page off screen (covered)"));
    for (double t = 100.0; t <= 3000.0; t += 100.0) at(t);
    EXPECT_EQ(view->pid(), pid) << "covered for longer than the time given";

    view->goToURL("http://127.0.0.1:1/token/#uncover");
    ASSERT_TRUE(pumpUntil([&] { return !view->covered(); }));
    at(3010.0);
    EXPECT_TRUE(view->onScreen());
    EXPECT_TRUE(hears("show "));
    EXPECT_TRUE(logged("editor: page on screen"));
    EXPECT_EQ(view->pid(), pid);
    EXPECT_EQ(windowsMade, 1);

    // Unmapped: it ends the time given after it was unmapped.
    onScreen = false;
    at(3100.0);
    at(4099.0);
    EXPECT_TRUE(view->running());
    at(4100.0);
    EXPECT_FALSE(view->running());
}

// A page whose connection to the editor dropped reconnects by itself (its script
// does); one that has not after the time given on screen starts afresh with a new
// program, once for each time it had connected.
TEST_F(PageViewTest, APageWithoutItsConnectionForLongStartsAfresh) {
    make();
    onScreen = true;
    at(0.0);
    ASSERT_TRUE(loads(1));
    const pid_t first = view->pid();
    auto tick = [&](double ms, bool connected) {
        at(ms);
        view->followConnection(connected, ms);
    };
    for (double t = 100.0; t <= 9000.0; t += 100.0) tick(t, false);
    EXPECT_EQ(view->pid(), first) << "a page that never connected is left to its start";

    tick(9100.0, true);
    for (double t = 9200.0; t <= 9600.0; t += 100.0) tick(t, false);
    tick(9700.0, true);
    EXPECT_EQ(view->pid(), first) << "back within the time given";

    // Lost while hidden: started afresh only once on screen again.
    onScreen = false;
    for (double t = 9800.0; t <= 10400.0; t += 100.0) tick(t, false);
    EXPECT_EQ(view->pid(), first);
    onScreen = true;
    tick(10500.0, false);
    ASSERT_TRUE(view->running());
    EXPECT_NE(view->pid(), first);
    EXPECT_EQ(windowsMade, 2);
    EXPECT_TRUE(logged("editor: page without its connection for 0.5 s; the web view starts again"));
    EXPECT_TRUE(loads(2)) << "the page loads afresh";
    EXPECT_TRUE(gone(first));

    // The fresh page never connects: it is not started over and over.
    const pid_t second = view->pid();
    for (double t = 10600.0; t <= 12000.0; t += 100.0) tick(t, false);
    EXPECT_EQ(view->pid(), second);
}

// However it ends by itself (a crash, the OOM killer, a user's kill), shown or
// hidden: the view says so, and starts it again only once shown again or clicked.
TEST_F(PageViewTest, AProgramEndingByItselfIsSaidAndStartedAgainWhenShownOrClicked) {
    make();
    onScreen = true;
    at(0.0);
    ASSERT_TRUE(hears("parent 77"));

    ASSERT_EQ(kill(view->pid(), SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return !view->running(); }));
    EXPECT_TRUE(logged("editor: web view ended by itself; the page ended"));
    EXPECT_TRUE(view->notice().startsWith("The page ended.")) << view->notice();
    for (double t = 100.0; t <= 1000.0; t += 100.0) at(t);
    EXPECT_FALSE(view->running()) << "never started again by itself";

    // Clicked.
    view->mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                   0.0f, view.get(), view.get(), juce::Time(), {}, juce::Time(), 1, false));
    ASSERT_TRUE(view->running());
    EXPECT_TRUE(view->notice().isEmpty());

    // Killed while hidden: shown again, it is back.
    onScreen = false;
    at(1100.0);
    ASSERT_EQ(kill(view->pid(), SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return !view->running(); }));
    EXPECT_TRUE(view->notice().startsWith("The page ended."));
    onScreen = true;
    at(1200.0);
    EXPECT_TRUE(view->running());
    EXPECT_EQ(windowsMade, 3);
    for (bool goneFirst : programGoneWithWindow) EXPECT_TRUE(goneFirst);
}

TEST_F(PageViewTest, AProgramThatCannotStartIsSaidAndTriedAgainWhenAsked) {
    make("/nonexistent/quillorn-webview");
    onScreen = true;
    at(0.0);
    EXPECT_FALSE(view->running());
    EXPECT_EQ(view->notice(), "The page cannot be shown: the web view program is missing: /nonexistent/quillorn-webview\n"
                              "Click here to try again.");
    EXPECT_TRUE(logged("editor: no web view (the web view program is missing"));
    for (double t = 100.0; t <= 500.0; t += 100.0) at(t);
    EXPECT_EQ(windowsMade, 1) << "not tried over and over";
    view->restart(600.0);
    EXPECT_EQ(windowsMade, 2);
    onScreen = false;
    at(700.0);
    onScreen = true;
    at(800.0);
    EXPECT_EQ(windowsMade, 3);

    // A window that could not be made: nothing is started in it.
    view.reset();
    make(QUILLORN_FAKE_WEB_VIEW_PROGRAM, 0);
    at(0.0);
    EXPECT_FALSE(view->running());
    EXPECT_TRUE(view->notice().startsWith("The page cannot be shown: the page's window could not be made"));
}

TEST_F(PageViewTest, TheProgramEndsBeforeItsWindowWhenTheViewGoes) {
    make();
    onScreen = true;
    at(0.0);
    ASSERT_TRUE(hears("parent 77"));
    const pid_t pid = view->pid();
    view.reset();
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(programGoneWithWindow, std::vector<bool>{true});
}

} // namespace
} // namespace quillorn::test

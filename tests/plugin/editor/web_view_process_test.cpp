// The web view program as the editor starts and ends it, with a stand-in program
// (fake_web_view.cpp) and with the real one where no display is needed: what the
// program is given (descriptor 3 and nothing else of ours, default signals, the
// arguments), messages both ways on the message thread, its end with the editor,
// by itself, and when it ignores the end of its socket.
#include "WebViewProcess.h"
#include "plugin/support/juce_test.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace quillorn::test {
namespace {

using plugin::WebViewProcess;
using plugin::webview::Kind;

// What a started program said.
struct Heard {
    std::vector<uint32_t> windows;
    std::vector<std::string> outside, problems;
    int ended = 0;

    WebViewProcess::Callbacks callbacks() {
        WebViewProcess::Callbacks c;
        c.window = [this](uint32_t w) { windows.push_back(w); };
        c.outside = [this](const std::string& url) { outside.push_back(url); };
        c.problem = [this](const std::string& text) { problems.push_back(text); };
        c.ended = [this] { ++ended; };
        return c;
    }
};

bool gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

class WebViewProcessTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("QUILLORN_FAKE_WEB_VIEW"); }

    std::unique_ptr<WebViewProcess> startFake(const char* mode, Heard& heard) {
        setenv("QUILLORN_FAKE_WEB_VIEW", mode, 1);
        std::string error;
        auto process = WebViewProcess::start(QUILLORN_FAKE_WEB_VIEW_PROGRAM, heard.callbacks(), error);
        EXPECT_NE(process, nullptr) << error;
        return process;
    }
};

TEST_F(WebViewProcessTest, TheProgramGetsItsSocketAndNothingElseOfOurs) {
    // Descriptors of ours that are not close-on-exec, and signals a host blocks or
    // ignores, must not reach the program.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    const auto oldPipe = signal(SIGPIPE, SIG_IGN);

    Heard heard;
    auto process = startFake("answer", heard);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    signal(SIGPIPE, oldPipe);
    close(leaked);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return heard.problems.size() >= 3; }));
    EXPECT_EQ(heard.windows, std::vector<uint32_t>{4242});
    EXPECT_EQ(heard.problems[0], "fds 0,1,2,3");
    EXPECT_EQ(heard.problems[1], "signals blocked 0 ignored 0");
    EXPECT_EQ(heard.problems[2], "args --channel 3 --parent " + std::to_string(getpid()));
}

TEST_F(WebViewProcessTest, MessagesTravelBothWaysAndTheProgramEndsWithIt) {
    Heard heard;
    auto process = startFake("answer", heard);
    ASSERT_NE(process, nullptr);
    const pid_t pid = process->pid();
    process->send(Kind::Load, "https://a.example/1");
    process->send(Kind::Load, "https://a.example/2");
    process->send(Kind::Load, "bad\naddress"); // cannot travel: not sent
    ASSERT_TRUE(pumpUntil([&] { return heard.outside.size() >= 2; }));
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(heard.outside, (std::vector<std::string>{"https://a.example/1", "https://a.example/2"}));
    EXPECT_TRUE(process->running());

    process.reset();
    EXPECT_TRUE(gone(pid)) << "the program outlived its editor";
    EXPECT_EQ(heard.ended, 0) << "ending it is not the program ending by itself";
}

TEST_F(WebViewProcessTest, AProgramThatEndsByItselfIsReportedAndReaped) {
    Heard heard;
    auto process = startFake("exit", heard);
    ASSERT_NE(process, nullptr);
    const pid_t pid = process->pid();
    ASSERT_TRUE(pumpUntil([&] { return heard.ended > 0; }));
    EXPECT_EQ(heard.ended, 1);
    EXPECT_FALSE(process->running());
    EXPECT_TRUE(gone(pid)) << "not reaped";
    process->send(Kind::Load, "http://127.0.0.1:1/"); // after its end: dropped, no SIGPIPE
    process.reset();
}

TEST_F(WebViewProcessTest, AProgramThatIgnoresItsEndIsKilled) {
    Heard heard;
    auto process = startFake("stubborn", heard);
    ASSERT_NE(process, nullptr);
    const pid_t pid = process->pid();
    ASSERT_TRUE(pumpUntil([&] { return !heard.windows.empty(); }));
    process.reset();
    EXPECT_TRUE(gone(pid));
}

// The callbacks may drop the process they come from (the editor does when the
// program ends).
TEST_F(WebViewProcessTest, ACallbackMayDestroyTheProcess) {
    Heard heard;
    std::unique_ptr<WebViewProcess> process;
    auto callbacks = heard.callbacks();
    callbacks.window = [&](uint32_t) { process.reset(); };
    setenv("QUILLORN_FAKE_WEB_VIEW", "answer", 1);
    std::string error;
    process = WebViewProcess::start(QUILLORN_FAKE_WEB_VIEW_PROGRAM, callbacks, error);
    ASSERT_NE(process, nullptr) << error;
    ASSERT_TRUE(pumpUntil([&] { return process == nullptr; }));
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(heard.problems.empty()) << "a message reached a process already gone";
}

TEST_F(WebViewProcessTest, AMissingProgramSaysSo) {
    Heard heard;
    std::string error;
    auto process = WebViewProcess::start("/nonexistent/quillorn-webview", heard.callbacks(), error);
    EXPECT_EQ(process, nullptr);
    EXPECT_NE(error.find("/nonexistent/quillorn-webview"), std::string::npos) << error;
}

// The real program without an X display: it says why and ends, and the editor
// hears both. Its arguments are checked before anything starts.
TEST_F(WebViewProcessTest, TheRealProgramWithoutADisplaySaysWhy) {
    const juce::String display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    setenv("DISPLAY", "no-display:", 1);
    Heard heard;
    std::string error;
    auto process = WebViewProcess::start(QUILLORN_WEB_VIEW_PROGRAM, heard.callbacks(), error);
    if (display.isNotEmpty()) setenv("DISPLAY", display.toRawUTF8(), 1);
    ASSERT_NE(process, nullptr) << error;
    ASSERT_TRUE(pumpUntil([&] { return heard.ended > 0; }, 10000));
    EXPECT_EQ(heard.problems, std::vector<std::string>{"the web view could not open the X display"});
    EXPECT_TRUE(heard.windows.empty());
}

TEST(WebViewProgram, RefusesToStartByHand) {
    struct Case {
        juce::StringArray args;
        int status;
    };
    const std::string parent = std::to_string(getpid());
    const Case cases[] = {
        {{}, 2},
        {{"--channel", "3"}, 2},
        {{"--channel", "x", "--parent", "1"}, 2},
        {{"--channel", "3", "--parent", "1", "extra"}, 2},
        {{"--channel", "99", "--parent", "1"}, 2}, // no such descriptor
        // Descriptor 0 exists, but the program's parent is not pid 1: it ends at once.
        {{"--channel", "0", "--parent", "1"}, 0},
    };
    for (const Case& c : cases) {
        juce::StringArray command{QUILLORN_WEB_VIEW_PROGRAM};
        command.addArray(c.args);
        juce::ChildProcess child;
        ASSERT_TRUE(child.start(command, juce::ChildProcess::wantStdErr)) << command.joinIntoString(" ");
        ASSERT_TRUE(child.waitForProcessToFinish(10000)) << command.joinIntoString(" ");
        EXPECT_EQ(static_cast<int>(child.getExitCode()), c.status) << command.joinIntoString(" ");
    }
}

} // namespace
} // namespace quillorn::test

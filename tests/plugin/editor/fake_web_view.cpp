// A stand-in for the web view program (quillorn-webview) without GTK or a
// display, started by WebViewProcess in the tests exactly as the real one is. What
// it does comes from QUILLORN_FAKE_WEB_VIEW:
//
//   answer   says "window 4242", reports what it was started with (its open
//            descriptors, its blocked and ignored signals) as "problem" lines,
//            answers each "load X" with "outside X" and every other message
//            with "problem heard <the line>", ends when its socket ends
//   covered  as answer, and says "covered" after "parent" (the editor's window
//            covered whole), and "uncovered" when it is sent to an address ending
//            in "#uncover"
//   exit     ends at once with status 3, saying nothing
//   stubborn says "window 4242", then ignores the end of its socket and SIGTERM
#include "WebViewProtocol.h"

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace quillorn::plugin;

constexpr int kChannel = 3;

void say(webview::Kind kind, const std::string& text) {
    const std::string line = webview::format(kind, text);
    (void)!write(kChannel, line.data(), line.size());
}

std::string openDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return "?";
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        list += (list.empty() ? "" : ",") + std::string(entry->d_name);
    }
    closedir(dir);
    return list;
}

std::string signalState() {
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    int nBlocked = 0, nIgnored = 0;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&blocked, s) == 1) ++nBlocked;
        struct sigaction action {};
        if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ++nIgnored;
    }
    return "blocked " + std::to_string(nBlocked) + " ignored " + std::to_string(nIgnored);
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = std::getenv("QUILLORN_FAKE_WEB_VIEW");
    const std::string m = mode != nullptr ? mode : "answer";
    if (m == "exit") return 3;
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    if (m == "stubborn") {
        signal(SIGTERM, SIG_IGN);
        say(webview::Kind::Window, "4242");
        for (;;) pause();
    }
    say(webview::Kind::Window, "4242");
    say(webview::Kind::Problem, "fds " + openDescriptors());
    say(webview::Kind::Problem, "signals " + signalState());
    say(webview::Kind::Problem, "args " + args);
    webview::LineReader reader;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(kChannel, buffer, sizeof buffer);
        if (n <= 0) return 0;
        reader.feed(buffer, static_cast<std::size_t>(n), [&m](std::string_view line) {
            const auto message = webview::parse(line);
            if (message && message->kind == webview::Kind::Load)
                say(webview::Kind::Outside, message->text);
            else if (message)
                say(webview::Kind::Problem, "heard " + std::string(line));
            if (m == "covered" && message && message->kind == webview::Kind::Parent) say(webview::Kind::Covered, {});
            if (m == "covered" && message && message->kind == webview::Kind::Load && message->text.ends_with("#uncover"))
                say(webview::Kind::Uncovered, {});
        });
    }
}

#include "Opener.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace quillorn::plugin::opener {
namespace {

bool allowedInLink(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr std::string_view kPunctuation = "-._~:/?#[]@!$&'()*+,;=%";
    return kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

// Starts `xdg-open argument` in a session of its own, with default signal
// handling and none of our descriptors but the standard three. The opener is
// started by a short-lived intermediate process, which is reaped here at once, so
// the opener is never our child: no zombie is left and no thread of ours has to
// wait for it (a plug-in may be unloaded long before a browser closes). Returns
// false when the opener could not be started (not installed, say).
bool startOpener(const std::string& argument) {
    std::string program = "xdg-open";
    std::string arg = argument;
    char* argv[] = {program.data(), arg.data(), nullptr};

    // The opener reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec), which the parent reads as end of file.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        const pid_t opener = fork();
        if (opener == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s = 1; s < NSIG; ++s)
                signal(s, SIG_DFL);
            const auto keep = static_cast<unsigned>(report[1]);
            if (keep > 3)
                close_range(3, keep - 1, 0);
            close_range(keep + 1, ~0U, 0);
            execvp(argv[0], argv);
        }
        // Here after a failed exec (in the opener) or a failed fork.
        const int error = errno;
        if (opener <= 0)
            (void) !write(report[1], &error, sizeof error);
        _exit(0);
    }
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return false;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return got == 0;
}

} // namespace

bool isSecureLink(const juce::String& url) {
    if (!url.startsWith("https://"))
        return false;
    const std::string text = url.toStdString();
    if (text.size() > static_cast<size_t>(kMaxLinkBytes))
        return false;
    const char first = text.size() > 8 ? text[8] : '\0';
    if (first == '\0' || first == '/' || first == '?' || first == '#')
        return false;
    for (const unsigned char c : text)
        if (!allowedInLink(c))
            return false;
    return true;
}

bool openLink(const juce::String& url) {
    return isSecureLink(url) && startOpener(url.toStdString());
}

bool reveal(const juce::File& fileOrFolder) {
    if (fileOrFolder == juce::File() || !fileOrFolder.exists())
        return false;
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    // An absolute path never begins with "-", so xdg-open cannot take it for an option.
    return startOpener(folder.getFullPathName().toStdString());
}

} // namespace quillorn::plugin::opener

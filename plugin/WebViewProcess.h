// The editor's web view program (quillorn-webview), started and ended by the
// editor.
//
// The program is exec'd (posix_spawn: no copy of the host is made) with one end of
// a socket pair as descriptor 3 and no other descriptor of the host but the
// standard three; it shows the page in WebKitGTK inside an X window that the
// editor embeds. Its messages reach the callbacks on the message thread through
// JUCE's event loop (the host's run loop in a plug-in), so nothing here waits or
// polls.
//
// It ends with the editor: destroying this closes the socket, which the program
// reads as its end (it also ends when the program that started it dies, however it
// dies: the socket closes then too, and the kernel kills it with its parent).
// Destruction reaps it, killing it if it has not ended within kEndWaitMs.
//
// Message thread only.
#pragma once

#include "WebViewProtocol.h"
#include "helper_program.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace quillorn::plugin {

class WebViewProcess {
public:
    struct Callbacks {
        std::function<void(uint32_t window)> window;       // the X window to embed
        std::function<void(bool covered)> covered;         // the editor's window fully covered, or no longer
        std::function<void(const std::string&)> outside;   // an address the view refused
        std::function<void(const std::string&)> problem;   // a line for the log
        std::function<void()> ended;                       // the program ended by itself
    };

    // How long destruction waits for the program to end before killing it.
    static constexpr int kEndWaitMs = helper::kEndWaitMs;

    // The program's file name, found beside the editor's own binary (the VST3
    // bundle's shared object, or the standalone application).
    static constexpr const char* kProgramName = "quillorn-webview";

    // Starts the program. On failure returns null and says why in `error`.
    static std::unique_ptr<WebViewProcess> start(const std::string& program, Callbacks callbacks, std::string& error);

    ~WebViewProcess();
    WebViewProcess(const WebViewProcess&) = delete;
    WebViewProcess& operator=(const WebViewProcess&) = delete;

    // Sends a message; dropped once the program has ended (or when the socket is
    // full, which a few short lines never make it).
    void send(webview::Kind kind, const std::string& text);

    pid_t pid() const { return child; }
    bool running() const { return channel >= 0; }

private:
    WebViewProcess(pid_t child, int channel, Callbacks callbacks);
    void readable();
    void close();

    pid_t child = -1;
    int channel = -1;
    Callbacks callbacks;
    webview::LineReader reader;
    // Shared with the event loop's callback, which may outlive this by one call.
    std::shared_ptr<WebViewProcess*> self;
};

} // namespace quillorn::plugin

// The web view's process ends with the program that started it.
//
// JUCE 7 runs the web view in a process of its own, forked from the program (and,
// in the standalone application, exec'd), which reads the editor's commands from a
// pipe. When the program ends without telling it to quit (a crash, a host killed)
// that pipe reads end-of-file, and JUCE's reader loops on it for ever, spinning a
// core long after the program is gone. While one of these scopes lives, a web view
// started on this thread asks the kernel to end its process with this thread (the
// editor's, which lives as long as the program).
#pragma once

namespace quillorn::plugin {

class WebViewChildScope {
public:
    WebViewChildScope();
    ~WebViewChildScope();
    WebViewChildScope(const WebViewChildScope&) = delete;
    WebViewChildScope& operator=(const WebViewChildScope&) = delete;
};

} // namespace quillorn::plugin

// SIGINT (Ctrl+C in a terminal), SIGTERM (a session ending, a service manager
// stopping the program) and SIGHUP (the terminal that started it closing) as
// requests to quit, handled on the message thread like a closed window: the
// standalone application saves its state before it ends.
//
// The signal handler only writes the signal's number into a pipe that the message
// loop watches; everything else happens there. After the first signal the
// default action is back, so a second Ctrl+C ends a quit that hangs.
#pragma once

#include <csignal>
#include <functional>

namespace quillorn::plugin {

class QuitSignals {
public:
    // `onSignal` runs on the message thread with the signal's number. One object at
    // a time; it must be made on the message thread once the loop exists.
    explicit QuitSignals(std::function<void(int signal)> onSignal);
    // Puts the previous handlers back.
    ~QuitSignals();

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The signals it takes, and a signal's name for the log ("SIGHUP").
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    static const char* nameOf(int signal);

private:
    std::function<void(int)> onSignal_;
};

} // namespace quillorn::plugin

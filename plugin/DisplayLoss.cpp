#include "DisplayLoss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace quillorn::plugin {
namespace {

// Xlib's handler takes no context: one object at a time keeps its call here.
std::function<void()> lossCall;
XIOErrorHandler previousHandler = nullptr;

// Xlib's status for a lost connection.
constexpr int kExitStatus = 1;

[[noreturn]] int onDisplayLost(Display* display) {
    // Taken out first: a second connection error while it runs goes straight on.
    if (auto call = std::exchange(lossCall, nullptr)) call();
    if (previousHandler != nullptr) previousHandler(display);
    std::fflush(nullptr);
    ::_exit(kExitStatus);
}

} // namespace

DisplayLoss::DisplayLoss(std::function<void()> onLoss) {
    lossCall = std::move(onLoss);
    previousHandler = XSetIOErrorHandler(onDisplayLost);
}

DisplayLoss::~DisplayLoss() {
    XSetIOErrorHandler(previousHandler);
    previousHandler = nullptr;
    lossCall = nullptr;
}

} // namespace quillorn::plugin

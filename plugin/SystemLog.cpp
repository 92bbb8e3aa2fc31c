/*
 * Strips control characters from each line, then hands it to a replaceable sink or, when the sink
 * is empty, to syslog. The sink lives in a function-local static guarded by sinkLock; systemLog
 * copies it under the lock and calls it outside, so a sink may itself call setLogSink without
 * deadlock.
 */
#include "SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace quillorn::plugin {
namespace {

std::mutex sinkLock;
LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

void toSystemLog(const juce::String& line) {
    static std::once_flag opened;
    // Syslog is opened once per process, on the first line that reaches it; LOG_PERROR mirrors
    // each line to standard error.
    std::call_once(opened, [] { openlog("quillorn", LOG_PID | LOG_NDELAY | LOG_PERROR, LOG_USER); });
    // The line is an argument, never the format.
    syslog(LOG_NOTICE, "%s", line.toRawUTF8());
}

bool isControl(juce::juce_wchar c) {
    return c < 0x20 || c == 0x7f;
}

bool hasControl(const juce::String& line) {
    for (auto p = line.getCharPointer(); !p.isEmpty();)
        if (isControl(p.getAndAdvance()))
            return true;
    return false;
}

juce::String withoutControlCharacters(const juce::String& line) {
    if (!hasControl(line))
        return line;

    juce::String clean;
    clean.preallocateBytes(line.getNumBytesAsUTF8());
    for (auto p = line.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        if (!isControl(c))
            clean += c;
    }
    return clean;
}

} // namespace

void systemLog(const juce::String& line) {
    const auto clean = withoutControlCharacters(line);
    LogSink sink;
    {
        const std::lock_guard lock(sinkLock);
        sink = currentSink();
    }
    if (sink)
        sink(clean);
    else
        toSystemLog(clean);
}

LogSink setLogSink(LogSink sink) {
    const std::lock_guard lock(sinkLock);
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace quillorn::plugin

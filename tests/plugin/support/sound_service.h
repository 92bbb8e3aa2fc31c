// A stand-in for the sound service on 127.0.0.1 (a random port): it serves sound
// files by path and can misbehave the ways a real server might: answer late, not
// at all, ignore the Range header, fail with an error status, or stream a body
// that never ends. It records every request and counts the bytes it sent.
#pragma once

#include "plugin/support/loopback_http.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillorn::test {

class SoundService {
public:
    struct Sound {
        int status = 200;
        std::string body;
        // Answer "Range: bytes=0-N" with 206 and the first N + 1 bytes.
        bool honourRange = true;
        // Milliseconds to wait before answering.
        int delayMs = 0;
        // Read the request and never answer.
        bool silent = false;
        // After the body, keep sending filler until the client hangs up (no length).
        bool endless = false;
        // Pace of an endless body in bytes per second; 0 sends as fast as possible.
        int bytesPerSecond = 0;
    };

    SoundService();
    // Hangs up on every client (silent and endless ones included) and stops.
    ~SoundService();
    SoundService(const SoundService&) = delete;
    SoundService& operator=(const SoundService&) = delete;

    // What `path` answers; any other path gets 404 with a short HTML body.
    void serve(const std::string& path, Sound sound);
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    std::vector<LoopbackHttp::Request> requests() const;
    bool waitForRequests(size_t count, int timeoutMs = 10000) const;
    // Body bytes sent so far for requests of `path`.
    int64_t bytesSent(const std::string& path) const;
    // Connections whose answer has ended (the server closed them).
    int answered() const;

private:
    void accept();
    void handle(int connection);
    bool pause(int milliseconds); // false when the server is stopping
    bool sendAll(int connection, const std::string& path, const char* data, size_t size);

    int listener_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    std::map<std::string, Sound> sounds_;
    std::vector<LoopbackHttp::Request> requests_;
    std::map<std::string, int64_t> sent_;
    int answered_ = 0;
    std::vector<int> open_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace quillorn::test

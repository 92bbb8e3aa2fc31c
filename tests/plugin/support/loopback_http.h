// A small HTTP server on 127.0.0.1 for tests of the program's network peers. It
// accepts one request per connection, records it and answers with a chosen
// status and an empty body. Answers can be held back until released, to keep a
// client waiting.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillorn::test {

class LoopbackHttp {
public:
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
        std::string body;

        // Every value of a header, in order.
        std::vector<std::string> header(const std::string& lowerCaseName) const;
    };

    LoopbackHttp();
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    // The status of every answer from now on (default 204), and a Location header
    // to send with it (none when empty).
    void answerWith(int status, const std::string& location = {});
    // While held, requests are read and recorded but not answered.
    void hold();
    void release();

    std::vector<Request> requests() const;
    // Waits until `count` requests have arrived (at most `timeoutMs`).
    bool waitForRequests(size_t count, int timeoutMs = 10000) const;

    // Reads one request from a connected socket; false when the peer hung up first.
    static bool readRequest(int connection, Request& request);
    // A listening socket on 127.0.0.1 at a port the system picks (stored in `port`);
    // throws when there is none.
    static int listenOnLoopback(int& port);

private:
    void serve();
    void handle(int connection);

    int listener_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    bool holding_ = false;
    int status_ = 204;
    std::string location_;
    std::vector<Request> requests_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace quillorn::test

#include "plugin/support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace quillorn::test {
namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    // Leading spaces and tabs are dropped, and trailing ones along with a carriage return, so "
    // text/plain\r" becomes "text/plain"; an all-blank value gives an empty string.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Statuses outside the list still get a phrase, so the status line keeps its three parts.
    default: return "Status";
    }
}

} // namespace

std::vector<std::string> LoopbackHttp::Request::header(const std::string& lowerCaseName) const {
    std::vector<std::string> values;
    for (const auto& [name, value] : headers)
        if (name == lowerCaseName)
            values.push_back(value);
    return values;
}

int LoopbackHttp::listenOnLoopback(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back the one it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // One condition covers socket, bind, listen and getsockname; any failing step throws.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    // The port comes back in network byte order and is converted for url().
    port = ntohs(address.sin_port);
    return listener;
}

LoopbackHttp::LoopbackHttp() {
    // listener_ is set before the acceptor starts, because serve reads it.
    listener_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] { serve(); });
}

LoopbackHttp::~LoopbackHttp() {
    {
        const std::lock_guard held(lock_);
        // stopping_ makes serve refuse late connections, and clearing holding_ lets any handler
        // waiting in handle finish so its thread can be joined.
        stopping_ = true;
        holding_ = false;
    }
    changed_.notify_all();
    // Shutting down and closing the listener makes the blocked accept4 fail, which ends serve so
    // the acceptor can be joined.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    // Connection threads are joined only after the acceptor, so none is added while this loop
    // runs.
    for (auto& connection : connections_)
        connection.join();
}

std::string LoopbackHttp::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttp::answerWith(int status, const std::string& location) {
    const std::lock_guard held(lock_);
    status_ = status;
    location_ = location;
}

void LoopbackHttp::hold() {
    const std::lock_guard held(lock_);
    holding_ = true;
}

void LoopbackHttp::release() {
    {
        const std::lock_guard held(lock_);
        holding_ = false;
    }
    changed_.notify_all();
}

std::vector<LoopbackHttp::Request> LoopbackHttp::requests() const {
    const std::lock_guard held(lock_);
    return requests_;
}

bool LoopbackHttp::waitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock held(lock_);
    // The predicate covers requests that arrived before the call and spurious wakeups; the result
    // is false when fewer than `count` arrived in time.
    return changed_.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

void LoopbackHttp::serve() {
    for (;;) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        // stopping_ is checked and connections_ extended under the same lock the destructor uses
        // to set the flag.
        const std::lock_guard held(lock_);
        if (stopping_) {
            close(connection);
            return;
        }
        connections_.emplace_back([this, connection] { handle(connection); });
    }
}

bool LoopbackHttp::readRequest(int connection, Request& request) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                // Searching with a leading CRLF skips the request line, and 17 is the length of
                // "\r\ncontent-length:"; for "\r\nContent-Length: 5\r\n", stoul(" 5") gives 5.
                const auto at = lowerCase(data.substr(0, headerEnd)).find("\r\ncontent-length:");
                if (at != std::string::npos)
                    contentLength = std::stoul(data.substr(at + 17, data.find("\r\n", at + 2) - at - 17));
            }
        }
        // Reading stops once the header block, its blank line and contentLength body bytes are in;
        // any extra bytes are ignored.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength)
            break;
        const auto n = recv(connection, buffer, sizeof buffer, 0);
        // Zero means the peer closed and a negative value is an error; either way there is no
        // request.
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(n));
    }

    const auto head = data.substr(0, headerEnd);
    const auto lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    request.method = requestLine.substr(0, requestLine.find(' '));
    // The target lies between the first and the last space: "POST /x HTTP/1.1" gives method "POST"
    // and target "/x".
    request.target = requestLine.substr(requestLine.find(' ') + 1, requestLine.rfind(' ') - requestLine.find(' ') - 1);
    // Each pass starts at the CRLF ending the previous line and takes text up to the next CRLF;
    // lines without a colon are skipped, and names are lowered so header() matches regardless of
    // case.
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        const auto next = head.find("\r\n", at + 2);
        const auto line = head.substr(at + 2, (next == std::string::npos ? head.size() : next) - at - 2);
        if (const auto colon = line.find(':'); colon != std::string::npos)
            request.headers.emplace_back(lowerCase(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        at = next;
    }
    // With no Content-Length header the body is empty.
    request.body = data.substr(headerEnd + 4, contentLength);

    return true;
}

void LoopbackHttp::handle(int connection) {
    Request request;
    if (!readRequest(connection, request)) {
        close(connection);
        return;
    }

    std::string answer;
    {
        std::unique_lock held(lock_);
        // The request is recorded and waiters woken before the hold wait, so a test sees a held
        // request arrive while its client still waits.
        requests_.push_back(std::move(request));
        changed_.notify_all();
        changed_.wait(held, [&] { return !holding_; });
        // Status and location are read after the hold ends, so answerWith during a hold shapes the
        // held answers.
        answer = "HTTP/1.1 " + std::to_string(status_) + " " + reason(status_) + "\r\n";
        if (!location_.empty())
            answer += "Location: " + location_ + "\r\n";
        answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE in the test program.
    send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(connection);
}

} // namespace quillorn::test

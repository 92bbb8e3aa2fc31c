/*
 * Runs a small HTTP server on loopback for tests. One acceptor thread starts a thread per
 * connection, and each of those reads one request, records it, then answers from the Sound
 * registered for its path or with a 404. All shared state (sounds, requests, byte counts, open
 * sockets, the stopping flag) sits under lock_. changed_ wakes waiters when a request is recorded,
 * an answer ends or stopping begins. The destructor joins the acceptor before the connection
 * threads, so connections_ no longer grows while it is joined.
 */
#include "plugin/support/sound_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace quillorn::test {

SoundService::SoundService() {
    listener_ = LoopbackHttp::listenOnLoopback(port_);
    acceptor_ = std::thread([this] { accept(); });
}

SoundService::~SoundService() {
    {
        // Setting stopping_ and shutting sockets down under the lock, then notifying, wakes silent
        // and paced handlers and makes their blocked sends fail. Each handler still closes its own
        // descriptor.
        const std::lock_guard held(lock_);
        stopping_ = true;
        for (const int connection : open_)
            shutdown(connection, SHUT_RDWR);
    }
    changed_.notify_all();
    // Shutting the listener down makes accept4 fail, which ends the acceptor loop.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    for (auto& connection : connections_)
        connection.join();
}

void SoundService::serve(const std::string& path, Sound sound) {
    const std::lock_guard held(lock_);
    sounds_[path] = std::move(sound);
}

std::string SoundService::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackHttp::Request> SoundService::requests() const {
    const std::lock_guard held(lock_);
    return requests_;
}

bool SoundService::waitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock held(lock_);
    // Returns false if fewer than count requests were recorded before the timeout.
    return changed_.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

int64_t SoundService::bytesSent(const std::string& path) const {
    const std::lock_guard held(lock_);
    const auto it = sent_.find(path);
    return it == sent_.end() ? 0 : it->second;
}

int SoundService::answered() const {
    const std::lock_guard held(lock_);
    return answered_;
}

void SoundService::accept() {
    for (;;) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        const std::lock_guard held(lock_);
        // A connection accepted once stopping has begun is closed at once, because the
        // destructor's shutdown loop has already passed over open_.
        if (stopping_) {
            close(connection);
            return;
        }
        open_.push_back(connection);
        connections_.emplace_back([this, connection] { handle(connection); });
    }
}

bool SoundService::pause(int milliseconds) {
    std::unique_lock held(lock_);
    changed_.wait_for(held, std::chrono::milliseconds(milliseconds), [&] { return stopping_; });
    // False means stopping_ ended the wait early, so the caller stops answering.
    return !stopping_;
}

bool SoundService::sendAll(int connection, const std::string& path, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a hung-up client an error instead of SIGPIPE.
        const auto n = send(connection, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        {
            const std::lock_guard held(lock_);
            // Counted after each partial send, so bytesSent also reflects transfers the client cut
            // short.
            sent_[path] += n;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SoundService::handle(int connection) {
    LoopbackHttp::Request request;
    const bool read = LoopbackHttp::readRequest(connection, request);
    Sound sound;
    bool known = false;
    const std::string path = request.target;
    // A request that failed to read is neither recorded nor answered; alive starts false.
    if (read) {
        const std::lock_guard held(lock_);
        requests_.push_back(request);
        if (const auto it = sounds_.find(path); it != sounds_.end()) {
            sound = it->second;
            known = true;
        }
    }
    changed_.notify_all();

    if (!known) {
        sound.status = 404;
        sound.body = "<html><body>not found</body></html>";
    }

    bool alive = read;
    if (alive && sound.silent) {
        std::unique_lock held(lock_);
        // A silent answer holds the connection until the destructor sets stopping_.
        changed_.wait(held, [&] { return stopping_; });
        alive = false;
    }
    if (alive && sound.delayMs > 0)
        alive = pause(sound.delayMs);

    if (alive) {
        std::string body = sound.body;
        int status = sound.status;
        std::string extra;
        const auto range = request.header("range");
        // For "bytes=0-99" on a 1000-byte body, last is 99, the body is cut to 100 bytes and the
        // header reads "bytes 0-99/1000". A larger last keeps the whole body.
        if (sound.honourRange && status == 200 && !range.empty() && range.front().rfind("bytes=0-", 0) == 0) {
            const auto last = std::stoll(range.front().substr(8));
            const auto size = static_cast<long long>(body.size());
            body.resize(static_cast<size_t>(std::min(size, last + 1)));
            status = 206;
            extra = "Content-Range: bytes 0-" + std::to_string(static_cast<long long>(body.size()) - 1) + "/" +
                    std::to_string(size) + "\r\n";
        }
        // Only a 200 answer streams endlessly, without Content-Length; a 206 never does.
        const bool endless = sound.endless && status == 200;
        std::string head = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Error") + "\r\n" +
                           "Content-Type: application/octet-stream\r\n" + extra;
        if (!endless)
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        // The head must go out in one send, and its bytes are not counted in sent_.
        alive = send(connection, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size()) &&
                sendAll(connection, path, body.data(), body.size());

        // An endless body: filler in pieces until the client goes away or the server
        // stops, paced when asked.
        const std::string filler(sound.bytesPerSecond > 0 ? std::max(1, sound.bytesPerSecond / 20) : 65536, 'x');
        while (alive && endless) {
            alive = sendAll(connection, path, filler.data(), filler.size());
            if (alive && sound.bytesPerSecond > 0)
                alive = pause(50);
            if (alive) {
                const std::lock_guard held(lock_);
                alive = !stopping_;
            }
        }
    }

    const std::lock_guard held(lock_);
    // The socket leaves open_ before close, so the destructor never shuts down a reused descriptor
    // number.
    open_.erase(std::remove(open_.begin(), open_.end(), connection), open_.end());
    close(connection);
    ++answered_;
    changed_.notify_all();
}

} // namespace quillorn::test

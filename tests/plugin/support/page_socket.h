// The page's event connection to a bridge, as a test holds it: a WebSocket with the
// token's cookie and the page's origin, written and read on the calling thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <string>

namespace quillorn::test {

struct Page {
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{ioc};

    // Connects to the bridge whose root address (token included) is given.
    explicit Page(const std::string& root) {
        namespace http = boost::beast::http;
        const std::string host = root.substr(7, root.find('/', 7) - 7);
        const std::string token = root.substr(root.find('/', 7) + 1, 64);
        const auto port = static_cast<unsigned short>(std::stoi(host.substr(host.find(':') + 1)));
        ws.next_layer().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        ws.set_option(boost::beast::websocket::stream_base::decorator([=](boost::beast::websocket::request_type& r) {
            r.set(http::field::cookie, "ql_token=" + token);
            r.set(http::field::origin, "http://" + host);
        }));
        ws.handshake(host, "/__bridge");
    }
    void send(const std::string& text) { ws.write(boost::asio::buffer(text)); }
    std::string read() {
        boost::beast::flat_buffer b;
        ws.read(b);
        return boost::beast::buffers_to_string(b.data());
    }
};

} // namespace quillorn::test

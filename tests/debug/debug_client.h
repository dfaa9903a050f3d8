// A debug-server client for tests: one request per connection, the reply read until the server
// closes. The server runs in the test process on a port the system chose; the test's main thread
// plays the emulation thread and polls while a client thread waits for its reply.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"

namespace dbgtest {

// A socket connected to the server, -1 when the connection failed.
inline int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval tv = {20, 0};  // a reply that never comes fails the test instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` and returns everything the server wrote before closing ("<no connection>" when
// the connection failed).
inline std::string request(int port, const std::string& bytes) {
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
    close(fd);
    return reply;
}

// `request` on a client thread while this thread polls the server, as the emulation thread would.
inline std::string pumped(int port, const std::string& bytes) {
    auto reply = std::async(std::launch::async, [&] { return request(port, bytes); });
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) debug_server_poll();
    return reply.get();
}

// The reply parsed as one JSON object (line feeds between pieces are JSON whitespace); a
// discarded value when it is not JSON.
inline nlohmann::json parsed(const std::string& reply) {
    return nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
}

// Starts the process's debug server once, on a port the system chooses.
class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { port_ = debug_server_init_any_port(); }
    static int port() { return port_; }

private:
    static inline int port_ = 0;
};

}  // namespace dbgtest

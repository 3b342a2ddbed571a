// A TCP listener on 127.0.0.1 that runs a session per accepted connection,
// each on its own thread, for tests that need a peer doing exactly what
// they script: answering late, never, with garbage, or resetting.
#ifndef ZXTEST_LOOPBACK_PEER_H
#define ZXTEST_LOOPBACK_PEER_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/unused_port.h"

namespace zxtest {

class PeerSocket {
public:
    explicit PeerSocket(int socket) : socket_(socket) {}
    // Reads exactly count bytes; false when the connection ends first.
    bool read(std::string& out, std::size_t count);
    // One HTTP request: head and body (by Content-Length); nothing at the end.
    std::optional<std::string> readHttpRequest();
    bool write(std::string_view bytes);
    // Makes the close when the session returns a reset instead of an orderly close.
    void reset();
    // Waits until the other side closes (or the peer is shut down).
    void waitUntilClosed();

private:
    int socket_;
};

class LoopbackPeer {
public:
    // session(socket, index of the connection, from 0); the connection is
    // closed when it returns. When the peer goes, connections still open
    // are shut down, so that a session waiting on one returns.
    using Session = std::function<void(PeerSocket&, int)>;
    explicit LoopbackPeer(Session session);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const noexcept { return port_; }
    std::string url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }
    int connections() const noexcept { return accepted_.load(); }
    // Stops listening and shuts every connection down, as a server that
    // goes away; once the sessions have returned, the peer is gone.
    void stop();

private:
    void acceptLoop();

    Session session_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// An HTTP/1.1 reply with a JSON body.
std::string httpReply(int status, std::string_view body, std::string_view extraHeaders = {});

}  // namespace zxtest

#endif

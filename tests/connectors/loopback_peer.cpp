#include "tests/connectors/loopback_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zxtest {

bool PeerSocket::read(std::string& out, std::size_t count) {
    out.clear();
    while (out.size() < count) {
        char buffer[65536];
        std::size_t want = std::min(sizeof buffer, count - out.size());
        ssize_t got = ::recv(socket_, buffer, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Takes the head one byte at a time so that nothing past the blank line is consumed: the body, or
// a next request on the same connection, is still in the socket for the following read.
std::optional<std::string> PeerSocket::readHttpRequest() {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        char byte;
        ssize_t got = ::recv(socket_, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        request += byte;
    }
    std::size_t length = 0;
    std::size_t at = request.find("Content-Length: ");
    if (at == std::string::npos) at = request.find("content-length: ");
    // 16 is the length of "Content-Length: " with its space; stoul stops at the carriage return.
    if (at != std::string::npos) length = std::stoul(request.substr(at + 16));
    std::string body;
    if (length > 0 && !read(body, length)) return std::nullopt;
    return request + body;
}

bool PeerSocket::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a send to a closed connection returns an error, where SIGPIPE would by
        // default end the whole test process.
        ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void PeerSocket::reset() {
    // Lingering for zero seconds makes the later close() drop unsent data and send a RST.
    linger hard{1, 0};
    setsockopt(socket_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void PeerSocket::waitUntilClosed() {
    char buffer[4096];
    while (true) {
        ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
    }
}

LoopbackPeer::LoopbackPeer(Session session) : session_(std::move(session)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the loopback peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackPeer::~LoopbackPeer() { stop(); }

void LoopbackPeer::stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    // Once the accepting thread has ended, no socket or thread can be added behind the steps
    // below.
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard lock(mutex_);
        for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    // Joined without the mutex, because a session thread needs it to finish.
    for (std::thread& thread : threads_) thread.join();
}

void LoopbackPeer::acceptLoop() {
    while (!stopping_) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        int index = accepted_++;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(socket);
            return;
        }
        sockets_.push_back(socket);
        threads_.emplace_back([this, socket, index] {
            PeerSocket peer(socket);
            session_(peer, index);
            // Erasing and closing under one lock keeps stop() from shutting down a descriptor
            // number that the system has since given to something else.
            std::lock_guard lock(mutex_);
            std::erase(sockets_, socket);
            ::close(socket);
        });
    }
}

// Each extra header must bring its own "\r\n", since the blank line that ends the head follows
// directly.
std::string httpReply(int status, std::string_view body, std::string_view extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

}  // namespace zxtest

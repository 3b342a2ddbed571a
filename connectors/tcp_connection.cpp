/*
 * Runs blocking-style calls over a non-blocking socket. connect(), send() and receive() try the
 * system call first and turn to wait() only when it would block; wait() polls the socket together
 * with the stop signal's descriptor until the socket is ready, the signal is raised or the
 * deadline passes. An open socket is a descriptor of 0 or more in socket_, and -1 means closed.
 */
#include "connectors/tcp_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zxconnectors {

namespace {

constexpr const char* unreachableMessage = "The server cannot be reached";
constexpr const char* timedOutMessage = "The server did not answer within the time-out";

std::string errorText(int error) { return std::strerror(error); }

struct AddressesDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

int pollMilliseconds(Deadline deadline) {
    auto left = remaining(deadline).count();
    // Capped at 1 << 30 ms, about 12 days, to fit poll's int; wait() polls again while time is
    // left.
    return static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

}  // namespace

Outcome lostConnection(std::string detail) {
    Outcome outcome = Outcome::failure(connectorUnreachable, "The connection to the server broke", std::move(detail));
    // Sets this apart from a failed connect, which carries the same status without the mark.
    outcome.connectionLost = true;
    return outcome;
}

Outcome TcpConnection::connect(const std::string& host, int port, Deadline deadline) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        return Outcome::failure(connectorUnreachable, unreachableMessage,
                                "the host " + host + " is not known: " + gai_strerror(resolved));
    }
    std::unique_ptr<addrinfo, AddressesDeleter> addresses(found);
    std::string where = host + " port " + service;
    std::string lastError = "no address";
    // One deadline covers all the addresses, so a time-out or a raised signal ends the loop, while
    // another failure moves on to the next address and leaves its text in lastError.
    for (addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
        socket_ = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (socket_ < 0) {
            lastError = errorText(errno);
            continue;
        }
        if (::connect(socket_, address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errorText(errno);
                close();
                continue;
            }
            Outcome waited = wait(POLLOUT, deadline, "connecting");
            if (!waited.ok()) {
                close();
                if (waited.stopped) return waited;
                if (waited.status == connectorTimedOut) return Outcome::failure(connectorTimedOut, timedOutMessage, "connecting to " + where);
                lastError = waited.detail;
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            // A socket also becomes ready when its connect fails, so wait() succeeding proves
            // nothing yet. A refused connection shows up here as ECONNREFUSED, and the next
            // address is tried.
            getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                lastError = errorText(error);
                close();
                continue;
            }
        }
        int on = 1;
        // Turns off Nagle's algorithm, so that a small write is not held back until earlier bytes
        // are acknowledged.
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return Outcome::success();
    }
    return Outcome::failure(connectorUnreachable, unreachableMessage, "connecting to " + where + ": " + lastError);
}

bool TcpConnection::idleAndAlive() const noexcept {
    if (socket_ < 0) return false;
    pollfd entry{socket_, POLLIN, 0};
    // A time-out of 0 makes this a glance at the socket that never blocks.
    int ready = ::poll(&entry, 1, 0);
    if (ready < 0) return false;
    return ready == 0;  // readable means closed, failed, or bytes no request asked for
}

Outcome TcpConnection::wait(short events, Deadline deadline, const char* doing) {
    while (true) {
        if (stopRaised(stop_)) return stoppedOutcome();
        pollfd entries[2] = {{socket_, events, 0}, {stop_ != nullptr ? stop_->descriptor() : -1, POLLIN, 0}};
        int ready = ::poll(entries, stop_ != nullptr ? 2 : 1, pollMilliseconds(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return lostConnection(std::string(doing) + ": " + errorText(errno));
        }
        // Looked at before the result of poll, so a raised signal wins over a ready socket and
        // over a time-out.
        if (stopRaised(stop_)) return stoppedOutcome();
        if (ready == 0) {
            // poll can come back empty before the deadline when its time was capped.
            if (remaining(deadline).count() > 0) continue;
            return Outcome::failure(connectorTimedOut, timedOutMessage, std::string("no answer while ") + doing);
        }
        return Outcome::success();  // ready, or an error the next call reports
    }
}

Outcome TcpConnection::send(std::string_view bytes, Deadline deadline) {
    if (socket_ < 0) return lostConnection("the connection is closed");
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process. The kernel may take fewer bytes than
        // offered: if it takes 4 of 10, the loop goes on with the other 6.
        ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Outcome waited = wait(POLLOUT, deadline, "sending");
            if (!waited.ok()) return waited;
            continue;
        }
        // A result of 0 sets no errno, so EPIPE stands in for it.
        return lostConnection("sending: " + errorText(sent < 0 ? errno : EPIPE));
    }
    return Outcome::success();
}

Outcome TcpConnection::receive(char* buffer, std::size_t count, Deadline deadline) {
    if (socket_ < 0) return lostConnection("the connection is closed");
    while (count > 0) {
        ssize_t received = ::recv(socket_, buffer, count, 0);
        if (received > 0) {
            buffer += received;
            count -= static_cast<std::size_t>(received);
            continue;
        }
        // The loop never asks for 0 bytes, so 0 here can only be the peer's end of stream, even
        // when part of the buffer is already filled.
        if (received == 0) return lostConnection("the server closed the connection");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Outcome waited = wait(POLLIN, deadline, "waiting for the reply");
            if (!waited.ok()) return waited;
            continue;
        }
        return lostConnection("receiving: " + errorText(errno));
    }
    return Outcome::success();
}

void TcpConnection::close() noexcept {
    if (socket_ >= 0) ::close(socket_);
    // Makes a second close harmless; connect() and the destructor both call it whatever the state.
    socket_ = -1;
}

}  // namespace zxconnectors

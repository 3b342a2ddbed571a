/*
 * Turns non-blocking socket calls into TransportStatus values and waits with poll() between them.
 * A caller tries receive() or send(), passes a want status to waitForTransport(), then tries the
 * same operation again. The deadline is an absolute time, so repeated waits against the same one
 * do not extend it.
 */
#include "server/connection_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zxserver {

namespace {

using SocketNameGetter = int (*)(int, sockaddr*, socklen_t*);

// The fallback values are set first, so a failed getter leaves "?" and -1 behind.
void socketName(int socket, SocketNameGetter getter, std::string& address, int& port) {
    address = "?";
    port = -1;
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    if (getter(socket, reinterpret_cast<sockaddr*>(&name), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "?";
    if (name.ss_family == AF_INET) {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&name);
        ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
        port = ntohs(ipv4->sin_port);
    } else if (name.ss_family == AF_INET6) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&name);
        // The IPv4 address is the last four of the sixteen bytes, from offset 12. Written as IPv4,
        // a peer gets the same text, and so the same per-peer count, through either socket family.
        if (IN6_IS_ADDR_V4MAPPED(&ipv6->sin6_addr)) {
            ::inet_ntop(AF_INET, &ipv6->sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text);
        }
        port = ntohs(ipv6->sin6_port);
    }
    address = text;
}

// An interrupted call moved nothing, so it too is answered by waiting and trying again.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

SocketTransport::SocketTransport(int socket) : socket_(socket) {
    int flags = ::fcntl(socket_, F_GETFL, 0);
    if (flags >= 0) ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
}

TransportStatus SocketTransport::receive(char* data, std::size_t size, std::size_t& moved) {
    ssize_t received = ::recv(socket_, data, size, 0);
    if (received > 0) {
        moved = static_cast<std::size_t>(received);
        return TransportStatus::done;
    }
    if (received == 0) return TransportStatus::ended;
    if (wouldBlock(errno)) return TransportStatus::wantRead;
    // A reset counts as the peer's end, not as a failure.
    return errno == ECONNRESET ? TransportStatus::ended : TransportStatus::failed;
}

TransportStatus SocketTransport::send(const char* data, std::size_t size, std::size_t& moved) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by default
    // ends the process. The kernel may take less than size, so the caller goes on from moved.
    ssize_t sent = ::send(socket_, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
        moved = static_cast<std::size_t>(sent);
        return TransportStatus::done;
    }
    if (wouldBlock(errno)) return TransportStatus::wantWrite;
    return TransportStatus::failed;
}

void SocketTransport::finishSending() { ::shutdown(socket_, SHUT_WR); }

void SocketTransport::peer(std::string& address, int& port) const { socketPeer(socket_, address, port); }

void SocketTransport::local(std::string& address, int& port) const { socketLocal(socket_, address, port); }

bool waitForTransport(const ConnectionTransport& transport, TransportStatus want, TransportClock::time_point deadline) {
    int descriptor = transport.descriptor();
    if (descriptor < 0) return true;
    if (want == TransportStatus::wantRead && transport.holdsReceivedBytes()) return true;
    pollfd watched{descriptor, static_cast<short>(want == TransportStatus::wantWrite ? POLLOUT : POLLIN), 0};
    while (true) {
        // Worked out anew on each turn, so that interruptions by signals do not lengthen the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TransportClock::now()).count();
        if (left <= 0) return false;
        // Rounded up, so that a wait never ends just before its deadline.
        int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left + 1, INT_MAX)));
        // Hang-up and error events also count as ready; only a descriptor that is not open fails
        // here.
        if (ready > 0) return (watched.revents & POLLNVAL) == 0;
        if (ready < 0 && errno != EINTR) return false;
    }
}

void socketPeer(int socket, std::string& address, int& port) { socketName(socket, ::getpeername, address, port); }

void socketLocal(int socket, std::string& address, int& port) { socketName(socket, ::getsockname, address, port); }

}  // namespace zxserver

/*
 * Opens listening TCP sockets, tells loopback addresses from others, names the peer of a
 * connection and ends the connections on a given local port. The address tests work on text alone;
 * the rest asks the kernel for each answer, so no state is kept here between calls. Ending
 * connections goes through the process's own descriptor table: the open numbers are listed first,
 * then each is duplicated, examined and, if its port matches, shut down.
 */
#include "server/sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace zxserver {

namespace {

bool loopbackIpv4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// The local port of a connected (not listening) TCP socket, or -1.
int connectedLocalPort(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) return -1;
    int listening = 0;
    socklen_t size = sizeof listening;
    // A listener has the same local port as the connections it accepted, so without this test
    // shutDownConnectionsOnPort would shut the listener down too.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening != 0) return -1;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    // Sockets of other families, Unix-domain ones for instance, have no port to compare.
    return -1;
}

// The result is a snapshot: it includes the descriptor opendir itself used, closed again before
// the return, and other threads may close more, so a caller must expect numbers that are no longer
// open.
std::vector<int> openDescriptors() {
    std::vector<int> descriptors;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return descriptors;
    while (dirent* entry = ::readdir(directory)) {
        std::string_view name = entry->d_name;
        int descriptor = -1;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
        // The whole name has to be a number, which leaves out the "." and ".." entries.
        if (error == std::errc() && end == name.data() + name.size()) descriptors.push_back(descriptor);
    }
    ::closedir(directory);
    return descriptors;
}

}  // namespace

// inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
// Nothing is resolved here: a host name fails both parses and gives false.
bool isLoopbackAddress(std::string_view address) {
    std::string text(address);
    in_addr ipv4{};
    if (::inet_pton(AF_INET, text.c_str(), &ipv4) == 1) return loopbackIpv4(ipv4);
    in6_addr ipv6{};
    if (::inet_pton(AF_INET6, text.c_str(), &ipv6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&ipv6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&ipv6)) return ipv6.s6_addr[12] == 127;
    return false;
}

bool isLoopbackListenAddress(std::string_view address) {
    return address == "localhost" || isLoopbackAddress(address);
}

// Tries the addresses getaddrinfo returns in their order and keeps the first that can be both
// bound and listened on. boundPort is written only on success, reason only on failure.
int listenTcp(const std::string& address, int port, int& boundPort, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int status = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        reason = "cannot listen on " + address + ": " + ::gai_strerror(status);
        return -1;
    }
    int listener = -1;
    std::string lastError = "no address";
    for (addrinfo* candidate = found; candidate != nullptr && listener < 0; candidate = candidate->ai_next) {
        int descriptor = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (descriptor < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        // Lets a restarted server bind its port while old connections on it are still in
        // TIME_WAIT.
        int yes = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(descriptor, candidate->ai_addr, candidate->ai_addrlen) != 0 || ::listen(descriptor, 64) != 0) {
            // Copied before close, which may change errno; only the last candidate's error reaches
            // the reason.
            lastError = std::strerror(errno);
            ::close(descriptor);
            continue;
        }
        listener = descriptor;
    }
    ::freeaddrinfo(found);
    if (listener < 0) {
        reason = "cannot listen on " + address + " port " + service + ": " + lastError;
        return -1;
    }
    // With port 0 the kernel chooses the port during bind, so the number has to be asked back from
    // the socket.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    boundPort = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return listener;
}

// Gives "?" when the socket has no peer and "?:0" for a family other than IPv4 and IPv6. IPv6
// addresses get no brackets: ::1 with port 8080 reads "::1:8080".
std::string peerName(int socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (peer.ss_family == AF_INET) {
        auto* address = reinterpret_cast<sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        port = ntohs(address->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&peer);
        ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
        port = ntohs(address->sin6_port);
    }
    return std::string(text) + ":" + std::to_string(port);
}

void shutDownConnectionsOnPort(int port) {
    for (int descriptor : openDescriptors()) {
        int duplicate = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0) continue;
        // shutdown acts on the connection rather than on the descriptor, so the original
        // descriptor sees the end too, while the close below drops only the duplicate.
        if (connectedLocalPort(duplicate) == port) ::shutdown(duplicate, SHUT_RDWR);
        ::close(duplicate);
    }
}

}  // namespace zxserver

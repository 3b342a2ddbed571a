// One TCP connection with deadlines: non-blocking sockets and poll, so that
// connecting, sending and receiving each end by the deadline given, or as
// soon as the stop signal it watches is raised (a stopped outcome).
#ifndef ZXCONNECTORS_TCP_CONNECTION_H
#define ZXCONNECTORS_TCP_CONNECTION_H

#include <cstddef>
#include <string>
#include <string_view>

#include "connectors/outcome.h"
#include "connectors/stop_signal.h"

namespace zxconnectors {

class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection() { close(); }
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Tries every address of the host in turn: 21 when none accepts, 22 when
    // the deadline passes first.
    Outcome connect(const std::string& host, int port, Deadline deadline);
    bool isOpen() const noexcept { return socket_ >= 0; }
    // False when the peer has closed the connection or it has failed; a
    // connection that holds unread bytes is not one a request can go on.
    bool idleAndAlive() const noexcept;
    // Sends every byte, or fails: 22 past the deadline, 21 (connection lost)
    // when the connection breaks.
    Outcome send(std::string_view bytes, Deadline deadline);
    // Receives exactly count bytes, or fails like send.
    Outcome receive(char* buffer, std::size_t count, Deadline deadline);
    void close() noexcept;
    // The signal that ends a wait; null for none.
    void watch(const StopSignal* stop) noexcept { stop_ = stop; }

private:
    Outcome wait(short events, Deadline deadline, const char* doing);

    int socket_ = -1;
    const StopSignal* stop_ = nullptr;
};

// The outcome of a connection that broke while a request was under way.
Outcome lostConnection(std::string detail);

}  // namespace zxconnectors

#endif

// The byte pipe under an HTTP connection: a plain TCP socket, a TLS session
// over one (server/tls_transport.h), or bytes in memory (the fuzz target).
// Every operation returns at once; a caller that is told to wait polls the
// descriptor until its own deadline, so that no peer can hold a thread for
// longer than the deadlines allow.
#ifndef ZXSERVER_CONNECTION_TRANSPORT_H
#define ZXSERVER_CONNECTION_TRANSPORT_H

#include <chrono>
#include <cstddef>
#include <string>

namespace zxserver {

using TransportClock = std::chrono::steady_clock;

enum class TransportStatus {
    done,       // bytes were moved
    wantRead,   // nothing yet: wait until the descriptor is readable
    wantWrite,  // nothing yet: wait until the descriptor is writable
    ended,      // the peer closed its side
    failed,
};

class ConnectionTransport {
public:
    virtual ~ConnectionTransport() = default;

    // Moves up to size bytes; moved receives the count when the status is done.
    virtual TransportStatus receive(char* data, std::size_t size, std::size_t& moved) = 0;
    virtual TransportStatus send(const char* data, std::size_t size, std::size_t& moved) = 0;
    // Whether bytes already taken from the descriptor wait to be received
    // (TLS records decrypted ahead), so that polling would wait wrongly.
    virtual bool holdsReceivedBytes() const { return false; }
    // Ends the sending side: what was sent still arrives, then the peer
    // sees the end. Best effort; never waits.
    virtual void finishSending() = 0;
    // The descriptor to poll, or -1 when the transport never asks to wait.
    virtual int descriptor() const = 0;
    virtual void peer(std::string& address, int& port) const = 0;
    virtual void local(std::string& address, int& port) const = 0;
};

// A connected TCP socket, made non-blocking; the socket stays open (its
// owner closes it).
class SocketTransport final : public ConnectionTransport {
public:
    explicit SocketTransport(int socket);

    TransportStatus receive(char* data, std::size_t size, std::size_t& moved) override;
    TransportStatus send(const char* data, std::size_t size, std::size_t& moved) override;
    void finishSending() override;
    int descriptor() const override { return socket_; }
    void peer(std::string& address, int& port) const override;
    void local(std::string& address, int& port) const override;

private:
    int socket_;
};

// Waits until the transport can go on with an operation that answered
// want (wantRead or wantWrite), or until deadline; false when the deadline
// came first or the descriptor failed. A peer's end or a shut-down socket
// counts as ready: the next operation then reports it.
bool waitForTransport(const ConnectionTransport& transport, TransportStatus want, TransportClock::time_point deadline);

// The numeric address and port of a socket's peer or of its own end
// ("?" and -1 when it has none); an IPv4 address mapped into IPv6 is given
// as IPv4.
void socketPeer(int socket, std::string& address, int& port);
void socketLocal(int socket, std::string& address, int& port);

}  // namespace zxserver

#endif

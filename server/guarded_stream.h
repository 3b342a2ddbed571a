// One HTTP connection as httplib reads and writes it, with the limits that
// keep a slow or endless peer from holding a worker: the request line and
// headers are read here, before httplib parses them, within a byte cap and
// a deadline from the request's first byte; the body then has a deadline of
// its own, and every wait for the peer one more (the read time-out).
#ifndef ZXSERVER_GUARDED_STREAM_H
#define ZXSERVER_GUARDED_STREAM_H

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "server/connection_transport.h"

namespace zxserver {

struct StreamLimits {
    std::size_t headerBytes = 64u << 10;                // request line and headers, the blank line included
    std::chrono::seconds idle{5};                       // for the next request of a kept-alive connection
    std::chrono::seconds header{10};                    // from a request's first byte to the end of its headers
    std::chrono::seconds body{120};                     // from the end of the headers to the end of the body
    std::chrono::seconds wait{30};                      // for each next piece of a request, or of a reply to go
};

enum class HeadOutcome {
    complete,   // the headers are in: httplib may parse them
    ended,      // the peer closed (or failed) before the headers were whole
    tooLarge,   // no end of the headers within the byte cap
    malformed,  // the request line holds what no HTTP request line does (a TLS handshake, say)
    timedOut,   // no end of the headers by the deadline
};

class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(ConnectionTransport& transport, const StreamLimits& limits);

    // Waits for the next request's first byte, for the idle time at most;
    // false at the peer's end, a failure or the idle time-out.
    bool awaitRequest();
    // Reads through the blank line that ends the headers (bytes after it
    // are kept for the body and the next request), and starts the body's
    // deadline.
    HeadOutcome readHead();
    // Writes the bytes whole, or fails.
    bool writeAll(const std::string& bytes);
    // After a reply that closes the connection: ends the sending side, then
    // reads and drops what the peer still sends, up to most bytes or until
    // the wait runs out, so that the close does not reset the connection
    // (which could lose the reply at the peer) while a body is on its way.
    void lingerBeforeClose(std::size_t most, std::chrono::milliseconds wait);

    // ---- httplib::Stream ----
    bool is_readable() const override;
    bool is_writable() const override { return true; }
    ssize_t read(char* data, std::size_t size) override;
    ssize_t write(const char* data, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return transport_.descriptor(); }

private:
    enum class Received { bytes, ended, timedOut };
    Received receiveBefore(TransportClock::time_point deadline, char* data, std::size_t size, std::size_t& moved);
    std::size_t buffered() const noexcept { return buffer_.size() - offset_; }
    void dropConsumed();
    bool requestLineMalformed() const;

    ConnectionTransport& transport_;
    StreamLimits limits_;
    std::string buffer_;  // read from the peer, not yet handed to httplib
    std::size_t offset_ = 0;
    TransportClock::time_point bodyDeadline_;
};

}  // namespace zxserver

#endif

// TLS for the HTTPS listener, over a socket of our own so that the same
// deadlines hold as for plain HTTP: the server's context (certificate and
// key), and one session per connection, handshaken within a deadline.
#ifndef ZXSERVER_TLS_TRANSPORT_H
#define ZXSERVER_TLS_TRANSPORT_H

#include <memory>
#include <string>

#include "server/connection_transport.h"

struct ssl_ctx_st;
struct ssl_st;

namespace zxserver {

class TlsContext {
public:
    // The context for the certificate (PEM, the chain after it) and its
    // private key; null with a reason when they cannot be used.
    static std::unique_ptr<TlsContext> load(const std::string& certificateFile, const std::string& keyFile,
                                            std::string& reason);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* native() const noexcept { return context_; }

private:
    explicit TlsContext(ssl_ctx_st* context) : context_(context) {}
    ssl_ctx_st* context_;
};

// A TLS session over a connected socket (made non-blocking; its owner
// closes it).
class TlsTransport final : public ConnectionTransport {
public:
    TlsTransport(const TlsContext& context, int socket);
    ~TlsTransport() override;
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    // The server's side of the handshake; false when it fails or does not
    // end by deadline.
    bool handshake(TransportClock::time_point deadline);

    TransportStatus receive(char* data, std::size_t size, std::size_t& moved) override;
    TransportStatus send(const char* data, std::size_t size, std::size_t& moved) override;
    bool holdsReceivedBytes() const override;
    void finishSending() override;
    int descriptor() const override { return socket_; }
    void peer(std::string& address, int& port) const override;
    void local(std::string& address, int& port) const override;

private:
    TransportStatus outcome(int result);

    SocketTransport socket_transport_;
    int socket_;
    ssl_st* session_ = nullptr;
    bool established_ = false;
};

}  // namespace zxserver

#endif

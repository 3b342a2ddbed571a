// The wireline form of the protocol: frames over one TCP connection
// (protocol/wireline.h), kept from the information connection to the run
// connection and across blocks.
//
// - open connects (a port above 0 replaces the URL's own; without either,
//   port 21037). The URL's scheme, if any, is not looked at. A connection
//   already open to the same host and port is kept while the server has
//   not closed it.
// - The hello, and with credentials the SCRAM-SHA-256 exchange, come before
//   the first request, with the credentials set by then: the module sets
//   them after opening. A wrong password is therefore status 401 at the
//   first request. A client with credentials also makes the server prove
//   that it knows the password's verifier: a server that welcomes it
//   without a challenge, whose challenge does not extend the client's nonce,
//   or whose final signature does not verify is refused with status 401
//   too, in words of the connector's own. When the credentials change, the
//   next request comes on a new connection and session.
// - Without credentials the first request of a session, when small, goes in
//   the same send as the hello rather than after the welcome: a round trip
//   less before the version.
// - Requests go one at a time on the connection; an error reply is its
//   status with its message and detail. A broken connection is 21 (and a
//   block may be sent once more on a new connection); past the deadline,
//   22. After either, after any malformed frame, and after a request given
//   up on the stop signal, the connection is closed.
// - A block whose frame would be beyond the largest frame is refused here
//   as 413, so that it is split like one the server refused.
// - A reply frame is held only as its bytes arrive (protocol/frame_assembler.h),
//   and one whose header announces more than the reply limit
//   (client_limits.h) is refused from its header; its rows, values and
//   fields are held within the decoder's limits.
// - The SCRAM exchange's texts derived from the password are wiped once
//   sent; the password's one copy beside the credentials is the SCRAM
//   client's, wiped when the handshake ends.
#ifndef ZXCONNECTORS_WIRELINE_TRANSPORT_H
#define ZXCONNECTORS_WIRELINE_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/client_limits.h"
#include "connectors/credentials.h"
#include "connectors/tcp_connection.h"
#include "connectors/transport.h"
#include "protocol/wireline.h"

namespace zxconnectors {

inline constexpr int defaultWirelinePort = 21037;
// The largest request frame that goes in the same send as an anonymous hello
// (the server's default hello limit: what it reads before a session).
inline constexpr std::size_t largestRequestBehindHello = 4096;

class WirelineTransport final : public Transport {
public:
    explicit WirelineTransport(const Credentials& credentials, ClientLimits limits = {})
        : credentials_(credentials), limits_(limits), decodeLimits_(limits.decode) {}
    ~WirelineTransport() override;
    WirelineTransport(const WirelineTransport&) = delete;
    WirelineTransport& operator=(const WirelineTransport&) = delete;

    Outcome open(std::string_view url, int64_t port, Deadline deadline) override;
    Outcome readVersion(zxprotocol::ServerVersion& version, Deadline deadline) override;
    Outcome describe(const std::string& service, zxprotocol::ServiceDescription& description,
                     Deadline deadline) override;
    Outcome run(const std::string& service, const std::string& blockId, const zxprotocol::RunRequest& request,
                RowRange rows, zxprotocol::RunReply& reply, Deadline deadline) override;
    Outcome useIntegratedAuth() override;
    int lostConnectionResends() const noexcept override { return 1; }
    void watch(const StopSignal* stop) noexcept override {
        Transport::watch(stop);
        connection_.watch(stop);
    }

private:
    Outcome exchange(zxprotocol::FrameType type, std::string_view payload, zxprotocol::FrameType expected,
                     zxprotocol::Frame& reply, Deadline deadline);
    // A session on the connection; request (a whole frame) may go with the
    // hello, and requestSent then says it went.
    Outcome ensureSession(Deadline deadline, std::string_view request, bool& requestSent);
    Outcome handshake(Deadline deadline, std::string_view request, bool& requestSent);
    Outcome authenticate(Deadline deadline);
    // secret: the frame is wiped once sent, as the payload is derived from the password.
    Outcome sendFrame(zxprotocol::FrameType type, std::string_view payload, Deadline deadline, bool secret = false);
    Outcome sendBytes(std::string_view bytes, Deadline deadline);
    Outcome receiveFrame(zxprotocol::Frame& frame, Deadline deadline);
    Outcome unexpected(const zxprotocol::Frame& frame, const char* wanted);
    Outcome errorOf(const zxprotocol::Frame& frame);
    Outcome malformed(std::string detail);
    Outcome unproven(std::string detail);
    // A reply that did not decode: beyond a limit (the reason names it), or malformed.
    Outcome refusedReply(const zxprotocol::DecodeResult& decoded, const std::string& what);
    void drop() noexcept;

    const Credentials& credentials_;
    ClientLimits limits_;
    zxprotocol::DecodeLimits decodeLimits_;  // what a reply may hold
    TcpConnection connection_;
    std::string host_;
    int port_ = 0;
    bool sessionReady_ = false;
    uint64_t sessionGeneration_ = 0;
};

}  // namespace zxconnectors

#endif

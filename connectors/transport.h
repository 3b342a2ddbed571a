// How a connector reaches the server: the four exchanges of the protocol
// over one kept connection. Two forms: HTTP(S) with JSON bodies
// (http_transport.h) and wireline frames over TCP (wireline_transport.h).
// Every exchange ends by its deadline, and says what went wrong in an
// Outcome; none throws for a failure of the server or the network.
#ifndef ZXCONNECTORS_TRANSPORT_H
#define ZXCONNECTORS_TRANSPORT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/outcome.h"
#include "protocol/messages.h"

namespace zxconnectors {

class Transport {
public:
    virtual ~Transport() = default;

    // Settles the server's address (a port above 0 replaces the URL's own)
    // and makes sure the server can be reached, keeping a connection that
    // already goes there.
    virtual Outcome open(std::string_view url, int64_t port, Deadline deadline) = 0;
    virtual Outcome readVersion(zxprotocol::ServerVersion& version, Deadline deadline) = 0;
    virtual Outcome describe(const std::string& service, zxprotocol::ServiceDescription& description,
                             Deadline deadline) = 0;
    // One run request; every resend of a block carries the same block id.
    virtual Outcome run(const std::string& service, const std::string& blockId, const zxprotocol::RunRequest& request,
                        zxprotocol::RunReply& reply, Deadline deadline) = 0;
    // Switches to integrated authentication, or says why it is not available.
    virtual Outcome useIntegratedAuth() = 0;
    // How often a block is sent again after the connection broke under it.
    virtual int lostConnectionResends() const noexcept = 0;
};

}  // namespace zxconnectors

#endif

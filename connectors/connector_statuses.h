// What the connector operations return, besides 0 for success and the HTTP
// status of a server's refusal (400 to 599). docs/protocol.md lists them.
#ifndef ZXCONNECTORS_CONNECTOR_STATUSES_H
#define ZXCONNECTORS_CONNECTOR_STATUSES_H

#include <cstdint>

namespace zxconnectors {

enum ConnectorStatusCode : int32_t {
    statusOk = 0,
    statusBadReply = 1,           // a reply that cannot be understood
    statusRowTooLarge = 2,        // one row is beyond the server's limit on its own
    statusUnconvertible = 3,      // a text that cannot be converted between the host's encoding and UTF-8
    statusUnreachable = 21,       // the server cannot be reached
    statusTimedOut = 22,          // the server did not answer within the time-out
    statusTlsFailed = 23,         // the certificate or host name is not trusted, or the handshake failed
    statusNoIntegratedAuth = 24,  // integrated authentication is not available
    statusOutOfOrder = 25,        // no connection, no service described, or an index out of range
    statusRefused = 401,          // the credentials were refused
    statusTooLarge = 413          // the server's refusal of a block beyond its limits
};

// Refusals that a block is sent again after.
constexpr bool isTransientStatus(int32_t status) noexcept {
    return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

}  // namespace zxconnectors

#endif

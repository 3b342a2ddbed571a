// How a connector reaches the server: the four exchanges of the protocol
// over one kept connection. Two forms: HTTP(S) with JSON bodies
// (http_transport.h) and wireline frames over TCP (wireline_transport.h).
// Every exchange ends by its deadline, and says what went wrong in an
// Outcome; none throws for a failure of the server or the network. A
// transport given a stop signal also ends an exchange under way once the
// signal is raised, with a stopped outcome (stop_signal.h).
#ifndef ZXCONNECTORS_TRANSPORT_H
#define ZXCONNECTORS_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/outcome.h"
#include "protocol/messages.h"

namespace zxconnectors {

class StopSignal;

// Rows [first, first + count) of a block.
struct RowRange {
    std::size_t first = 0;
    std::size_t count = 0;

    std::size_t end() const noexcept { return first + count; }
    bool operator==(const RowRange&) const = default;
};

// The whole of the request's rows.
inline RowRange allRows(const zxprotocol::RunRequest& request) noexcept { return RowRange{0, request.rows.rows()}; }

class Transport {
public:
    virtual ~Transport() = default;

    // Settles the server's address (a port above 0 replaces the URL's own)
    // and makes sure the server can be reached, keeping a connection that
    // already goes there.
    virtual Outcome open(std::string_view url, int64_t port, Deadline deadline) = 0;
    // The same for a further connection to a server that another transport
    // of the same connector has just reached: a transport whose exchanges
    // each open their connection as needed may settle the address alone and
    // spare the round trip of the check.
    virtual Outcome openBeside(std::string_view url, int64_t port, Deadline deadline) {
        return open(url, port, deadline);
    }
    // The same before the connector's time-out is set (the module opens the
    // information connection first), deadline standing in for it: a
    // transport whose check waits for the server's answer may leave an
    // answer that is slow to come to the exchange that follows, which has
    // the time-out set by then. Reaching the server stays the open's.
    virtual Outcome openBeforeTimeOut(std::string_view url, int64_t port, Deadline deadline) {
        return open(url, port, deadline);
    }
    virtual Outcome readVersion(zxprotocol::ServerVersion& version, Deadline deadline) = 0;
    virtual Outcome describe(const std::string& service, zxprotocol::ServiceDescription& description,
                             Deadline deadline) = 0;
    // One run request of the rows given of the block (the inputs and macros
    // go as they are); every resend of a block carries the same block id.
    virtual Outcome run(const std::string& service, const std::string& blockId, const zxprotocol::RunRequest& request,
                        RowRange rows, zxprotocol::RunReply& reply, Deadline deadline) = 0;
    // Switches to integrated authentication, or says why it is not available.
    virtual Outcome useIntegratedAuth() = 0;
    // How often a block is sent again after the connection broke under it.
    virtual int lostConnectionResends() const noexcept = 0;
    // The signal that ends the exchanges under way; null for none. It must
    // outlive the transport.
    virtual void watch(const StopSignal* stop) noexcept { stop_ = stop; }

protected:
    const StopSignal* stopSignal() const noexcept { return stop_; }

private:
    const StopSignal* stop_ = nullptr;
};

}  // namespace zxconnectors

#endif

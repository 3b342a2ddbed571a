// What the server does with a request, whatever wire form carried it: the
// version, the description of a service, the run of a block with the
// server's limits, and the test hooks (injected failures, Block-Ids seen,
// requests counted). Safe to call from many connections at once.
#ifndef ZXSERVER_REQUEST_HANDLER_H
#define ZXSERVER_REQUEST_HANDLER_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_limits.h"
#include "protocol/messages.h"
#include "server/reference_server.h"
#include "server/service.h"
#include "server/service_catalog.h"

namespace zxserver {

class RequestHandler {
public:
    RequestHandler(const ServiceCatalog& catalog, const ServerLimits& limits, const zxprotocol::ServerVersion& version);

    const zxprotocol::ServerVersion& version() const noexcept { return version_; }
    const ServerLimits& limits() const noexcept { return limits_; }
    // The limits a request is decoded within: the server's rows, values,
    // fields, nesting and text length.
    const zxprotocol::DecodeLimits& decodeLimits() const noexcept { return decodeLimits_; }

    const ServiceCatalog& catalog() const noexcept { return catalog_; }
    // False with a 404 refusal for a service the catalog does not have; its
    // detail names the catalog's close names ("did you mean ...?").
    bool describe(std::string_view service, zxprotocol::ServiceDescription& description, Refusal& refusal) const;
    // Records the block id, then answers an injected failure, or refuses a
    // block beyond the limits (413) or for an unknown service (404), or runs it.
    bool run(std::string_view service, std::string_view blockId, const zxprotocol::RunRequest& request,
             zxprotocol::RunReply& reply, Refusal& refusal);

    // The 413 refusal for a body of more than limits().bodyBytes.
    Refusal bodyTooLarge() const;

    // ---- Test hooks ----
    void failNextRuns(int count, int status, std::optional<int> retryAfterSeconds);
    std::vector<std::string> blockIds() const;
    void countRequest();
    int64_t requestCount() const;

private:
    bool injectedFailure(Refusal& refusal);
    bool withinLimits(const zxprotocol::RunRequest& request, Refusal& refusal) const;
    Refusal unknownService(std::string_view service) const;

    const ServiceCatalog& catalog_;
    ServerLimits limits_;
    zxprotocol::DecodeLimits decodeLimits_;
    zxprotocol::ServerVersion version_;

    mutable std::mutex mutex_;
    std::vector<std::string> blockIds_;
    int failuresLeft_ = 0;
    int failureStatus_ = 0;
    std::optional<int> failureRetryAfter_;
    int64_t requests_ = 0;
};

// The short message of an error reply for a status ("Not found" for 404).
std::string statusMessage(int status);

// The refusal of a request that did not decode: 413 naming the limit it is
// beyond, or 400 saying why it is malformed (what names the request).
Refusal decodeRefusal(const zxprotocol::DecodeResult& result, const std::string& what);

}  // namespace zxserver

#endif

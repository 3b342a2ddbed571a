// A data service of the reference server: a description of its input and
// output fields, and a pure function from one block of input rows to the
// block's result rows.
#ifndef ZXSERVER_SERVICE_H
#define ZXSERVER_SERVICE_H

#include <optional>
#include <string>

#include "protocol/messages.h"

namespace zxserver {

// A request the server does not serve: the HTTP status (also carried by the
// wireline error reply) with the message and detail of the error body.
struct Refusal {
    int status = 0;
    zxprotocol::ErrorReply error;
    std::optional<int> retryAfterSeconds;  // sent as Retry-After when set
};

Refusal makeRefusal(int status, std::string message, std::string detail);

class Service {
public:
    virtual ~Service() = default;

    virtual const zxprotocol::ServiceDescription& description() const = 0;
    // The results of one block. The request's inputs are matched to the
    // service's input fields by name (extra inputs are ignored); false with
    // 422 when one is missing, with 400 for a macro value the service does
    // not know.
    virtual bool run(const zxprotocol::RunRequest& request, zxprotocol::RunReply& reply, Refusal& refusal) const = 0;
};

}  // namespace zxserver

#endif

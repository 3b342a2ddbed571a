// The transport of a connector that cannot work as it was set up (a limit
// in the environment that does not read): every exchange fails with the
// same outcome, which names the setting, so that the first operation the
// module tries tells the user what to fix.
#ifndef ZXCONNECTORS_REFUSING_TRANSPORT_H
#define ZXCONNECTORS_REFUSING_TRANSPORT_H

#include <string>
#include <utility>

#include "connectors/transport.h"

namespace zxconnectors {

class RefusingTransport final : public Transport {
public:
    explicit RefusingTransport(Outcome refusal) : refusal_(std::move(refusal)) {}

    Outcome open(std::string_view, int64_t, Deadline) override { return refusal_; }
    Outcome readVersion(zxprotocol::ServerVersion&, Deadline) override { return refusal_; }
    Outcome describe(const std::string&, zxprotocol::ServiceDescription&, Deadline) override { return refusal_; }
    Outcome run(const std::string&, const std::string&, const zxprotocol::RunRequest&, RowRange, zxprotocol::RunReply&,
                Deadline) override {
        return refusal_;
    }
    Outcome useIntegratedAuth() override { return refusal_; }
    int lostConnectionResends() const noexcept override { return 0; }

private:
    Outcome refusal_;
};

}  // namespace zxconnectors

#endif

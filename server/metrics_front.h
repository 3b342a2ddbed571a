// The operator's listener (--metrics-port): GET /metrics, /healthz and
// /readyz over plain HTTP without credentials, on a loopback address only,
// for a scraper or a probe on the server's own machine. Credentials are not
// asked for here because nothing but the counts and the state is served,
// and the address is loopback so that no other machine reaches it; a
// scraper elsewhere reads GET /metrics of the HTTP or HTTPS front, with the
// credentials of a user when the server has users.
#ifndef ZXSERVER_METRICS_FRONT_H
#define ZXSERVER_METRICS_FRONT_H

#include <memory>
#include <string>

#include "server/health_endpoints.h"
#include "server/reference_server.h"
#include "server/server_metrics.h"

namespace zxserver {

class MetricsFront {
public:
    MetricsFront(const ServerOptions& options, const ServerMetrics& metrics, const Readiness& readiness);
    ~MetricsFront();  // stops
    MetricsFront(const MetricsFront&) = delete;
    MetricsFront& operator=(const MetricsFront&) = delete;

    // Binds options.metricsListenAddress:port (0: a free port); false with
    // a reason when the address is not a loopback one or cannot be bound.
    bool start(int port, std::string& reason);
    int port() const noexcept;
    // Stops accepting, lets the scrapes under way finish, closes every connection.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zxserver

#endif

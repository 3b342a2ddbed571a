// The endpoints an operator's probes and scrapers use, on every HTTP
// listener: GET /healthz (the process serves: 200 "ok"), GET /readyz (200
// "ready" once every listener is bound and the users file is loaded; 503
// "not ready" while the server starts or stops), both without credentials
// and without any detail; and the reply of GET /metrics (whose credentials,
// if any, the listener checks).
#ifndef ZXSERVER_HEALTH_ENDPOINTS_H
#define ZXSERVER_HEALTH_ENDPOINTS_H

#include <atomic>

#include "server/server_metrics.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace zxserver {

// Whether the server is ready to serve: set once it has started, cleared as it stops.
class Readiness {
public:
    void set(bool ready) noexcept { ready_.store(ready, std::memory_order_release); }
    bool ready() const noexcept { return ready_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> ready_{false};
};

// GET /healthz and GET /readyz on server; readiness outlives it.
void addHealthRoutes(httplib::Server& server, const Readiness& readiness);

// The reply to GET /metrics: the counts in the text exposition format.
void sendMetrics(httplib::Response& response, const ServerMetrics& metrics);

}  // namespace zxserver

#endif

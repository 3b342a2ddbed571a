/*
 * Answers liveness and readiness probes and metrics scrapes through one helper that sets the
 * status, body and headers alike for all three.
 */
#include "server/health_endpoints.h"

#include <httplib.h>

#include "server/metrics_exposition.h"

namespace zxserver {

namespace {

void sendText(httplib::Response& response, int status, std::string body, const char* contentType) {
    response.status = status;
    response.body = std::move(body);
    // httplib's headers may hold several values for one name, and set_header adds one, so an
    // earlier type is removed first.
    response.headers.erase("Content-Type");
    response.set_header("Content-Type", contentType);
    // A probe's answer is of the moment: no cache may keep it.
    response.set_header("Cache-Control", "no-store");
}

}  // namespace

void addHealthRoutes(httplib::Server& server, const Readiness& readiness) {
    server.Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
        sendText(response, 200, "ok\n", "text/plain; charset=utf-8");
    });
    server.Get("/readyz", [&readiness](const httplib::Request&, httplib::Response& response) {
        // Read once, so that status and body agree even if another thread changes the flag
        // meanwhile.
        bool ready = readiness.ready();
        sendText(response, ready ? 200 : 503, ready ? "ready\n" : "not ready\n", "text/plain; charset=utf-8");
    });
}

void sendMetrics(httplib::Response& response, const ServerMetrics& metrics) {
    sendText(response, 200, formatMetrics(metrics.snapshot()), metricsContentType);
}

}  // namespace zxserver

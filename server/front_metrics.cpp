/*
 * Wraps worker starts and finished wireline frames so that they update the shared ServerMetrics.
 */
#include "server/front_metrics.h"

#include <utility>

namespace zxserver {

// The wrapper keeps a reference to metrics, which must outlive every worker. The guard is made
// inside the worker's body, so it also ends when body throws.
WorkerStart countingConnections(WorkerStart start, ServerMetrics& metrics, Front front) {
    return [start = std::move(start), &metrics, front](std::function<void()> body) {
        return start([body = std::move(body), &metrics, front] {
            OpenConnection open(&metrics, front);
            body();
        });
    };
}

// The trailing space is part of the match: "run echo" gives "echo", "running" gives nothing. The
// result points into request's text.
std::optional<std::string_view> wirelineService(std::string_view request) {
    for (std::string_view kind : {"run ", "describe "}) {
        if (request.substr(0, kind.size()) == kind) return request.substr(kind.size());
    }
    return std::nullopt;
}

void countWirelineAnswer(ServerMetrics& metrics, const WirelineAnswer& answer, std::chrono::nanoseconds took) {
    metrics.requestFinished(Front::wireline);
    if (!answer.logged) return;
    std::optional<std::string_view> service = wirelineService(answer.request);
    std::size_t slot = service ? metrics.serviceSlot(*service) : metrics.noService();
    metrics.countRequest(Front::wireline, slot, answer.status, answer.rows);
    metrics.observeLatency(Front::wireline, took);
}

}  // namespace zxserver

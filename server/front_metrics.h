// How the fronts feed the server's counts (server/server_metrics.h) where
// what they hold needs turning into labels first.
#ifndef ZXSERVER_FRONT_METRICS_H
#define ZXSERVER_FRONT_METRICS_H

#include <chrono>
#include <optional>
#include <string_view>

#include "server/server_metrics.h"
#include "server/wireline_session.h"
#include "server/worker_start.h"

namespace zxserver {

// Starts workers with start, each counting its connection as open while it serves it.
WorkerStart countingConnections(WorkerStart start, ServerMetrics& metrics, Front front);

// The service a wireline request names, from its access log name ("run
// echo", "describe echo"); nothing for a request that names none.
std::optional<std::string_view> wirelineService(std::string_view request);

// One wireline frame answered, took after its arrival: it is no longer in
// flight, and a request the access log shows is counted with its service,
// status, rows and latency.
void countWirelineAnswer(ServerMetrics& metrics, const WirelineAnswer& answer, std::chrono::nanoseconds took);

}  // namespace zxserver

#endif

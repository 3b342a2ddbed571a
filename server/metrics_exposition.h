// The server's counts as the Prometheus text exposition format, version
// 0.0.4: for each metric a HELP and a TYPE line, then its samples.
//
//   zxsrvd_requests_total{front="http",service="echo",status="200"} 12
//   zxsrvd_request_duration_seconds_bucket{front="http",le="0.005"} 11
#ifndef ZXSERVER_METRICS_EXPOSITION_H
#define ZXSERVER_METRICS_EXPOSITION_H

#include <string>
#include <string_view>

#include "server/server_metrics.h"

namespace zxserver {

// The Content-Type of the text.
constexpr const char* metricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string formatMetrics(const MetricsSnapshot& snapshot);

// A label value with backslash, double quote and line feed escaped as the format wants.
std::string escapedLabelValue(std::string_view value);

}  // namespace zxserver

#endif

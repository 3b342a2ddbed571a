// The server's counters, for GET /metrics: requests and rows by front,
// service and status, request latency, requests in flight, failed logins,
// login back-offs and open connections.
//
// Counting is on the hot path of every request, so every count is a relaxed
// atomic add into one of a few shards, picked per thread, whose cells lie on
// cache lines of their own: threads serving at once seldom write the same
// line, and nothing takes a lock. A snapshot sums the shards.
//
// Every label has a bounded set of values: the catalog's service names (as
// the catalog spells them), "unknown" for a name it does not have and "none"
// for a request that names no service; the statuses the server answers, and
// "other" for any other number.
#ifndef ZXSERVER_SERVER_METRICS_H
#define ZXSERVER_SERVER_METRICS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zxserver {

enum class Front { http, https, wireline };
constexpr std::size_t frontCount = 3;
constexpr std::array<Front, frontCount> allFronts{Front::http, Front::https, Front::wireline};
// "http", "https", "wireline": the label value, and the access log's form.
std::string_view frontName(Front front);
std::optional<Front> frontNamed(std::string_view name);

// The statuses counted under their own number; any other is "other".
constexpr std::array<int, 16> countedStatuses{200, 400, 401, 404, 408, 411, 413, 415,
                                              422, 429, 431, 500, 502, 503, 504, 505};
constexpr std::size_t statusCount = countedStatuses.size() + 1;
// The place of a status among countedStatuses, or of "other" after them.
std::size_t statusSlot(int status);
// The label value of a slot: "200" ... or "other".
std::string statusLabel(std::size_t slot);

// The upper bounds of the latency histogram's buckets, in seconds (+Inf after them).
constexpr std::array<double, 16> latencyBounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                               0.25,   0.5,   1,      2.5,   5,     10,   30,    60};

// The sums of every shard at one moment (each count read on its own, so a
// snapshot taken while requests are served may be a request apart between
// two counts).
struct MetricsSnapshot {
    struct RequestCount {
        Front front;
        std::string service;
        std::string status;
        uint64_t requests = 0;
        uint64_t rows = 0;
    };
    struct Latency {
        std::array<uint64_t, latencyBounds.size() + 1> buckets{};  // per bucket, not cumulative; +Inf last
        double seconds = 0;
        uint64_t count() const;
    };
    std::vector<RequestCount> requests;  // only the combinations counted at least once
    std::array<Latency, frontCount> latency{};
    std::array<int64_t, frontCount> inFlight{};
    std::array<int64_t, frontCount> connectionsOpen{};
    std::array<uint64_t, frontCount> authenticationFailures{};
    std::array<uint64_t, frontCount> loginBackoffs{};
};

class ServerMetrics {
public:
    // serviceNames: the catalog's names, in its order.
    explicit ServerMetrics(std::vector<std::string> serviceNames);
    ServerMetrics(const ServerMetrics&) = delete;
    ServerMetrics& operator=(const ServerMetrics&) = delete;

    // The service slot of a name: its place in the catalog (compared without
    // regard to case), else unknownService().
    std::size_t serviceSlot(std::string_view name) const;
    std::size_t unknownService() const noexcept { return services_.size(); }
    std::size_t noService() const noexcept { return services_.size() + 1; }

    // A request answered with status; rows: the rows of a run request. A
    // service slot beyond noService() counts as noService().
    void countRequest(Front front, std::size_t service, int status, std::size_t rows = 0);
    // How long a request took, from its arrival to its reply sent.
    void observeLatency(Front front, std::chrono::nanoseconds took);
    void requestStarted(Front front) { add(inFlightCell(front), 1); }
    void requestFinished(Front front) { add(inFlightCell(front), uint64_t(-1)); }
    void connectionOpened(Front front) { add(connectionCell(front), 1); }
    void connectionClosed(Front front) { add(connectionCell(front), uint64_t(-1)); }
    // Credentials presented and refused (a wrong password or proof; an unknown user's too).
    void authenticationFailed(Front front) { add(authenticationCell(front), 1); }
    // A user or a peer started backing off after failed logins.
    void loginBackoffStarted(Front front) { add(backoffCell(front), 1); }

    MetricsSnapshot snapshot() const;

private:
    using Cell = std::atomic<uint64_t>;

    std::size_t requestCell(Front front, std::size_t service, std::size_t status) const;
    std::size_t rowCell(Front front, std::size_t service, std::size_t status) const;
    std::size_t latencyCell(Front front, std::size_t bucket) const;
    std::size_t latencySumCell(Front front) const;
    std::size_t inFlightCell(Front front) const;
    std::size_t connectionCell(Front front) const;
    std::size_t authenticationCell(Front front) const;
    std::size_t backoffCell(Front front) const;
    std::string serviceLabel(std::size_t slot) const;
    // Adds to a cell of the calling thread's shard (gauges add -1 as the
    // unsigned wrap-around; the sum read back as signed is the gauge).
    void add(std::size_t cell, uint64_t amount);
    uint64_t sum(std::size_t cell) const;

    const std::vector<std::string> services_;
    const std::size_t serviceLabels_;  // the services, unknown and none
    const std::size_t cellsPerShard_;
    const std::size_t shardStride_;     // cells from one shard's start to the next, a line apart at least
    std::unique_ptr<Cell[]> cells_;
};

// Counts a connection as open for as long as it lives (nothing with no metrics).
class OpenConnection {
public:
    OpenConnection(ServerMetrics* metrics, Front front) : metrics_(metrics), front_(front) {
        if (metrics_) metrics_->connectionOpened(front_);
    }
    ~OpenConnection() {
        if (metrics_) metrics_->connectionClosed(front_);
    }
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

private:
    ServerMetrics* const metrics_;
    const Front front_;
};

}  // namespace zxserver

#endif

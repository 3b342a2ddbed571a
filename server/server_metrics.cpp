#include "server/server_metrics.h"

#include <algorithm>

#include "server/service_support.h"

namespace zxserver {

namespace {

// Shards of counts: enough that the threads serving at once seldom share
// one, few enough that a snapshot sums them quickly.
constexpr std::size_t shardCount = 16;
constexpr std::size_t cellsPerLine = 64 / sizeof(uint64_t);
// Per front: the latency buckets, +Inf and the sum; the four counts of its own.
constexpr std::size_t latencyCells = latencyBounds.size() + 2;
constexpr std::size_t frontCells = 4;

// The shard of the calling thread: threads take the shards in turn as they
// first count, whichever metrics they count into.
std::size_t threadShard() {
    static std::atomic<std::size_t> nextShard{0};
    thread_local const std::size_t shard = nextShard.fetch_add(1, std::memory_order_relaxed) % shardCount;
    return shard;
}

std::size_t frontIndex(Front front) { return static_cast<std::size_t>(front); }

}  // namespace

std::string_view frontName(Front front) {
    switch (front) {
        case Front::http: return "http";
        case Front::https: return "https";
        case Front::wireline: return "wireline";
    }
    return "http";
}

std::optional<Front> frontNamed(std::string_view name) {
    for (Front front : allFronts) {
        if (frontName(front) == name) return front;
    }
    return std::nullopt;
}

std::size_t statusSlot(int status) {
    auto found = std::find(countedStatuses.begin(), countedStatuses.end(), status);
    return static_cast<std::size_t>(found - countedStatuses.begin());
}

std::string statusLabel(std::size_t slot) {
    return slot < countedStatuses.size() ? std::to_string(countedStatuses[slot]) : "other";
}

uint64_t MetricsSnapshot::Latency::count() const {
    uint64_t total = 0;
    for (uint64_t bucket : buckets) total += bucket;
    return total;
}

ServerMetrics::ServerMetrics(std::vector<std::string> serviceNames)
    : services_(std::move(serviceNames)),
      serviceLabels_(services_.size() + 2),
      cellsPerShard_(frontCount * (2 * serviceLabels_ * statusCount + latencyCells + frontCells)),
      // Rounded up to whole lines, and a line more: whatever the alignment
      // of the first cell, two shards never share a line.
      shardStride_((cellsPerShard_ + cellsPerLine - 1) / cellsPerLine * cellsPerLine + cellsPerLine),
      cells_(std::make_unique<Cell[]>(shardStride_ * shardCount)) {}

std::size_t ServerMetrics::serviceSlot(std::string_view name) const {
    for (std::size_t slot = 0; slot < services_.size(); ++slot) {
        if (equalIgnoringCase(services_[slot], name)) return slot;
    }
    return unknownService();
}

// A shard's cells: the requests, then the rows, by front, service and
// status; then per front the latency buckets (+Inf last) and the latency
// sum in nanoseconds; then per front the requests in flight, the open
// connections, the failed logins and the back-offs.

std::size_t ServerMetrics::requestCell(Front front, std::size_t service, std::size_t status) const {
    return (frontIndex(front) * serviceLabels_ + service) * statusCount + status;
}

std::size_t ServerMetrics::rowCell(Front front, std::size_t service, std::size_t status) const {
    return frontCount * serviceLabels_ * statusCount + requestCell(front, service, status);
}

std::size_t ServerMetrics::latencyCell(Front front, std::size_t bucket) const {
    return 2 * frontCount * serviceLabels_ * statusCount + frontIndex(front) * latencyCells + bucket;
}

std::size_t ServerMetrics::latencySumCell(Front front) const { return latencyCell(front, latencyCells - 1); }

std::size_t ServerMetrics::inFlightCell(Front front) const {
    return 2 * frontCount * serviceLabels_ * statusCount + frontCount * latencyCells + frontIndex(front) * frontCells;
}

std::size_t ServerMetrics::connectionCell(Front front) const { return inFlightCell(front) + 1; }
std::size_t ServerMetrics::authenticationCell(Front front) const { return inFlightCell(front) + 2; }
std::size_t ServerMetrics::backoffCell(Front front) const { return inFlightCell(front) + 3; }

std::string ServerMetrics::serviceLabel(std::size_t slot) const {
    if (slot < services_.size()) return services_[slot];
    return slot == unknownService() ? "unknown" : "none";
}

void ServerMetrics::add(std::size_t cell, uint64_t amount) {
    cells_[threadShard() * shardStride_ + cell].fetch_add(amount, std::memory_order_relaxed);
}

uint64_t ServerMetrics::sum(std::size_t cell) const {
    uint64_t total = 0;
    for (std::size_t shard = 0; shard < shardCount; ++shard) {
        total += cells_[shard * shardStride_ + cell].load(std::memory_order_relaxed);
    }
    return total;
}

void ServerMetrics::countRequest(Front front, std::size_t service, int status, std::size_t rows) {
    service = std::min(service, noService());
    std::size_t slot = statusSlot(status);
    add(requestCell(front, service, slot), 1);
    if (rows > 0) add(rowCell(front, service, slot), rows);
}

void ServerMetrics::observeLatency(Front front, std::chrono::nanoseconds took) {
    double seconds = std::chrono::duration<double>(took).count();
    auto bound = std::lower_bound(latencyBounds.begin(), latencyBounds.end(), seconds);
    add(latencyCell(front, static_cast<std::size_t>(bound - latencyBounds.begin())), 1);
    add(latencySumCell(front), static_cast<uint64_t>(std::max<int64_t>(took.count(), 0)));
}

MetricsSnapshot ServerMetrics::snapshot() const {
    MetricsSnapshot snapshot;
    for (Front front : allFronts) {
        for (std::size_t service = 0; service < serviceLabels_; ++service) {
            for (std::size_t status = 0; status < statusCount; ++status) {
                uint64_t requests = sum(requestCell(front, service, status));
                if (requests == 0) continue;
                snapshot.requests.push_back({front, serviceLabel(service), statusLabel(status), requests,
                                             sum(rowCell(front, service, status))});
            }
        }
        std::size_t index = frontIndex(front);
        MetricsSnapshot::Latency& latency = snapshot.latency[index];
        for (std::size_t bucket = 0; bucket < latency.buckets.size(); ++bucket) {
            latency.buckets[bucket] = sum(latencyCell(front, bucket));
        }
        latency.seconds = static_cast<double>(sum(latencySumCell(front))) / 1e9;
        snapshot.inFlight[index] = static_cast<int64_t>(sum(inFlightCell(front)));
        snapshot.connectionsOpen[index] = static_cast<int64_t>(sum(connectionCell(front)));
        snapshot.authenticationFailures[index] = sum(authenticationCell(front));
        snapshot.loginBackoffs[index] = sum(backoffCell(front));
    }
    return snapshot;
}

}  // namespace zxserver

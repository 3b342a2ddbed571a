// The server's counts: exact under threads counting at once, labels kept to
// their bounded sets, latencies in the right buckets, and label values
// escaped for the exposition text. (zxsrvd's endpoints, read by a real
// scraper's parser, are tests/server/health_metrics_test.py.)
#include "server/server_metrics.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "server/metrics_exposition.h"
#include "tests/support/named_cases.h"

namespace {

using zxserver::Front;
using zxserver::MetricsSnapshot;
using zxserver::ServerMetrics;
using namespace std::chrono_literals;

// The metrics are built from this list, and service names outside it share the label "unknown".
// The cases below depend on these two names.
const std::vector<std::string> catalog{"email_check", "echo"};

// Returns a pointer into the snapshot passed in, or null if no series matches. The snapshot must
// outlive the pointer, so a temporary such as metrics.snapshot() must not be passed directly.
const MetricsSnapshot::RequestCount* findCount(const MetricsSnapshot& snapshot, Front front, const std::string& service,
                                                const std::string& status) {
    for (const auto& count : snapshot.requests) {
        if (count.front == front && count.service == service && count.status == status) return &count;
    }
    return nullptr;
}

// Even-numbered threads count as http and odd ones as wireline, so each front gets 4 × 20000 =
// 80000 requests, 240000 rows and 4 authentication failures. A lost update on any counter shows up
// as a smaller number.
TEST(ServerMetrics, CountsFromManyThreadsAtOnceAddUpExactly) {
    ServerMetrics metrics(catalog);
    constexpr int threads = 8;
    constexpr int perThread = 20000;
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        // The thread number is captured by value because the loop goes on changing its variable
        // while the workers run. The metrics are captured by reference, so they must outlive the
        // join below.
        workers.emplace_back([&, thread] {
            Front front = thread % 2 == 0 ? Front::http : Front::wireline;
            for (int request = 0; request < perThread; ++request) {
                metrics.connectionOpened(front);
                metrics.requestStarted(front);
                metrics.countRequest(front, metrics.serviceSlot("echo"), 200, 3);
                metrics.observeLatency(front, 2ms);
                metrics.requestFinished(front);
                metrics.connectionClosed(front);
            }
            metrics.authenticationFailed(front);
        });
    }
    // Joining before the snapshot ensures that all counts are finished and visible to this thread.
    // A std::thread destroyed while still joinable would also end the program.
    for (auto& worker : workers) worker.join();

    MetricsSnapshot snapshot = metrics.snapshot();
    for (Front front : {Front::http, Front::wireline}) {
        const auto* echo = findCount(snapshot, front, "echo", "200");
        ASSERT_NE(echo, nullptr);
        EXPECT_EQ(echo->requests, uint64_t{threads / 2 * perThread});
        EXPECT_EQ(echo->rows, uint64_t{threads / 2 * perThread * 3});
        auto index = static_cast<std::size_t>(front);
        EXPECT_EQ(snapshot.latency[index].count(), uint64_t{threads / 2 * perThread});
        // The seconds are a floating-point sum, 80000 × 0.002 = 160, so a small rounding error is
        // allowed here while the integer counts must match exactly.
        EXPECT_NEAR(snapshot.latency[index].seconds, threads / 2 * perThread * 0.002, 1e-6);
        EXPECT_EQ(snapshot.inFlight[index], 0);
        EXPECT_EQ(snapshot.connectionsOpen[index], 0);
        EXPECT_EQ(snapshot.authenticationFailures[index], uint64_t{threads / 2});
    }
    // One series for each of the two fronts used, both for echo with 200. Front and label
    // combinations that were not counted must not appear in the snapshot.
    EXPECT_EQ(snapshot.requests.size(), 2u);
    EXPECT_EQ(snapshot.latency[static_cast<std::size_t>(Front::https)].count(), 0u);
}

TEST(ServerMetrics, AGaugeRaisedAndLoweredOnDifferentThreadsSumsRight) {
    // A gauge raised on one thread and lowered on another lies in two shards.
    ServerMetrics metrics(catalog);
    // Each thread is joined before the next starts, so the order is fixed: up, up, down, leaving
    // 1. The thread that lowers the gauge never raised it, so a share held at zero instead of
    // going to -1 would make the sum 2.
    std::thread([&] { metrics.requestStarted(Front::https); }).join();
    std::thread([&] { metrics.requestStarted(Front::https); }).join();
    std::thread([&] { metrics.requestFinished(Front::https); }).join();
    EXPECT_EQ(metrics.snapshot().inFlight[static_cast<std::size_t>(Front::https)], 1);
}

// A service name and status as a request brings them, and the labels they must be counted under.
struct LabelCase {
    const char* name;
    std::string service;
    int status;
    std::string serviceLabel;
    std::string statusLabel;
};
using zxtest::PrintTo;

class MetricLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(MetricLabels, FoldIntoTheirBoundedSets) {
    const LabelCase& row = GetParam();
    ServerMetrics metrics(catalog);
    metrics.countRequest(Front::http, metrics.serviceSlot(row.service), row.status, 1);
    MetricsSnapshot snapshot = metrics.snapshot();
    ASSERT_EQ(snapshot.requests.size(), 1u);
    EXPECT_EQ(snapshot.requests[0].service, row.serviceLabel);
    EXPECT_EQ(snapshot.requests[0].status, row.statusLabel);
}

// Names match the catalog without regard to case but only in full, so "echoes" is not echo. A
// status without a series of its own, 299 or the impossible -1, becomes "other". The case names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetricLabels,
    ::testing::Values(LabelCase{"catalog_name", "echo", 200, "echo", "200"},
                      LabelCase{"name_in_another_case", "EMAIL_Check", 422, "email_check", "422"},
                      LabelCase{"name_outside_the_catalog", "no_such_service", 404, "unknown", "404"},
                      LabelCase{"empty_name", "", 404, "unknown", "404"},
                      LabelCase{"name_beginning_like_a_service", "echoes", 404, "unknown", "404"},
                      LabelCase{"status_not_counted_on_its_own", "echo", 299, "echo", "other"},
                      LabelCase{"status_out_of_range", "echo", -1, "echo", "other"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerMetrics, ManyNamesAndStatusesMakeNoMoreSeriesThanTheLabelsAllow) {
    ServerMetrics metrics(catalog);
    for (int request = 0; request < 1000; ++request) {
        // A thousand different names, each with its own status from 100 to 1099, stand for a
        // client guessing at services. Without folding, each would add a series and the metrics
        // would grow without limit.
        metrics.countRequest(Front::http, metrics.serviceSlot("guess_" + std::to_string(request)), 100 + request, 1);
    }
    metrics.countRequest(Front::http, metrics.noService(), 200);
    metrics.countRequest(Front::http, metrics.noService() + 7, 200);  // beyond every slot: none
    // A set, so the sizes below count distinct label pairs.
    std::set<std::tuple<std::string, std::string>> labels;
    MetricsSnapshot snapshot = metrics.snapshot();
    for (const auto& count : snapshot.requests) labels.emplace(count.service, count.status);
    // "unknown" under each counted status the guesses hit, and "other"; "none" once.
    std::set<std::string> statuses;
    for (const auto& [service, status] : labels) {
        if (service == "unknown") statuses.insert(status);
    }
    // The equality shows that statusCount includes "other" as one of its entries. The one extra
    // pair on the next line is "none" with 200, where both slots without a service meet.
    EXPECT_EQ(statuses.size(), zxserver::statusCount);
    EXPECT_EQ(labels.size(), zxserver::statusCount + 1);
    EXPECT_TRUE(labels.count({"none", "200"}));
}

struct LatencyCase {
    const char* name;
    std::chrono::nanoseconds took;
    double bucketBound;  // the le of the first bucket that holds it; 0: only +Inf
};

class LatencyBuckets : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(LatencyBuckets, HoldTimesUpToTheirBoundInclusive) {
    const LatencyCase& row = GetParam();
    ServerMetrics metrics(catalog);
    metrics.observeLatency(Front::wireline, row.took);
    MetricsSnapshot snapshot = metrics.snapshot();
    const auto& buckets = snapshot.latency[static_cast<std::size_t>(Front::wireline)].buckets;
    // Starts at the index just past the bounds, which is the +Inf bucket. It stays there when no
    // bound equals the expected one, as with the 0 given for 61 s.
    std::size_t expected = zxserver::latencyBounds.size();  // +Inf
    for (std::size_t bound = 0; bound < zxserver::latencyBounds.size(); ++bound) {
        // Exact comparison of doubles works because both sides come from the same decimal value.
        // If a bound is changed, its case falls through to +Inf and fails, so the table below must
        // change with it.
        if (zxserver::latencyBounds[bound] == row.bucketBound) expected = bound;
    }
    // Each bucket holds only its own observations, not a running total: after one 1 ms observation
    // the 0.001 bucket is 1 and the larger ones are still 0.
    for (std::size_t bucket = 0; bucket < buckets.size(); ++bucket) {
        EXPECT_EQ(buckets[bucket], bucket == expected ? 1u : 0u) << "bucket " << bucket;
    }
}

// One nanosecond decides between two buckets: 1 ms belongs to 0.001, and 1 ms + 1 ns to 0.0025.
// Rounding the time to microseconds before choosing the bucket would break the second case.
INSTANTIATE_TEST_SUITE_P(Cases, LatencyBuckets,
                         ::testing::Values(LatencyCase{"nothing", 0ns, 0.0005},
                                           LatencyCase{"exactly_a_bound", 1ms, 0.001},
                                           LatencyCase{"just_past_a_bound", 1ms + 1ns, 0.0025},
                                           LatencyCase{"the_last_bound", 60s, 60},
                                           LatencyCase{"past_every_bound", 61s, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MetricsExposition, LabelValuesAreEscapedAsTheFormatWants) {
    struct Case {
        std::string value;
        std::string escaped;
    };
    // The literals are escaped once more for C++: the three characters a"b must become four, with
    // a backslash before the quote, and a line break must become a backslash followed by the
    // letter n. A raw line break would end the sample's line in the exposition text.
    for (const Case& row : std::vector<Case>{{"echo", "echo"},
                                             {"a\"b", "a\\\"b"},
                                             {"back\\slash", "back\\\\slash"},
                                             {"two\nlines", "two\\nlines"},
                                             {"", ""}}) {
        EXPECT_EQ(zxserver::escapedLabelValue(row.value), row.escaped) << row.value;
    }
}

}  // namespace

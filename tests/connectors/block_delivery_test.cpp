// One execution carried out in as many run requests as it takes: resends
// after transient failures, splitting of blocks the server finds too large,
// and results joined by output name. A transport in the test answers as
// scripted and notes every request; the delivery's clock is the test's, so
// the waits are the ones asked for, never slept.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "connectors/block_delivery.h"
#include "tests/connectors/test_service.h"

namespace {

using namespace std::chrono_literals;
using zxconnectors::Deadline;
using zxconnectors::Milliseconds;
using zxconnectors::Outcome;
using zxprotocol::RunReply;
using zxprotocol::RunRequest;

// One run request as the transport got it, after its row range was cut out of the block.
// firstValues has one entry per row sent, so its size also tells how many rows the request held;
// the split test relies on that.
struct SentRun {
    std::string blockId;
    std::vector<std::string> firstValues;  // column A of every row
};

// Time as the test has it: it stands still but for the waits the delivery
// asks for, each of which it notes, and the time run requests take.
struct TestClock {
    // Starts an hour past a default Deadline, so that a deadline worked out from this clock
    // differs from one that was left unset.
    Deadline now = Deadline{} + 1h;
    // In the order asked for. Nothing here empties the list between deliveries, so a test that
    // delivers several times and looks at the waits clears it itself.
    std::vector<Milliseconds> waits;
};

// run takes its result from the front of outcomes and, once that queue is empty, from answer. The
// other calls succeed without doing anything, so a transport failure seen by a test comes from run
// alone.
class ScriptedTransport final : public zxconnectors::Transport {
public:
    // Keeps a reference, so the clock must be built before the transport and outlive it.
    explicit ScriptedTransport(TestClock& clock) : clock_(clock) {}

    // Outcomes for the next run requests; past them, requests are answered
    // by answer (the pairs service unless a test sets another).
    std::deque<Outcome> outcomes;
    // The reply is filled before success is returned, because the delivery reads result rows only
    // from a reply that came with success.
    std::function<Outcome(const RunRequest&, RunReply&)> answer = [](const RunRequest& request, RunReply& reply) {
        reply = zxtest::answerPairs(request);
        return Outcome::success();
    };
    // What lostConnectionResends reports. It limits resends after a lost connection only: with 1,
    // a second loss ends the delivery with status 21 after two requests; with 3, the same two
    // losses are followed by a third request that succeeds.
    int lostResends = 1;
    Milliseconds runTakes{0};  // on the test's clock, for every run request
    // Entry i here and entry i of deadlines belong to the same request, since run adds to both on
    // each call.
    std::vector<SentRun> sent;
    std::vector<Deadline> deadlines;

    Outcome open(std::string_view, int64_t, Deadline) override { return Outcome::success(); }
    Outcome readVersion(zxprotocol::ServerVersion&, Deadline) override { return Outcome::success(); }
    Outcome describe(const std::string&, zxprotocol::ServiceDescription&, Deadline) override {
        return Outcome::success();
    }
    Outcome run(const std::string&, const std::string& blockId, const RunRequest& block, zxconnectors::RowRange rows,
                RunReply& reply, Deadline deadline) override {
        // The delivery passes the whole block along with a range, so the range is cut out here.
        // From here on answer sees only the rows of this request: for ten rows and the range {5,
        // 5} it gets r5 to r9, and a size limit in answer counts five.
        RunRequest request = block;
        request.rows = block.rows.slice(rows.first, rows.count);
        SentRun run{blockId, {}};
        for (std::size_t row = 0; row < request.rows.rows(); ++row) run.firstValues.emplace_back(request.rows.view(row, 0));
        sent.push_back(run);
        deadlines.push_back(deadline);
        // Time passes before the outcome is chosen, so a refused request uses up time-out just as
        // an answered one does. The deadline is only noted, never enforced here.
        clock_.now += runTakes;
        // A scripted outcome is returned without touching reply. That suits failures, which is
        // what the tests script; a scripted success would hand back a reply with nothing filled
        // in.
        if (!outcomes.empty()) {
            Outcome next = outcomes.front();
            outcomes.pop_front();
            return next;
        }
        return answer(request, reply);
    }
    Outcome useIntegratedAuth() override { return Outcome::success(); }
    int lostConnectionResends() const noexcept override { return lostResends; }

private:
    TestClock& clock_;
};

// The message carries the status, so a test can tell whose text came through: refused(503) reads
// "refused 503", which the time-out cases compare with.
Outcome refused(int32_t status) { return Outcome::failure(status, "refused " + std::to_string(status), "detail"); }
// Same status as refused(21) but with connectionLost set. The pair shows that the flag decides on
// a resend, not the number: lost() is sent again, refused(21) is not.
Outcome lost() {
    Outcome outcome = Outcome::failure(21, "The connection to the server broke");
    outcome.connectionLost = true;
    return outcome;
}
// A 503 that names its own wait. The delivery then waits exactly that long, in place of its
// jittered back-off.
Outcome busyFor(Milliseconds wait) {
    Outcome outcome = refused(503);
    outcome.retryAfter = wait;
    return outcome;
}

// Rows are ("r0", "0"), ("r1", "1") and so on, so a result shows which row it came from. The width
// is set to 2 first, to match the two values appended per row.
RunRequest blockOf(int rows) {
    RunRequest request;
    request.inputs = zxtest::pairsService().inputs;
    request.rows.reset(2);
    for (int row = 0; row < rows; ++row) request.rows.appendRow({"r" + std::to_string(row), std::to_string(row)});
    return request;
}

class BlockDeliveryTest : public ::testing::Test {
protected:
    // Delivers a block of the rows under the policy, on the test's clock.
    Outcome deliver(int rows, Milliseconds timeout = 5s) {
        // Works on a copy, so settings a test made in policy, such as retries or the back-offs,
        // are kept while the clock functions are put in for this delivery only.
        zxconnectors::DeliveryPolicy onTheClock = policy;
        onTheClock.now = [this] { return clock.now; };
        // The wait moves the clock as a real sleep would; without that the delivery would see the
        // full time-out still left after each wait.
        onTheClock.sleep = [this](Milliseconds wait) {
            clock.waits.push_back(wait);
            clock.now += wait;
        };
        // A new delivery for each call, so the tally read from it afterwards holds this call's
        // resends only. It is read on failure too.
        zxconnectors::BlockDelivery delivery(transport, onTheClock);
        Outcome outcome =
            delivery.deliver("pairs", "b1", blockOf(rows), zxtest::pairsService().outputs, results, timeout);
        retries = delivery.retries();
        return outcome;
    }

    std::vector<std::string> resultColumn(std::size_t column) const {
        std::vector<std::string> values;
        for (std::size_t row = 0; row < results.rows(); ++row) values.emplace_back(results.view(row, column));
        return values;
    }

    zxconnectors::DeliveryPolicy policy;
    TestClock clock;
    // Declared after clock because members are built in declaration order and this one takes a
    // reference to it.
    ScriptedTransport transport{clock};
    zxprotocol::ValueTable results;
    zxconnectors::RetryTally retries;  // the last delivery's resends
};

// Shared by the suites for blocks and for reads. requests counts run requests in the first and
// tries of the read in the second.
struct ResendCase {
    const char* name;
    // The failures to script, in order. Whatever is asked past them succeeds, so a status of 0
    // means that the delivery outlasted the whole list.
    std::vector<Outcome> outcomes;
    int lostResends;
    int32_t status;  // of the execution
    std::size_t requests;
};

class Resends : public BlockDeliveryTest, public ::testing::WithParamInterface<ResendCase> {};

// Checks the final status, how many requests went out and that a failed delivery leaves no result
// rows. All requests here carry the plain id b1, because none of the scripted statuses makes the
// block split.
TEST_P(Resends, FollowTheFailuresKind) {
    const ResendCase& row = GetParam();
    transport.outcomes.assign(row.outcomes.begin(), row.outcomes.end());
    transport.lostResends = row.lostResends;
    Outcome outcome = deliver(2);
    EXPECT_EQ(outcome.status, row.status) << outcome.message;
    EXPECT_EQ(transport.sent.size(), row.requests);
    for (const SentRun& run : transport.sent) EXPECT_EQ(run.blockId, "b1") << "every resend carries the block's id";
    EXPECT_EQ(results.rows(), outcome.ok() ? 2u : 0u);
}

// With the default policy a request is followed by at most three resends. Four failures 503, 503,
// 504, 503 therefore give four requests, and the last 503 is the result. In LostThenBusy the loss
// uses up the single resend allowed for lost connections, yet the two 503s are still sent again: 1
// + 3 = 4 requests and success.
INSTANTIATE_TEST_SUITE_P(
    Policy, Resends,
    ::testing::Values(ResendCase{"OneBusy", {refused(503)}, 1, 0, 2},
                      ResendCase{"EveryTransientStatus", {refused(408), refused(429), refused(502)}, 1, 0, 4},
                      ResendCase{"ThreeResendsAtMost", {refused(503), refused(503), refused(504), refused(503)}, 1, 503, 4},
                      ResendCase{"Malformed", {refused(400)}, 1, 400, 1},
                      ResendCase{"ServiceFailed", {refused(500)}, 1, 500, 1},
                      ResendCase{"Refused", {refused(401)}, 1, 401, 1},
                      ResendCase{"TimedOut", {refused(22)}, 1, 22, 1},
                      ResendCase{"Unreachable", {refused(21)}, 1, 21, 1},
                      ResendCase{"BadReply", {refused(1)}, 1, 1, 1},
                      ResendCase{"LostOnce", {lost()}, 1, 0, 2},
                      ResendCase{"LostTwiceWithOneResend", {lost(), lost()}, 1, 21, 2},
                      ResendCase{"LostTwiceWithThreeResends", {lost(), lost()}, 3, 0, 3},
                      ResendCase{"LostThenBusy", {lost(), refused(503), refused(503)}, 1, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A request that only reads (the version, a description) is sent again
// only when a proxy's server went away under it, or none was there: a
// broken connection, 502, 503, 504.
class ReadResends : public BlockDeliveryTest, public ::testing::WithParamInterface<ResendCase> {
protected:
    // The read made with resends; every try is noted with its deadline.
    Outcome read(Milliseconds timeout = 5s) {
        // Same clock functions as in deliver, so waits between reads are noted and move the test's
        // clock too.
        zxconnectors::DeliveryPolicy onTheClock = policy;
        onTheClock.now = [this] { return clock.now; };
        onTheClock.sleep = [this](Milliseconds wait) {
            clock.waits.push_back(wait);
            clock.now += wait;
        };
        zxconnectors::BlockDelivery delivery(transport, onTheClock);
        // The callback is the read itself and runs once per try. It notes the deadline before
        // answering, so failed tries are in the list as well.
        return delivery.readWithResends(timeout, [&](Deadline deadline) {
            tries.push_back(deadline);
            if (scripted.empty()) return Outcome::success();
            Outcome next = scripted.front();
            scripted.pop_front();
            return next;
        });
    }
    std::deque<Outcome> scripted;
    std::vector<Deadline> tries;
};

TEST_P(ReadResends, FollowTheFailuresKind) {
    const ResendCase& row = GetParam();
    scripted.assign(row.outcomes.begin(), row.outcomes.end());
    transport.lostResends = row.lostResends;
    // Taken before the read, because waits between tries move the clock and the expected deadline
    // counts from the beginning.
    const Deadline start = clock.now;
    Outcome outcome = read(2s);
    EXPECT_EQ(outcome.status, row.status) << outcome.message;
    // Comparing with a vector of equal deadlines checks two things at once: the number of tries
    // and that no resend got a fresh time-out.
    EXPECT_EQ(tries, std::vector<Deadline>(row.requests, start + 2s)) << "the tries share one deadline";
    EXPECT_TRUE(transport.sent.empty()) << "no block goes";
}

// 429 and 408 end a read at once although both are sent again for a block, so the two lists must
// not be merged. The limits are shared: three resends in all, and as many after lost connections
// as the transport allows.
INSTANTIATE_TEST_SUITE_P(
    Policy, ReadResends,
    ::testing::Values(ResendCase{"Answered", {}, 1, 0, 1},
                      ResendCase{"ProxysServerWent", {lost(), refused(502), refused(503)}, 3, 0, 4},
                      ResendCase{"GatewayTimedOut", {refused(504)}, 1, 0, 2},
                      ResendCase{"ThreeResendsAtMost", {refused(502), refused(503), refused(504), refused(502)}, 1,
                                 502, 4},
                      ResendCase{"LostTwiceWithOneResend", {lost(), lost()}, 1, 21, 2},
                      ResendCase{"BusyWithRetryAfter", {busyFor(1ms)}, 1, 0, 2},
                      ResendCase{"TooManyLogins", {refused(429)}, 1, 429, 1},
                      ResendCase{"RequestTimeOut", {refused(408)}, 1, 408, 1},
                      ResendCase{"NotThere", {refused(404)}, 1, 404, 1},
                      ResendCase{"WrongPassword", {refused(401)}, 1, 401, 1},
                      ResendCase{"Unreachable", {refused(21)}, 1, 21, 1},
                      ResendCase{"TimedOut", {refused(22)}, 1, 22, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The first wait leaves 1700 ms of the 2 s. The second answer asks for 10 s, which does not fit,
// so its 503 is returned at once: two tries, one wait.
TEST_F(ReadResends, WaitForTheRetryAfterWithinTheTimeOutOnly) {
    scripted = {busyFor(300ms), busyFor(10s)};
    EXPECT_EQ(read(2s).status, 503);
    EXPECT_EQ(clock.waits, std::vector<Milliseconds>{300ms});
    EXPECT_EQ(tries.size(), 2u);
}

// Resends by cause: unavailable (503), too many requests (429), bad gateway
// (502), timed out (408, 504), connection lost.
using Causes = std::array<int32_t, retryCauseCount>;

struct CountCase {
    const char* name;
    std::vector<Outcome> outcomes;
    int lostResends;
    Causes counted;
};

// Lets gtest name the case in its messages; it finds this function through the argument's
// namespace.
void PrintTo(const CountCase& row, std::ostream* out) { *out << row.name; }

class ResendCounts : public BlockDeliveryTest, public ::testing::WithParamInterface<CountCase> {};

// The total equals the requests less one only because the block is never split here; the parts
// made after a 413 are further requests without being resends.
TEST_P(ResendCounts, AreByTheCauseOfEach) {
    const CountCase& row = GetParam();
    transport.outcomes.assign(row.outcomes.begin(), row.outcomes.end());
    transport.lostResends = row.lostResends;
    deliver(2);
    Causes counted{};
    for (int cause = 0; cause < retryCauseCount; ++cause) counted[cause] = retries.of(ConnectorRetryCause(cause));
    EXPECT_EQ(counted, row.counted);
    EXPECT_EQ(retries.total(), static_cast<int32_t>(transport.sent.size()) - 1) << "every request after the first";
}

// A resend is counted under the failure that led to it, and only if it is really sent. Four 503s
// give a count of 3, since nothing follows the fourth; a wait of 10 s against the 5 s time-out
// gives no count at all.
INSTANTIATE_TEST_SUITE_P(
    Policy, ResendCounts,
    ::testing::Values(CountCase{"Busy", {refused(503), refused(503)}, 1, {2, 0, 0, 0, 0}},
                      CountCase{"TooManyAndBadGateway", {refused(429), refused(502)}, 1, {0, 1, 1, 0, 0}},
                      CountCase{"TimedOutOnTheWay", {refused(408), refused(504)}, 1, {0, 0, 0, 2, 0}},
                      CountCase{"LostThenBusy", {lost(), refused(503)}, 1, {1, 0, 0, 0, 1}},
                      CountCase{"TheLastFailureIsNoResend", {refused(503), refused(503), refused(503), refused(503)},
                                1, {3, 0, 0, 0, 0}},
                      CountCase{"LostOnceTooOften", {lost(), lost()}, 1, {0, 0, 0, 0, 1}},
                      CountCase{"AWaitPastTheTimeOutIsNoResend", {busyFor(10s)}, 1, {0, 0, 0, 0, 0}},
                      CountCase{"NotTransient", {refused(400)}, 1, {0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The wait must be exactly 300 ms. The delivery's own first back-off would be 50 to 100 ms, so
// this shows that the server's figure replaces it and gets no jitter.
TEST_F(BlockDeliveryTest, RetryAfterIsWaitedFor) {
    transport.outcomes = {busyFor(300ms)};
    ASSERT_TRUE(deliver(1).ok());
    EXPECT_EQ(clock.waits, std::vector<Milliseconds>{300ms});
    EXPECT_EQ(transport.sent.size(), 2u);
}

TEST_F(BlockDeliveryTest, BackOffDoublesUpToTheLongestWithJitter) {
    policy.retries = 5;
    policy.firstBackOff = 100ms;
    policy.longestBackOff = 300ms;
    // The whole back-off of each resend; its wait is between the half and all of it.
    const std::vector<Milliseconds> whole{100ms, 200ms, 300ms, 300ms, 300ms};
    // Collects the first wait of each round. With jitter, twenty draws between 50 and 100 ms
    // should not all be the same.
    std::set<Milliseconds::rep> firstWaits;
    for (int round = 0; round < 20; ++round) {
        clock.waits.clear();
        // As many failures as there are resends allowed, so the sixth request succeeds and each of
        // the five back-offs is used once.
        transport.outcomes.assign(whole.size(), refused(503));
        ASSERT_TRUE(deliver(1, 1min).ok());
        ASSERT_EQ(clock.waits.size(), whole.size());
        for (std::size_t resend = 0; resend < whole.size(); ++resend) {
            // For the second resend, for example, the whole back-off is 200 ms, so the wait must
            // lie from 100 to 200 ms. From the third on the limit of 300 ms holds, where doubling
            // would give 400.
            EXPECT_GE(clock.waits[resend], whole[resend] / 2) << "resend " << resend;
            EXPECT_LE(clock.waits[resend], whole[resend]) << "resend " << resend;
        }
        firstWaits.insert(clock.waits[0].count());
    }
    EXPECT_GT(firstWaits.size(), 1u) << "clients that failed together do not all come back together";
}

struct TimeOutCase {
    const char* name;
    std::vector<Outcome> outcomes;
    Milliseconds runTakes;  // each run request
    Milliseconds timeout;
    std::vector<Milliseconds> waits;  // asked for
    int32_t status;
    std::size_t requests;
};

void PrintTo(const TimeOutCase& row, std::ostream* out) { *out << row.name; }

class NoWaitReachesPastTheTimeOut : public BlockDeliveryTest, public ::testing::WithParamInterface<TimeOutCase> {};

// A wait must end before the deadline, not at it: with 500 ms in all, 500 ms is refused and 499 ms
// is waited. In RequestsTookTheTimeLeft the time goes 400 + 100 + 400 = 900 ms, so the next wait
// of 100 ms would end exactly at 1 s and the second 503 stands.
TEST_P(NoWaitReachesPastTheTimeOut, AndTheLastFailureStands) {
    const TimeOutCase& row = GetParam();
    transport.outcomes.assign(row.outcomes.begin(), row.outcomes.end());
    transport.runTakes = row.runTakes;
    Outcome outcome = deliver(1, row.timeout);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.message, outcome.ok() ? "" : "refused 503") << "the server's texts stand";
    EXPECT_EQ(clock.waits, row.waits);
    EXPECT_EQ(transport.sent.size(), row.requests);
}

// The back-off after a first failure is 50 to 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Policy, NoWaitReachesPastTheTimeOut,
    ::testing::Values(TimeOutCase{"RetryAfterBeyondIt", {busyFor(10s)}, 0ms, 500ms, {}, 503, 1},
                      TimeOutCase{"RetryAfterThatEndsAtIt", {busyFor(500ms)}, 0ms, 500ms, {}, 503, 1},
                      TimeOutCase{"RetryAfterJustWithinIt", {busyFor(499ms)}, 0ms, 500ms, {499ms}, 0, 2},
                      TimeOutCase{"BackOffBeyondIt", {refused(503)}, 0ms, 50ms, {}, 503, 1},
                      TimeOutCase{"RequestsTookTheTimeLeft", {busyFor(100ms), busyFor(100ms)}, 400ms, 1s, {100ms},
                                  503, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests take 100 ms each and back-offs come between them, yet the three deadlines are equal: a
// resend gets what is left of the time-out, not a new one.
TEST_F(BlockDeliveryTest, ResendsShareTheRequestsDeadline) {
    transport.outcomes = {refused(503), refused(503)};
    transport.runTakes = 100ms;
    const Deadline start = clock.now;
    ASSERT_TRUE(deliver(1, 2s).ok());
    EXPECT_EQ(transport.deadlines, std::vector<Deadline>(3, start + 2s));
}

// Ten rows are cut into 5 and 5, and each five into 2 and 3, the smaller half first. A half is
// dealt with completely, its own splits included, before the next one starts; that order is what
// keeps the joined rows in sequence.
TEST_F(BlockDeliveryTest, TooLargeBlocksAreSplitAndJoinedInOrder) {
    transport.answer = [](const RunRequest& request, RunReply& reply) {
        if (request.rows.rows() > 3) return refused(413);
        reply = zxtest::answerPairs(request);
        return Outcome::success();
    };
    ASSERT_TRUE(deliver(10).ok());
    std::vector<std::string> expected;
    for (int row = 0; row < 10; ++row) expected.push_back("r" + std::to_string(row));
    EXPECT_EQ(resultColumn(0), expected);

    std::vector<std::string> ids;
    for (const SentRun& run : transport.sent) ids.push_back(run.blockId + ":" + std::to_string(run.firstValues.size()));
    EXPECT_EQ(ids, (std::vector<std::string>{"b1:10", "b1.0-4:5", "b1.0-1:2", "b1.2-4:3", "b1.5-9:5", "b1.5-6:2",
                                             "b1.7-9:3"}));
}

// The 413 falls on the whole block and the 503 on its first half. Only that half is repeated,
// under the id b1.0-1 it already had, before the second half goes.
TEST_F(BlockDeliveryTest, PartsAreSentAgainUnderTheirOwnIds) {
    transport.outcomes = {refused(413), refused(503)};
    ASSERT_TRUE(deliver(4).ok());
    std::vector<std::string> ids;
    for (const SentRun& run : transport.sent) ids.push_back(run.blockId);
    EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b1.0-1", "b1.0-1", "b1.2-3"}));
    EXPECT_EQ(resultColumn(0), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
}

// Row r2 fails at any size, so splitting goes on down to it: rows 0-3, 0-1, 2-3, then row 2 alone.
// A single row cannot be split, so the 413 becomes connectorRowTooLarge with the server's text
// kept behind a prefix, and row 3 is never sent.
TEST_F(BlockDeliveryTest, OneRowTooLargeEndsTheExecution) {
    transport.answer = [](const RunRequest& request, RunReply& reply) {
        for (std::size_t row = 0; row < request.rows.rows(); ++row) {
            if (request.rows.view(row, 0) == "r2") {
                return Outcome::failure(413, "A value is too long", "a text holds at most 32767 bytes");
            }
        }
        reply = zxtest::answerPairs(request);
        return Outcome::success();
    };
    Outcome outcome = deliver(4);
    EXPECT_EQ(outcome.status, connectorRowTooLarge);
    EXPECT_EQ(outcome.message, "One row is beyond the server's limit on its own: A value is too long");
    EXPECT_EQ(outcome.detail, "a text holds at most 32767 bytes");
    EXPECT_EQ(results.rows(), 0u) << "the rows joined before are dropped";
    EXPECT_EQ(transport.sent.back().firstValues, std::vector<std::string>{"r2"});
    EXPECT_EQ(transport.sent.size(), 4u) << "all rows, rows 0-1, rows 2-3, row 2: nothing after the failure";
}

// ---- Joining replies ----

TEST(JoinReply, MatchesOutputsByNameAndKeepsAbsentValues) {
    zxprotocol::RunReply reply;
    // The order differs from the service's and there is one column too many, so taking columns by
    // position would give wrong values: X has to come from the third column and Y from the second.
    reply.outputs = {"EXTRA", "Y", "X"};
    reply.rows.reset(3);
    // Y has no value here while X is an empty text in the next row. The two must stay different
    // after joining.
    reply.rows.appendRow({"e", std::nullopt, "a"});
    reply.rows.appendRow({"e", "2", ""});
    zxprotocol::ValueTable results(2);
    std::string reason;
    ASSERT_TRUE(zxconnectors::joinReply(reply, zxtest::pairsService().outputs, results, reason)) << reason;
    ASSERT_EQ(results.rows(), 2u);
    EXPECT_EQ(results.value(0, 0), std::optional<std::string>("a"));
    EXPECT_EQ(results.value(0, 1), std::nullopt);
    EXPECT_EQ(results.value(1, 0), std::optional<std::string>(""));
    EXPECT_EQ(results.value(1, 1), std::optional<std::string>("2"));

    // Only the case of one letter changes, which is enough for the join to fail and name the
    // output it looked for.
    reply.outputs = {"EXTRA", "y", "X"};
    EXPECT_FALSE(zxconnectors::joinReply(reply, zxtest::pairsService().outputs, results, reason));
    EXPECT_EQ(reason, "the results have no output Y") << "names are matched exactly";
}

// A reply whose columns are the service's outputs in order is taken as it
// stands; a service naming an output twice takes its first column for both,
// wherever in a wide list the second one stands.
struct RepeatedOutputCase {
    const char* title;
    std::size_t at;     // the output renamed; past the end: none
    std::size_t named;  // the earlier output whose name it takes
};

TEST_F(BlockDeliveryTest, RepliesInOutputOrderAreTakenAsTheyStandAndARepeatedNameTakesItsFirstColumn) {
    constexpr std::size_t width = 1000;
    const std::vector<RepeatedOutputCase> cases = {
        {"every name once", width, 0},
        {"the first name again just after it", 1, 0},
        {"an early name again in the middle", width / 2, 3},
        {"the first name again at the end", width - 1, 0},
    };
    for (const RepeatedOutputCase& test : cases) {
        SCOPED_TRACE(test.title);
        std::vector<zxprotocol::Field> outputs;
        for (std::size_t field = 0; field < width; ++field) outputs.push_back({"O" + std::to_string(field)});
        // Only the name changes; the reply still has a column of its own at that place, holding a
        // different value. A case whose at equals the width renames nothing.
        if (test.at < width) outputs[test.at].name = outputs[test.named].name;
        // outputs is captured by reference and lives for one round only, so this answer must not
        // be called after it; the next round puts in a new one before it delivers.
        transport.answer = [&outputs](const RunRequest& request, RunReply& reply) {
            reply.outputs.clear();
            for (const zxprotocol::Field& field : outputs) reply.outputs.push_back(field.name);
            reply.rows.reset(width);
            for (std::size_t row = 0; row < request.rows.rows(); ++row) {
                reply.rows.addRow();
                for (std::size_t column = 0; column < width; ++column) {
                    reply.rows.set(column, "v" + std::to_string(column));
                }
            }
            return Outcome::success();
        };
        // Uses the policy without the test's clock: the answer succeeds each time, so no wait is
        // ever asked for.
        zxconnectors::BlockDelivery delivery(transport, policy);
        ASSERT_TRUE(delivery.deliver("wide", "b1", blockOf(2), outputs, results, 5s).ok());

        ASSERT_EQ(results.rows(), 2u);
        ASSERT_EQ(results.columns(), width);
        for (std::size_t field = 0; field < width; ++field) {
            // With output 500 renamed to the name of output 3, result column 500 must read "v3",
            // although the reply's own column 500 holds "v500".
            std::size_t source = field == test.at ? test.named : field;
            ASSERT_EQ(results.view(1, field), "v" + std::to_string(source)) << "output " << field;
        }
    }
}

// With no outputs to copy, the row count is all the join has to deliver, so rows must be added
// even to a table of width 0. The reply's column X is ignored.
TEST(JoinReply, ServiceWithoutOutputsStillCountsRows) {
    zxprotocol::RunReply reply;
    reply.outputs = {"X"};
    reply.rows.reset(1);
    reply.rows.appendRow({"a"});
    reply.rows.appendRow({"b"});
    zxprotocol::ValueTable results(0);
    std::string reason;
    ASSERT_TRUE(zxconnectors::joinReply(reply, {}, results, reason));
    EXPECT_EQ(results.rows(), 2u);
}

}  // namespace

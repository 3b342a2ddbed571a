// One execution of the service on a block of rows, as the module sees it,
// carried out in as many run requests as it takes:
//
// - A request that fails with a transient error (408, 429, 502, 503, 504, or
//   a connection that broke under it) is sent again, up to retries times,
//   after an exponential back-off with jitter, or after the server's
//   Retry-After when it gave one. Every resend carries the same block id.
//   No wait reaches past the time-out, which bounds each request with its
//   resends: when the next wait would, the last failure stands. The policy
//   names the clock that sets that bound and the way a wait is made (the
//   steady clock and sleeping, unless a test puts its own in their place).
//   A time-out (22) and every other failure end the execution at once.
//   Every resend is counted by its cause (retries()).
// - A request refused with 413 is split in halves, each sent on its own
//   (part block ids "<block id>.<first row>-<last row>", rows counted
//   from 0 within the block), and their results are joined in order. A
//   single row refused with 413 is status 2, with the server's detail,
//   which names its limit.
// - A delivery may be of some of the block's rows (a part of a block sent
//   in parts, parallel_delivery.h): it works as for a block, its request
//   carrying the part's id, and a 413 splits its own rows further. Given a
//   stop signal, it gives up (a stopped outcome) when the signal is raised,
//   between requests and during the wait before a resend.
// - Results are matched to the service's output fields by name: the
//   results table has one column per output field, in the service's order.
// - A request that only reads (the version, a service's description) is
//   sent again by the same rule, with the same back-off and budget, but
//   only after a connection that broke under it or a 502, 503 or 504: the
//   answers of a proxy in front of several servers when the one it chose
//   went away, or when none is there yet. A 408 or 429 stands (a 429 at the
//   version is the back-off after failed logins: resending is a login more).
#ifndef ZXCONNECTORS_BLOCK_DELIVERY_H
#define ZXCONNECTORS_BLOCK_DELIVERY_H

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "connectors/retry_tally.h"
#include "connectors/stop_signal.h"
#include "connectors/transport.h"

namespace zxconnectors {

// The policy's own clock and wait: the steady clock, and a real sleep.
Deadline steadyNow();
void sleepFor(Milliseconds wait);

struct DeliveryPolicy {
    int retries = 3;                      // resends after a transient failure
    Milliseconds firstBackOff{100};       // doubled for every further resend
    Milliseconds longestBackOff{5000};
    // The clock of the time-out: it sets the deadline of a request with its
    // resends and tells whether a wait would reach past it. The transports
    // keep their deadlines by the steady clock, so only a test with a
    // transport of its own puts another clock here.
    std::function<Deadline()> now = steadyNow;
    // Makes the wait before a resend; empty: a real wait, which the stop
    // signal ends early.
    std::function<void(Milliseconds)> sleep;
};

// The id of a block's rows: the block id for all of them, else
// "<block id>.<first row>-<last row>".
std::string partId(const std::string& blockId, RowRange rows, std::size_t blockRows);

class BlockDelivery {
public:
    // stop: the signal that ends the delivery early; null for none.
    BlockDelivery(Transport& transport, DeliveryPolicy policy = {}, const StopSignal* stop = nullptr);

    // Runs the service on request's rows; results receives one row per
    // result row. On failure, results is left empty.
    Outcome deliver(const std::string& service, const std::string& blockId, const zxprotocol::RunRequest& request,
                    const std::vector<zxprotocol::Field>& outputs, zxprotocol::ValueTable& results,
                    Milliseconds timeout) {
        return deliver(service, blockId, request, allRows(request), outputs, results, timeout);
    }
    // The same for the rows given of the block.
    Outcome deliver(const std::string& service, const std::string& blockId, const zxprotocol::RunRequest& request,
                    RowRange rows, const std::vector<zxprotocol::Field>& outputs, zxprotocol::ValueTable& results,
                    Milliseconds timeout);

    // Makes read (given the deadline of all its tries) until it succeeds or
    // fails for good, as the rule above for a request that only reads.
    Outcome readWithResends(Milliseconds timeout, const std::function<Outcome(Deadline)>& read);
    // The resends made since the tally was last cleared, by cause.
    const RetryTally& retries() const noexcept { return retries_; }
    void clearRetries() noexcept { retries_.clear(); }

private:
    // Makes attempt until it succeeds, fails with an outcome resendable does
    // not accept, or the resends run out; each resend is counted in tally
    // (null: not counted, as for the reads).
    Outcome withResends(Milliseconds timeout, bool (*resendable)(const Outcome&), RetryTally* tally,
                        const std::function<Outcome(Deadline)>& attempt);
    Outcome sendWithRetries(const std::string& service, const std::string& blockId,
                            const zxprotocol::RunRequest& request, RowRange rows, zxprotocol::RunReply& reply,
                            Milliseconds timeout);
    Milliseconds backOff(int resend);
    // The wait before a resend; false when the stop signal ended it.
    bool waitBeforeResend(Milliseconds wait);

    Transport* transport_;
    const StopSignal* stop_;
    // Behind a pointer, as its functions are not of standard layout and the
    // connector that holds a BlockDelivery must be (service_connector.h).
    std::unique_ptr<const DeliveryPolicy> policy_;
    std::mt19937_64 random_;
    RetryTally retries_;
    zxprotocol::RunReply reply_;  // the last reply, kept for the room of its rows
};

// Appends the reply's rows to results, each value in the column of the
// output field of its name; false when an output field is not in the reply.
bool joinReply(const zxprotocol::RunReply& reply, const std::vector<zxprotocol::Field>& outputs,
               zxprotocol::ValueTable& results, std::string& reason);

}  // namespace zxconnectors

#endif

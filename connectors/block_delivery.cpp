#include "connectors/block_delivery.h"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zxconnectors {

namespace {

// Whether the reply's columns are the output fields in the service's order,
// so that its rows are the results as they stand.
bool inOutputOrder(const zxprotocol::RunReply& reply, const std::vector<zxprotocol::Field>& outputs) {
    if (reply.outputs.size() != outputs.size() || reply.rows.columns() != outputs.size()) return false;
    for (std::size_t field = 0; field < outputs.size(); ++field) {
        if (reply.outputs[field] != outputs[field].name) return false;
    }
    // A name given twice is matched to its first column, which joinReply does.
    std::unordered_set<std::string_view> names;
    names.reserve(outputs.size());
    for (const zxprotocol::Field& field : outputs) {
        if (!names.insert(field.name).second) return false;
    }
    return true;
}

// A block is a pure function's input: it may be sent again after every
// transient failure, even one that came after the server had read it.
bool blockResendable(const Outcome& outcome) { return outcome.transient(); }

// A read only after a broken connection, 502, 503 or 504: a 408 is the
// server's own time-out, and a 429 at the version is the back-off after
// failed logins, which a resend would count as one more.
bool readResendable(const Outcome& outcome) {
    return outcome.transient() && outcome.status != 408 && outcome.status != 429;
}

}  // namespace

Deadline steadyNow() { return Clock::now(); }

void sleepFor(Milliseconds wait) { std::this_thread::sleep_for(wait); }

std::string partId(const std::string& blockId, RowRange rows, std::size_t blockRows) {
    if (rows.first == 0 && rows.count == blockRows) return blockId;
    return blockId + "." + std::to_string(rows.first) + "-" + std::to_string(rows.end() - 1);
}

BlockDelivery::BlockDelivery(Transport& transport, DeliveryPolicy policy, const StopSignal* stop)
    : transport_(&transport),
      stop_(stop),
      policy_(std::make_unique<const DeliveryPolicy>(std::move(policy))),
      random_(std::random_device{}()) {}

bool joinReply(const zxprotocol::RunReply& reply, const std::vector<zxprotocol::Field>& outputs,
               zxprotocol::ValueTable& results, std::string& reason) {
    std::unordered_map<std::string_view, std::size_t> columnOf;
    for (std::size_t column = 0; column < reply.outputs.size(); ++column) columnOf.emplace(reply.outputs[column], column);
    std::vector<std::size_t> source(outputs.size());
    for (std::size_t field = 0; field < outputs.size(); ++field) {
        auto found = columnOf.find(outputs[field].name);
        if (found == columnOf.end()) {
            reason = "the results have no output " + outputs[field].name;
            return false;
        }
        source[field] = found->second;
    }
    const zxprotocol::ValueTable& rows = reply.rows;
    for (std::size_t row = 0; row < rows.rows(); ++row) {
        results.addRow();
        for (std::size_t field = 0; field < outputs.size(); ++field) {
            if (rows.present(row, source[field])) results.set(field, rows.view(row, source[field]));
        }
    }
    return true;
}

Outcome BlockDelivery::deliver(const std::string& service, const std::string& blockId,
                               const zxprotocol::RunRequest& request, RowRange rows,
                               const std::vector<zxprotocol::Field>& outputs, zxprotocol::ValueTable& results,
                               Milliseconds timeout) {
    results.reset(outputs.size());
    const std::size_t total = request.rows.rows();
    std::vector<RowRange> pending{rows};  // a stack: the next part to send is at the back
    while (!pending.empty()) {
        RowRange part = pending.back();
        pending.pop_back();
        zxprotocol::RunReply& reply = reply_;
        Outcome outcome = stopRaised(stop_) ? stoppedOutcome()
                                            : sendWithRetries(service, partId(blockId, part, total), request, part,
                                                              reply, timeout);
        if (outcome.status == connectorTooLarge && part.count > 1) {
            std::size_t half = part.count / 2;
            pending.push_back(RowRange{part.first + half, part.count - half});
            pending.push_back(RowRange{part.first, half});
            continue;
        }
        if (outcome.status == connectorTooLarge) {
            outcome.status = connectorRowTooLarge;
            outcome.message = "One row is beyond the server's limit on its own: " + outcome.message;
        }
        std::string reason;
        if (outcome.ok() && results.rows() == 0 && inOutputOrder(reply, outputs)) {
            std::swap(results, reply.rows);  // the usual case: nothing to rearrange or copy
        } else if (outcome.ok() && !joinReply(reply, outputs, results, reason)) {
            outcome = Outcome::failure(connectorBadReply, "The server's reply cannot be understood", reason);
        }
        if (!outcome.ok()) {
            results.reset(outputs.size());
            return outcome;
        }
    }
    return Outcome::success();
}

Outcome BlockDelivery::sendWithRetries(const std::string& service, const std::string& blockId,
                                       const zxprotocol::RunRequest& request, RowRange rows,
                                       zxprotocol::RunReply& reply, Milliseconds timeout) {
    return withResends(timeout, &blockResendable, &retries_, [&](Deadline deadline) {
        reply.outputs.clear();
        reply.rows.reset(0);  // keeping its room for the next reply
        return transport_->run(service, blockId, request, rows, reply, deadline);
    });
}

Outcome BlockDelivery::readWithResends(Milliseconds timeout, const std::function<Outcome(Deadline)>& read) {
    return withResends(timeout, &readResendable, nullptr, read);
}

Outcome BlockDelivery::withResends(Milliseconds timeout, bool (*resendable)(const Outcome&), RetryTally* tally,
                                   const std::function<Outcome(Deadline)>& attempt) {
    const Deadline deadline = policy_->now() + timeout;
    int resends = 0;
    int lostResends = 0;
    while (true) {
        Outcome outcome = attempt(deadline);
        if (outcome.ok() || !resendable(outcome) || resends >= policy_->retries) return outcome;
        if (outcome.connectionLost && lostResends >= transport_->lostConnectionResends()) return outcome;
        Milliseconds wait = outcome.retryAfter ? *outcome.retryAfter : backOff(resends);
        if (policy_->now() + wait >= deadline) return outcome;
        if (!waitBeforeResend(wait)) return stoppedOutcome();
        if (tally != nullptr) tally->count(outcome);
        ++resends;
        if (outcome.connectionLost) ++lostResends;
    }
}

bool BlockDelivery::waitBeforeResend(Milliseconds wait) {
    if (policy_->sleep) {
        policy_->sleep(wait);
        return !stopRaised(stop_);
    }
    if (stop_ != nullptr) return stop_->sleepUnlessRaised(wait);
    sleepFor(wait);
    return true;
}

// firstBackOff * 2^resend, between a half and the whole of it.
Milliseconds BlockDelivery::backOff(int resend) {
    int64_t full = policy_->firstBackOff.count() << std::min(resend, 20);
    full = std::min<int64_t>(full, policy_->longestBackOff.count());
    std::uniform_int_distribution<int64_t> share(full / 2, full);
    return Milliseconds{share(random_)};
}

}  // namespace zxconnectors

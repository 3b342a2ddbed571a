/*
 * Cuts a block's rows into parts, sends the parts at once and joins their results in row order.
 * deliver prepares one job, one outcome and one result table per part, and each job writes only
 * the slots of its own index, so the slots need no lock. Once runAll has returned, blockOutcome
 * settles the outcome and, if it is a success, joinResults merges the tables. These vectors are
 * members reused from block to block, so one object handles one deliver call at a time.
 */
#include "connectors/parallel_delivery.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zxconnectors {

Outcome ParallelDelivery::deliver(const std::string& service, const std::string& blockId,
                                  const zxprotocol::RunRequest& request,
                                  const std::vector<zxprotocol::Field>& outputs, zxprotocol::ValueTable& results,
                                  Milliseconds timeout, int connections) {
    results.reset(outputs.size());  // whatever fails below, no earlier block's results stand
    parts_ = partsOf(request.rows.rows(), connections);
    if (parts_.size() == 1) {
        return transports_.delivery(0).deliver(service, blockId, request, outputs, results, timeout);
    }
    transports_.makeLanes(parts_.size());
    // The slots get their full size before any job runs, since resizing would move them under the
    // writing threads. partResults_ only grows and may hold tables of an earlier, larger block, so
    // loops must go by parts_.size().
    outcomes_.assign(parts_.size(), Outcome::success());
    if (partResults_.size() < parts_.size()) partResults_.resize(parts_.size());
    jobs_.clear();
    for (std::size_t index = 0; index < parts_.size(); ++index) {
        // The references captured here stay valid because runAll returns only when every job has
        // ended.
        jobs_.emplace_back([this, index, &service, &blockId, &request, &outputs, timeout] {
            outcomes_[index] = deliverOne(index, service, blockId, request, outputs, timeout);
        });
    }
    StopSignal& stop = transports_.stopSignal();
    stop.clear();
    workers_.runAll(jobs_);
    // Lowered again because a block that goes whole does not clear the signal itself.
    stop.clear();
    Outcome outcome = blockOutcome();
    if (!outcome.ok()) {
        results.reset(outputs.size());
        return outcome;
    }
    joinResults(results);
    return outcome;
}

Outcome ParallelDelivery::deliverOne(std::size_t index, const std::string& service, const std::string& blockId,
                                      const zxprotocol::RunRequest& request,
                                      const std::vector<zxprotocol::Field>& outputs, Milliseconds timeout) noexcept {
    Outcome outcome;
    try {
        Deadline start = Clock::now();
        outcome = transports_.ready(index, start + timeout);
        if (outcome.ok()) {
            // The open counts against the part's time-out.
            Milliseconds left = timeout - std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
            // With a time-out of 5000 ms and an open that took 1200 ms, the delivery gets 3800 ms;
            // it gets 1 ms when the open used up everything.
            outcome = transports_.delivery(index).deliver(service, blockId, request, parts_[index], outputs,
                                                          partResults_[index], std::max(left, Milliseconds{1}));
        }
    } catch (const std::exception& failure) {
        outcome = Outcome::failure(connectorBadReply, "The connector failed", failure.what());
    } catch (...) {
        outcome = Outcome::failure(connectorBadReply, "The connector failed", "an unknown failure");
    }
    // A part that was itself stopped does not raise the signal again.
    if (!outcome.ok() && !outcome.stopped) transports_.stopSignal().raise();
    return outcome;
}

// Outcomes of success, stopped and 503, in that order, give the 503; a stopped outcome is returned
// only when no part failed by itself.
Outcome ParallelDelivery::blockOutcome() const {
    const Outcome* stopped = nullptr;
    for (const Outcome& outcome : outcomes_) {
        if (outcome.ok()) continue;
        if (!outcome.stopped) return outcome;
        if (stopped == nullptr) stopped = &outcome;
    }
    return stopped != nullptr ? *stopped : Outcome::success();
}

void ParallelDelivery::joinResults(zxprotocol::ValueTable& results) {
    std::size_t rows = 0, textBytes = 0;
    for (std::size_t index = 0; index < parts_.size(); ++index) {
        rows += partResults_[index].rows();
        textBytes += partResults_[index].textBytes();
    }
    // The swap spares copying the first part, so the loop below starts at part 1.
    std::swap(results, partResults_[0]);  // the first part's rows as they stand
    results.reserve(rows, textBytes);
    for (std::size_t index = 1; index < parts_.size(); ++index) {
        const zxprotocol::ValueTable& part = partResults_[index];
        if (part.columns() == 0) {
            results.addRowsWithoutColumns(part.rows());
            continue;
        }
        for (std::size_t row = 0; row < part.rows(); ++row) {
            results.addRow();
            for (std::size_t column = 0; column < part.columns(); ++column) {
                if (part.present(row, column)) results.set(column, part.view(row, column));
            }
        }
    }
}

}  // namespace zxconnectors

// One execution of the service on a block, with the block's parts in flight
// at once: the block is cut into parts (block_parts.h), one per transport of
// the pool; the calling thread sends the first part and the sending threads
// the others, each part encoded, sent, resent and decoded on its own thread
// exactly as BlockDelivery sends a block (its own id "<block id>.<first
// row>-<last row>", its own time-out, its own 413 split). The results are
// joined in row order. A part that fails raises the pool's stop signal, so
// that the others give up at once; the block's outcome is then that of the
// first part in row order that failed of its own accord, and its results
// are empty. A block that goes whole (one connection, or few rows) is sent
// as BlockDelivery sends it, under the block id, and no thread is started.
#ifndef ZXCONNECTORS_PARALLEL_DELIVERY_H
#define ZXCONNECTORS_PARALLEL_DELIVERY_H

#include <string>
#include <vector>

#include "connectors/block_parts.h"
#include "connectors/sending_threads.h"
#include "connectors/transport_pool.h"

namespace zxconnectors {

class ParallelDelivery {
public:
    explicit ParallelDelivery(TransportPool& transports) : transports_(transports) {}

    // As BlockDelivery::deliver, on up to connections connections at once.
    Outcome deliver(const std::string& service, const std::string& blockId, const zxprotocol::RunRequest& request,
                    const std::vector<zxprotocol::Field>& outputs, zxprotocol::ValueTable& results,
                    Milliseconds timeout, int connections);

private:
    // Sends part index on its transport, opening it first when it is not yet.
    Outcome deliverOne(std::size_t index, const std::string& service, const std::string& blockId,
                        const zxprotocol::RunRequest& request, const std::vector<zxprotocol::Field>& outputs,
                        Milliseconds timeout) noexcept;
    // The block's outcome from its parts'.
    Outcome blockOutcome() const;
    void joinResults(zxprotocol::ValueTable& results);

    TransportPool& transports_;
    std::vector<RowRange> parts_;
    std::vector<Outcome> outcomes_;
    std::vector<zxprotocol::ValueTable> partResults_;  // kept from block to block for their room
    std::vector<SendingThreads::Job> jobs_;
    SendingThreads workers_;  // last: its threads go first
};

}  // namespace zxconnectors

#endif

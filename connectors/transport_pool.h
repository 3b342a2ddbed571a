// The transports of one connector, one per connection: the first is made
// with the connector and carries the information calls (version, describe)
// and every block sent whole; the others are made when a block is first sent
// in that many parts, with the same maker and credentials, and opened on
// their first use against the address the last open gave. Integrated
// authentication, once switched on, holds for every transport, those made
// later too; the credentials are the connector's one copy, which all of
// them read, so a change holds for all. Every transport watches the pool's
// stop signal, and each has a BlockDelivery of its own (its resends, its
// back-off, the room of its replies).
#ifndef ZXCONNECTORS_TRANSPORT_POOL_H
#define ZXCONNECTORS_TRANSPORT_POOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/block_delivery.h"
#include "connectors/credentials.h"
#include "connectors/stop_signal.h"
#include "connectors/transport.h"

namespace zxconnectors {

using TransportMaker = std::function<std::unique_ptr<Transport>(const Credentials&)>;

class TransportPool {
public:
    TransportPool(TransportMaker makeTransport, const Credentials& credentials, DeliveryPolicy policy);
    TransportPool(const TransportPool&) = delete;
    TransportPool& operator=(const TransportPool&) = delete;

    Transport& first() noexcept { return *lanes_.front()->transport; }
    StopSignal& stopSignal() noexcept { return stop_; }

    // Whether the deadline of an open comes from the time-out set, or stands
    // in for one not set yet (Transport::openBeforeTimeOut).
    enum class TimeOut { set, notYetSet };

    // Opens the first transport; the others open against the same address
    // when next used.
    Outcome open(std::string_view url, int64_t port, Deadline deadline, TimeOut timeOut = TimeOut::set);
    // Switches every transport to integrated authentication; the first's
    // outcome when it cannot.
    Outcome useIntegratedAuth();

    // Makes the transports up to count (throws when one cannot be made), on
    // the caller's thread, before ready() is called on the parts' threads.
    void makeLanes(std::size_t count);
    // Transport index (made) opened against the last open's address.
    Outcome ready(std::size_t index, Deadline deadline);
    BlockDelivery& delivery(std::size_t index) noexcept { return *lanes_[index]->delivery; }
    // The resends of every transport's delivery since they were last
    // cleared; called between executions, when no part is under way.
    RetryTally retries() const noexcept;
    void clearRetries() noexcept;

private:
    struct Address {
        std::string url;
        int64_t port = 0;
        bool operator==(const Address&) const = default;
    };
    struct Lane {
        std::unique_ptr<Transport> transport;
        std::unique_ptr<BlockDelivery> delivery;
        std::optional<Address> opened;  // the address it was last opened against
    };

    void addLane();

    TransportMaker makeTransport_;
    const Credentials& credentials_;
    DeliveryPolicy policy_;
    StopSignal stop_;
    std::optional<Address> address_;  // of the last open
    bool integratedAuth_ = false;
    bool firstReached_ = false;  // the first transport was open against address_ when the lanes were made
    std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace zxconnectors

#endif

#include "connectors/transport_pool.h"

#include <stdexcept>
#include <utility>

namespace zxconnectors {

TransportPool::TransportPool(TransportMaker makeTransport, const Credentials& credentials, DeliveryPolicy policy)
    : makeTransport_(std::move(makeTransport)), credentials_(credentials), policy_(std::move(policy)) {
    addLane();
}

void TransportPool::addLane() {
    auto lane = std::make_unique<Lane>();
    lane->transport = makeTransport_(credentials_);
    if (lane->transport == nullptr) throw std::runtime_error("a transport cannot be made");
    lane->transport->watch(&stop_);
    if (integratedAuth_) (void)lane->transport->useIntegratedAuth();  // the first one's outcome stood for all
    lane->delivery = std::make_unique<BlockDelivery>(*lane->transport, policy_, &stop_);
    lanes_.push_back(std::move(lane));
}

Outcome TransportPool::open(std::string_view url, int64_t port, Deadline deadline, TimeOut timeOut) {
    Lane& lane = *lanes_.front();
    Address address{std::string(url), port};
    // The run connection opened right after the information connection that
    // reached the same server: its check would only repeat the one just made.
    if (lane.opened == address && address_ == address) return Outcome::success();
    address_ = std::move(address);
    lane.opened.reset();
    Outcome outcome = timeOut == TimeOut::set ? lane.transport->open(url, port, deadline)
                                              : lane.transport->openBeforeTimeOut(url, port, deadline);
    if (outcome.ok()) lane.opened = address_;
    return outcome;
}

Outcome TransportPool::useIntegratedAuth() {
    Outcome outcome = first().useIntegratedAuth();
    if (!outcome.ok()) return outcome;
    integratedAuth_ = true;
    for (std::size_t index = 1; index < lanes_.size(); ++index) (void)lanes_[index]->transport->useIntegratedAuth();
    return outcome;
}

void TransportPool::makeLanes(std::size_t count) {
    while (lanes_.size() < count) addLane();
    // Settled here, on the caller's thread, before the parts' threads read
    // it: ready(0) may open the first transport meanwhile.
    firstReached_ = address_.has_value() && lanes_.front()->opened == address_;
}

Outcome TransportPool::ready(std::size_t index, Deadline deadline) {
    Lane& lane = *lanes_[index];
    if (!address_) return Outcome::failure(connectorOutOfOrder, "No connection is open");
    if (lane.opened == address_) return Outcome::success();
    // The first transport has reached the server: a further one need not check again.
    Outcome outcome = index > 0 && firstReached_
                          ? lane.transport->openBeside(address_->url, address_->port, deadline)
                          : lane.transport->open(address_->url, address_->port, deadline);
    if (outcome.ok()) lane.opened = address_;
    return outcome;
}

RetryTally TransportPool::retries() const noexcept {
    RetryTally sum;
    for (const std::unique_ptr<Lane>& lane : lanes_) sum.add(lane->delivery->retries());
    return sum;
}

void TransportPool::clearRetries() noexcept {
    for (const std::unique_ptr<Lane>& lane : lanes_) lane->delivery->clearRetries();
}

}  // namespace zxconnectors

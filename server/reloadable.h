// A value the server reads on every request and an operator may replace
// while it serves (the users file, the TLS certificate, on SIGHUP): each
// reader takes the snapshot current at that moment and keeps it for as long
// as it needs it, so a replacement never changes what a request under way
// started with, and no reader locks per request.
#ifndef ZXSERVER_RELOADABLE_H
#define ZXSERVER_RELOADABLE_H

#include <atomic>
#include <memory>
#include <utility>

namespace zxserver {

template <typename T>
class Reloadable {
public:
    explicit Reloadable(std::shared_ptr<const T> first) : current_(std::move(first)) {}
    Reloadable(const Reloadable&) = delete;
    Reloadable& operator=(const Reloadable&) = delete;

    std::shared_ptr<const T> current() const { return current_.load(); }
    void replace(std::shared_ptr<const T> next) { current_.store(std::move(next)); }

private:
    std::atomic<std::shared_ptr<const T>> current_;
};

}  // namespace zxserver

#endif

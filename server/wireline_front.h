// The wireline form of the protocol: a TCP listener, one thread per
// connection, frames read with time-outs and answered one at a time.
#ifndef ZXSERVER_WIRELINE_FRONT_H
#define ZXSERVER_WIRELINE_FRONT_H

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/front_context.h"

namespace zxserver {

class WirelineFront {
public:
    explicit WirelineFront(const FrontContext& context) : context_(context) {}
    ~WirelineFront();
    WirelineFront(const WirelineFront&) = delete;
    WirelineFront& operator=(const WirelineFront&) = delete;

    // Listens on options.listenAddress:port (0: a free port).
    bool start(int port, std::string& reason);
    int port() const noexcept { return port_; }
    // Stops accepting; every connection ends once the request it is
    // answering (if any) is answered.
    void stop();

private:
    struct Connection {
        int socket = -1;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void acceptConnections();
    void serve(Connection& connection);
    void joinFinished();

    FrontContext context_;
    int listener_ = -1;
    int port_ = -1;
    int wakeRead_ = -1;   // readable once the front stops
    int wakeWrite_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace zxserver

#endif

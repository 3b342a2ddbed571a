// The wireline form of the protocol: a TCP listener, one thread per
// connection, frames read with time-outs and answered one at a time.
// A connection beyond the limits of connections at once (all peers, or one
// peer address) is refused at once with an error reply; a connection must
// say hello within its time, and before it has authenticated may send
// only small frames.
#ifndef ZXSERVER_WIRELINE_FRONT_H
#define ZXSERVER_WIRELINE_FRONT_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/front_context.h"

namespace zxserver {

class WirelineFront {
public:
    // Starts the thread that serves one connection; may throw
    // std::system_error (out of threads), which refuses that connection.
    using WorkerStart = std::function<std::thread(std::function<void()>)>;
    static std::thread startThread(std::function<void()> work) { return std::thread(std::move(work)); }

    explicit WirelineFront(const FrontContext& context, WorkerStart startWorker = startThread)
        : context_(context), startWorker_(std::move(startWorker)) {}
    ~WirelineFront();
    WirelineFront(const WirelineFront&) = delete;
    WirelineFront& operator=(const WirelineFront&) = delete;

    // Listens on options.listenAddress:port (0: a free port).
    bool start(int port, std::string& reason);
    int port() const noexcept { return port_; }
    // Stops accepting (the listener is closed when this returns); every
    // connection ends once the request it is answering (if any) is answered.
    void stopAccepting();
    // stopAccepting(), then waits for every connection to end.
    void stop();

private:
    struct Connection {
        int socket = -1;
        std::string peerAddress;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void acceptConnections();
    void admit(int socket);
    // The refusal for a connection beyond a limit; empty when it may be served.
    std::string refusalFor(const std::string& peerAddress) const;
    void refuse(int socket, const std::string& detail);
    void serve(Connection& connection);
    void release(const Connection& connection);
    void joinFinished();

    FrontContext context_;
    WorkerStart startWorker_;
    int listener_ = -1;
    int port_ = -1;
    int wakeRead_ = -1;   // readable once the front stops
    int wakeWrite_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;    // the connections and the counts below
    std::list<std::unique_ptr<Connection>> connections_;
    std::size_t served_ = 0;                        // connections being served
    std::map<std::string, std::size_t> perPeer_;    // of them, per peer address
};

}  // namespace zxserver

#endif

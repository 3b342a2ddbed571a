// httplib's server with the connection handling of our own: every accepted
// connection is admitted (at most so many at once, and so many per peer
// address) or refused at once with 503, then served on a worker of its own
// through a GuardedStream, over plain TCP or TLS alike, so that a slow,
// endless or flooding peer holds no more than the limits allow. httplib
// still parses each request and routes it to the handlers.
#ifndef ZXSERVER_GUARDED_HTTP_SERVER_H
#define ZXSERVER_GUARDED_HTTP_SERVER_H

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/connection_admission.h"
#include "server/connection_transport.h"
#include "server/guarded_stream.h"
#include "server/reloadable.h"
#include "server/tls_transport.h"
#include "server/worker_start.h"

namespace zxserver {

struct GuardSettings {
    StreamLimits stream;
    std::size_t connections = 512;        // served at once
    std::size_t connectionsPerPeer = 64;  // served at once for one peer address
    std::size_t keepAliveRequests = 100000;
};

// A connection ended without a request served: the peer ("address:port")
// and the status answered (503 refused, 408 headers too slow, 431 headers
// too large, 400 not HTTP; 0 when nothing could be answered).
using ConnectionNote = std::function<void(const std::string& peer, int status)>;

class GuardedHttpServer final : public httplib::Server {
public:
    // tls: null for plain HTTP; else it outlives the server, and each
    // handshake uses the context it holds when the connection is accepted.
    GuardedHttpServer(const GuardSettings& settings, const Reloadable<TlsContext>* tls, WorkerStart start,
                      ConnectionNote note);
    ~GuardedHttpServer() override;

    // httplib's logger, called after each reply has gone out; a reply that
    // says "Connection: close" ends its connection here too.
    void logReplies(httplib::Logger logger);
    // Called on the serving thread after each request httplib was handed,
    // answered or not (a reply the peer did not take is never logged).
    void afterEachRequest(std::function<void()> hook) { afterRequest_ = std::move(hook); }
    // Lets the pending connections queue as deep as the system allows
    // (httplib listens with a short backlog). Call after binding.
    void widenBacklog();
    // Serves one connection's requests on the calling thread, as a worker
    // serves an accepted one, until the transport ends.
    void serveConnection(ConnectionTransport& transport);
    // After stop(): waits until no request is under way (its head read, its
    // reply not yet written) or the deadline has passed; false when some
    // still are.
    bool awaitRequestsUnderWay(std::chrono::steady_clock::time_point deadline);
    // After stop(): shuts down every connection still open (idle kept-alive
    // ones too) and joins every worker.
    void closeConnections();
    // The connections admitted and not yet let go of (a test waits on it).
    std::size_t connectionsServed() const { return admission_.served(); }

private:
    bool process_and_close_socket(socket_t socket) override;
    void serveAdmitted(int socket);
    void serveRequests(ConnectionTransport& transport, const std::function<bool()>& goOn);
    // A refused connection is answered without waiting on the peer: this
    // runs on the accepting thread.
    void refuseAtOnce(int socket, const std::string& peer, int peerPort, const std::string& reason);
    void answerHead(GuardedStream& stream, HeadOutcome outcome);
    void reapWorkers(bool all);

    class UnderWay;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    const GuardSettings settings_;
    const Reloadable<TlsContext>* const tls_;
    const WorkerStart start_;
    const ConnectionNote note_;
    std::function<void()> afterRequest_;
    ConnectionAdmission admission_;
    std::mutex workersMutex_;
    std::list<Worker> workers_;
    // Requests whose head is read and whose reply is not yet written. The
    // count alone is touched per request; the mutex and the condition only
    // once a stop waits for it to come to 0.
    std::atomic<std::size_t> underWay_{0};
    std::atomic<bool> awaitingUnderWay_{false};
    std::mutex underWayMutex_;
    std::condition_variable underWayEnded_;
};

}  // namespace zxserver

#endif

// The HTTP form of the protocol (plain or over TLS), served with cpp-httplib:
// GET /v1/version, GET /v1/services (the catalog), GET /v1/services/NAME,
// POST /v1/services/NAME/run, and a JSON error body for every failure.
#ifndef ZXSERVER_HTTP_FRONT_H
#define ZXSERVER_HTTP_FRONT_H

#include <memory>
#include <string>

#include "server/connection_transport.h"
#include "server/front_context.h"
#include "server/worker_start.h"

namespace zxserver {

class HttpFront {
public:
    // startWorker starts the thread that serves an accepted connection (a
    // test makes it fail).
    HttpFront(const FrontContext& context, bool tls, WorkerStart startWorker = startWorkerThread);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds options.listenAddress:port (0: a free port) and starts serving.
    bool start(int port, std::string& reason);
    int port() const noexcept;
    // Stops accepting (the listener is closed when this returns).
    void stopAccepting();
    // Stops accepting, lets the requests under way finish (for at most
    // options.graceSeconds), closes every connection.
    void stop();
    // HTTPS: reads the certificate and key files again for the handshakes
    // to come; the line to log (what was loaded, or why the old one is
    // kept). Plain HTTP: empty.
    std::string reloadCertificate();
    // The connections being served now: admitted and not yet let go of.
    std::size_t connectionsServed() const;

    // Serves one connection's bytes on the calling thread with the routes
    // and handlers of this front, as an accepted connection is served, but
    // without a listener (the fuzz target feeds it).
    void serveConnection(ConnectionTransport& transport);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zxserver

#endif

/*
 * Answers metrics scrapes and health probes over HTTP, without credentials and on loopback
 * addresses only. start() checks the address, builds a guarded server with its routes, binds it
 * and runs the accept loop on a thread of its own; stop() takes this down again, and the
 * destructor calls it. Whether the server pointer is set tells a started front from a stopped one.
 * The handlers read the metrics and readiness objects by reference at each request.
 */
#include "server/metrics_front.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "server/guarded_http_server.h"
#include "server/listener_thread.h"
#include "server/sockets.h"

namespace zxserver {

namespace {

// A scraper and a probe or two: a few connections are plenty, and the
// limits keep a stuck client from holding more.
constexpr std::size_t metricsConnections = 16;
// 8u << 10 is 8192 bytes, and the body limit below is 4096.
constexpr std::size_t requestHeaderBytes = 8u << 10;
constexpr std::size_t requestBodyBytes = 4u << 10;  // no endpoint here reads a body
constexpr std::size_t keepAliveRequests = 1000;

GuardSettings metricsGuardSettings(const ServerOptions& options) {
    const ConnectionLimits& limits = options.connectionLimits;
    GuardSettings settings;
    settings.stream.headerBytes = requestHeaderBytes;
    settings.stream.idle = std::chrono::seconds(options.keepAliveSeconds);
    settings.stream.header = std::chrono::seconds(limits.headerSeconds);
    // Bodies get the header's time limit, since no endpoint has a use for one.
    settings.stream.body = std::chrono::seconds(limits.headerSeconds);
    settings.stream.wait = std::chrono::seconds(options.readTimeoutSeconds);
    // Every client is on loopback, most often from the same address.
    settings.connections = metricsConnections;
    // Equal to the total, so a single address may take every slot.
    settings.connectionsPerPeer = metricsConnections;
    settings.keepAliveRequests = keepAliveRequests;
    return settings;
}

void sendNotFound(httplib::Response& response) {
    response.status = 404;
    response.set_content("not found: this listener serves GET /metrics, /healthz and /readyz\n",
                         "text/plain; charset=utf-8");
}

}  // namespace

struct MetricsFront::Impl {
    Impl(const ServerOptions& options, const ServerMetrics& metrics, const Readiness& readiness)
        : options(options), metrics(metrics), readiness(readiness) {}

    void makeServer();

    // These three are borrowed: the caller must keep them alive as long as the front.
    const ServerOptions& options;
    const ServerMetrics& metrics;
    const Readiness& readiness;
    std::unique_ptr<GuardedHttpServer> server;
    std::thread thread;
    // The port really bound, also when port 0 was asked for; -1 while not listening.
    int port = -1;
};

MetricsFront::MetricsFront(const ServerOptions& options, const ServerMetrics& metrics, const Readiness& readiness)
    : impl_(std::make_unique<Impl>(options, metrics, readiness)) {}

// A std::thread destroyed while still joinable ends the process; stop() joins it first.
MetricsFront::~MetricsFront() { stop(); }

int MetricsFront::port() const noexcept { return impl_->port; }

void MetricsFront::Impl::makeServer() {
    server = std::make_unique<GuardedHttpServer>(metricsGuardSettings(options), nullptr, startWorkerThread, nullptr);
    // Takes the place of httplib's default socket options, so it must be set before binding.
    // SO_REUSEADDR lets a restarted server bind while old connections linger in TIME_WAIT.
    server->set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_tcp_nodelay(true);
    server->set_payload_max_length(requestBodyBytes);
    // The same number as in the guard settings, so both layers agree on when a connection has had
    // its last request.
    server->set_keep_alive_max_count(keepAliveRequests);
    server->set_keep_alive_timeout(options.keepAliveSeconds);
    server->set_read_timeout(options.readTimeoutSeconds, 0);
    server->set_write_timeout(options.readTimeoutSeconds, 0);
    addHealthRoutes(*server, readiness);
    // Capturing this is sound because Impl owns the server, and so outlives its handlers.
    server->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        sendMetrics(response, metrics);
    });
    // A body sent to any endpoint is not read: the reply closes the connection.
    auto refuseWithBody = [](const httplib::Request&, httplib::Response& response, const httplib::ContentReader&) {
        sendNotFound(response);
        // On a connection kept open, the unread body would be parsed as the next request.
        response.set_header("Connection", "close");
    };
    // The pattern matches every path, so a POST to /metrics gets the 404 as well.
    server->Post(".*", refuseWithBody);
    server->Put(".*", refuseWithBody);
    server->Patch(".*", refuseWithBody);
    server->Delete(".*", refuseWithBody);
    server->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            // httplib calls this for error statuses even when a handler has written its own body;
            // such a reply is left as it is.
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            if (response.status == 404) {
                sendNotFound(response);
            } else {
                response.set_content("the request could not be served\n", "text/plain; charset=utf-8");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    server->logReplies(nullptr);
}

// Call it on a stopped front. On false, reason is set and the front is stopped again, so start()
// may be retried.
bool MetricsFront::start(int port, std::string& reason) {
    Impl& impl = *impl_;
    const std::string& address = impl.options.metricsListenAddress;
    if (!isLoopbackListenAddress(address)) {
        reason = "the metrics listener serves without credentials, so on a loopback address only, not on " + address;
        return false;
    }
    impl.makeServer();
    // Cleared so that an earlier, unrelated error is not reported below; a bind that fails without
    // setting errno gives a reason without a system message.
    errno = 0;
    // bind_to_any_port returns the port chosen or a negative value, bind_to_port only a bool; both
    // become a port or -1.
    int bound = port == 0 ? impl.server->bind_to_any_port(address)
                          : (impl.server->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        reason = "cannot listen for metrics on " + address + " port " + std::to_string(port) +
                 (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        // No thread runs yet, so dropping the server is enough and a later stop() returns at once.
        impl.server.reset();
        return false;
    }
    impl.port = bound;
    if (!listenOnThread(*impl.server, impl.thread)) {
        reason = "the metrics listener ended at once";
        // The thread has ended but must still be joined, which stop() does.
        stop();
        return false;
    }
    return true;
}

// The order matters: the accept loop is told to end and its thread joined before the connections
// are closed, so that none is accepted afterwards, and the server is destroyed last because that
// thread uses it. A second call finds no server and does nothing.
void MetricsFront::stop() {
    Impl& impl = *impl_;
    if (!impl.server) return;
    impl.server->stop();
    if (impl.thread.joinable()) impl.thread.join();
    impl.server->closeConnections();
    impl.server.reset();
    impl.port = -1;
}

}  // namespace zxserver

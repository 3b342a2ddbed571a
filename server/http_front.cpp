#include "server/http_front.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "protocol/json_codec.h"
#include "server/basic_authentication.h"
#include "server/front_metrics.h"
#include "server/guarded_http_server.h"
#include "server/listener_thread.h"
#include "server/run_room.h"
#include "server/service_support.h"
#include "server/sockets.h"
#include "server/tls_reload.h"
#include "server/tls_transport.h"

namespace zxserver {

namespace {

using Clock = std::chrono::steady_clock;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::size_t keepAliveRequests = 100000;
// A refused request's body is read and dropped when it is no longer than
// this, so that its connection carries the next request; a longer one is
// not read at all, and its connection is closed after the reply.
constexpr std::size_t droppedBodyBytes = 64u << 10;
const char* const runPath = R"(/v1/services/([^/]+)/run)";

// What the access log needs of the request this thread is serving.
struct RequestNote {
    bool open = false;
    Clock::time_point start;
    std::size_t rows = 0;
    std::string user;
    std::size_t service = SIZE_MAX;  // the metrics' slot of the service named; beyond every slot: none
};
thread_local RequestNote currentRequest;

// The body is moved into the reply, not copied (as set_content would).
void sendJson(httplib::Response& response, int status, std::string body) {
    response.status = status;
    response.body = std::move(body);
    response.headers.erase("Content-Type");
    response.set_header("Content-Type", "application/json");
}

// The thread that serves a connection serves only it: its room is the
// connection's.
thread_local RunRoom runRoom;

void sendRefusal(httplib::Response& response, const Refusal& refusal) {
    sendJson(response, refusal.status, zxprotocol::encodeJson(refusal.error));
    if (refusal.status == 401) response.set_header("WWW-Authenticate", "Basic realm=\"zxsrvd\"");
    if (refusal.retryAfterSeconds) response.set_header("Retry-After", std::to_string(*refusal.retryAfterSeconds));
}

std::string lowerTrimmed(const std::string& text) { return asciiLower(trimBlanks(text)); }

// The Content-Length as a number; nothing when it is absent or not one.
std::optional<uint64_t> contentLength(const httplib::Request& request) {
    if (!request.has_header("Content-Length")) return std::nullopt;
    std::string text(trimBlanks(request.get_header_value("Content-Length")));
    uint64_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return length;
}

// After a refusal is set in response, of a request whose body is not
// wanted: a short body with a Content-Length is read and dropped, so that
// the connection carries the next request; any other is left unread, and
// the reply closes the connection (the guarded server then drops a little
// of what still comes, so that the close does not lose the reply).
void leaveBody(const httplib::Request& request, const httplib::ContentReader& reader, httplib::Response& response) {
    std::optional<uint64_t> length = contentLength(request);
    if (length && *length <= droppedBodyBytes && !request.has_header("Transfer-Encoding")) {
        int status = response.status;
        bool dropped = reader([](const char*, std::size_t) { return true; });
        response.status = status;  // a read that fails sets a status of its own
        if (dropped) return;
    }
    response.set_header("Connection", "close");
}

GuardSettings guardSettings(const ServerOptions& options, const ServerLimits& limits) {
    const ConnectionLimits& connections = options.connectionLimits;
    GuardSettings settings;
    settings.stream.headerBytes = limits.headerBytes;
    settings.stream.idle = std::chrono::seconds(options.keepAliveSeconds);
    settings.stream.header = std::chrono::seconds(connections.headerSeconds);
    settings.stream.body = std::chrono::seconds(connections.bodySeconds);
    settings.stream.wait = std::chrono::seconds(options.readTimeoutSeconds);
    settings.connections = connections.connections;
    settings.connectionsPerPeer = connections.connectionsPerPeer;
    settings.keepAliveRequests = keepAliveRequests;
    return settings;
}

}  // namespace

struct HttpFront::Impl {
    Impl(const FrontContext& context, bool tls, WorkerStart startWorker)
        : context(context), tls(tls), authenticator(context.users, context.logins), startWorker(std::move(startWorker)) {}

    void makeServer();
    void configure();
    void noteConnection(const std::string& peer, int status);
    Front front() const { return tls ? Front::https : Front::http; }
    void noteService(const httplib::Request& request);
    void countReply(int status, bool routed);
    void beginRequest();
    void endRequest(const httplib::Request& request, const httplib::Response& response);
    void closeRequestNote();
    bool authenticate(const httplib::Request& request, httplib::Response& response);
    // The run request's body, decompressed, within the limit; false with a
    // refusal when it cannot be had. unread tells whether none of the body
    // was read (the refusal came from the headers alone).
    bool readBody(const httplib::Request& request, const httplib::ContentReader& reader, std::string& body,
                  Refusal& refusal, bool& unread);
    void answerUnknownEndpoint(const httplib::Request& request, httplib::Response& response);

    void serveVersion(const httplib::Request& request, httplib::Response& response);
    void serveCatalog(const httplib::Request& request, httplib::Response& response);
    void serveDescribe(const httplib::Request& request, httplib::Response& response);
    void serveRun(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
    void serveMetrics(const httplib::Request& request, httplib::Response& response);
    void fillErrorBody(const httplib::Request& request, httplib::Response& response);

    FrontContext context;
    bool tls;
    BasicAuthenticator authenticator;
    WorkerStart startWorker;
    std::unique_ptr<Reloadable<TlsContext>> tlsContext;  // HTTPS only
    std::unique_ptr<GuardedHttpServer> server;
    std::thread thread;
    int port = -1;

    std::mutex mutex;
    std::condition_variable idle;
    int requestsUnderWay = 0;
};

HttpFront::HttpFront(const FrontContext& context, bool tls, WorkerStart startWorker)
    : impl_(std::make_unique<Impl>(context, tls, std::move(startWorker))) {}

HttpFront::~HttpFront() { stop(); }

int HttpFront::port() const noexcept { return impl_->port; }

bool HttpFront::start(int port, std::string& reason) {
    Impl& impl = *impl_;
    const ServerOptions& options = impl.context.options;
    if (impl.tls) {
        std::string detail;
        std::shared_ptr<const TlsContext> loaded = TlsContext::load(options.certificateFile, options.keyFile, detail);
        impl.tlsContext = loaded ? std::make_unique<Reloadable<TlsContext>>(std::move(loaded)) : nullptr;
        if (!impl.tlsContext) {
            reason = "cannot serve HTTPS with the certificate " + options.certificateFile + " and the key " +
                     options.keyFile + ": " + detail;
            return false;
        }
    }
    impl.makeServer();
    errno = 0;
    int bound = port == 0 ? impl.server->bind_to_any_port(options.listenAddress)
                          : (impl.server->bind_to_port(options.listenAddress, port) ? port : -1);
    if (bound <= 0) {
        reason = std::string("cannot listen for ") + (impl.tls ? "HTTPS" : "HTTP") + " on " + options.listenAddress +
                 " port " + std::to_string(port) + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        impl.server.reset();
        return false;
    }
    impl.port = bound;
    impl.server->widenBacklog();
    if (!listenOnThread(*impl.server, impl.thread)) {
        reason = std::string("the ") + (impl.tls ? "HTTPS" : "HTTP") + " listener ended at once";
        stop();
        return false;
    }
    return true;
}

void HttpFront::stopAccepting() {
    Impl& impl = *impl_;
    if (!impl.server) return;
    impl.server->stop();
    // The listener ends at once; no connection is admitted after it.
    if (impl.thread.joinable()) impl.thread.join();
}

void HttpFront::stop() {
    Impl& impl = *impl_;
    if (!impl.server) return;
    stopAccepting();
    auto deadline = Clock::now() + std::chrono::seconds(std::max(impl.context.options.graceSeconds, 0));
    impl.server->awaitRequestsUnderWay(deadline);
    {
        std::unique_lock lock(impl.mutex);
        impl.idle.wait_until(lock, deadline, [&] { return impl.requestsUnderWay == 0; });
    }
    // Idle keep-alive connections would otherwise hold the stop for their time-out.
    impl.server->closeConnections();
    impl.server.reset();
    impl.port = -1;
}

std::string HttpFront::reloadCertificate() {
    Impl& impl = *impl_;
    if (!impl.tlsContext) return {};
    const ServerOptions& options = impl.context.options;
    return reloadTlsContext(*impl.tlsContext, options.certificateFile, options.keyFile);
}

std::size_t HttpFront::connectionsServed() const { return impl_->server ? impl_->server->connectionsServed() : 0; }

void HttpFront::serveConnection(ConnectionTransport& transport) {
    if (!impl_->server) impl_->makeServer();
    impl_->server->serveConnection(transport);
}

void HttpFront::Impl::makeServer() {
    server = std::make_unique<GuardedHttpServer>(
        guardSettings(context.options, context.handler.limits()), tlsContext.get(),
        context.metrics ? countingConnections(startWorker, *context.metrics, front()) : startWorker,
        [this](const std::string& peer, int status) { noteConnection(peer, status); });
    configure();
}

// A connection ended before a request could be routed: refused at once, or
// headers too slow or too large.
void HttpFront::Impl::noteConnection(const std::string& peer, int status) {
    if (status != 0 && context.metrics) context.metrics->countRequest(front(), context.metrics->noService(), status);
    if (status == 0 || !context.log.enabled()) return;
    AccessRecord record;
    record.peer = peer;
    record.form = tls ? "https" : "http";
    record.request = "-";
    record.status = status;
    context.log.write(record);
}

void HttpFront::Impl::configure() {
    const ServerOptions& options = context.options;
    // httplib's default is SO_REUSEPORT, with which a second server on a
    // port in use would share it silently instead of failing to start.
    server->set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Replies go out at once: without it a delayed acknowledgement stalls
    // every request-reply exchange on a kept-alive connection.
    server->set_tcp_nodelay(true);
    server->set_payload_max_length(context.handler.limits().bodyBytes);
    server->set_keep_alive_max_count(keepAliveRequests);
    server->set_keep_alive_timeout(options.keepAliveSeconds);
    server->set_read_timeout(options.readTimeoutSeconds, 0);
    server->set_write_timeout(options.readTimeoutSeconds, 0);

    server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        beginRequest();
        // httplib would read the body of a PRI request, which no route
        // takes, into memory: it is answered unread.
        if (request.method != "PRI") return HandlerResponse::Unhandled;
        answerUnknownEndpoint(request, response);
        response.set_header("Connection", "close");
        return HandlerResponse::Handled;
    });
    server->Get("/v1/version", [this](const httplib::Request& request, httplib::Response& response) {
        serveVersion(request, response);
    });
    server->Get("/v1/services", [this](const httplib::Request& request, httplib::Response& response) {
        serveCatalog(request, response);
    });
    server->Get(R"(/v1/services/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        serveDescribe(request, response);
    });
    server->Post(runPath, [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) { serveRun(request, response, reader); });
    if (context.readiness) addHealthRoutes(*server, *context.readiness);
    server->Get("/metrics", [this](const httplib::Request& request, httplib::Response& response) {
        serveMetrics(request, response);
    });
    // Every other request that may carry a body gets a content reader too,
    // so that httplib never reads a body no route takes into memory.
    auto unknownWithBody = [this](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
        answerUnknownEndpoint(request, response);
        leaveBody(request, reader, response);
    };
    server->Post(".*", unknownWithBody);
    server->Put(".*", unknownWithBody);
    server->Patch(".*", unknownWithBody);
    server->Delete(".*", unknownWithBody);
    server->set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& request, httplib::Response& response) {
            fillErrorBody(request, response);
            return HandlerResponse::Handled;
        }));
    server->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        sendRefusal(response, makeRefusal(500, "Service failed", "the request could not be served"));
    });
    server->logReplies([this](const httplib::Request& request, const httplib::Response& response) {
        endRequest(request, response);
    });
    server->afterEachRequest([this] { closeRequestNote(); });
}

void HttpFront::Impl::beginRequest() {
    currentRequest = RequestNote{true, Clock::now(), 0, {}};
    context.handler.countRequest();
    if (context.metrics) context.metrics->requestStarted(front());
    std::lock_guard lock(mutex);
    ++requestsUnderWay;
}

void HttpFront::Impl::endRequest(const httplib::Request& request, const httplib::Response& response) {
    bool routed = currentRequest.open;
    if (!routed) context.handler.countRequest();  // refused by httplib before routing
    if (context.log.enabled()) {
        AccessRecord record;
        record.peer = request.remote_addr + ":" + std::to_string(request.remote_port);
        record.form = tls ? "https" : "http";
        record.request = request.method + " " + request.path;
        record.status = response.status;
        record.rows = currentRequest.rows;
        if (routed) {
            record.milliseconds =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - currentRequest.start).count();
        }
        record.user = currentRequest.user;
        record.service = serviceOfPath(request.path);
        record.bytes = response.body.size();
        context.log.write(record);
    }
    if (context.metrics) countReply(response.status, routed);
    currentRequest = RequestNote{};
    if (!routed) return;
    std::lock_guard lock(mutex);
    --requestsUnderWay;
    idle.notify_all();
}

// A request whose reply could not be written is never logged: it must not
// count as under way, or every stop would wait for it.
void HttpFront::Impl::closeRequestNote() {
    if (!currentRequest.open) return;
    if (context.metrics) context.metrics->requestFinished(front());
    currentRequest = RequestNote{};
    std::lock_guard lock(mutex);
    --requestsUnderWay;
    idle.notify_all();
}

bool HttpFront::Impl::authenticate(const httplib::Request& request, httplib::Response& response) {
    if (context.users.current()->empty()) return true;
    auto refuse = [&](const char* detail) {
        sendRefusal(response, makeRefusal(401, "Unauthorized", detail));
        return false;
    };
    if (!tls && !isLoopbackAddress(request.remote_addr)) {
        return refuse("Basic credentials are taken over HTTPS, or over HTTP from a loopback peer only");
    }
    BasicResult result =
        authenticator.check(request.get_header_value("Authorization"), request.remote_addr, tls ? "https" : "http");
    currentRequest.user = result.user;
    switch (result.outcome) {
        case BasicOutcome::accepted: return true;
        case BasicOutcome::missing: return refuse("this server needs credentials");
        case BasicOutcome::malformed: return refuse("the Authorization header does not hold Basic credentials");
        case BasicOutcome::backingOff: sendRefusal(response, loginBackoffRefusal(result.hold)); return false;
        case BasicOutcome::refused: break;
    }
    if (context.metrics) context.metrics->authenticationFailed(front());
    return refuse("the credentials were refused");
}

bool HttpFront::Impl::readBody(const httplib::Request& request, const httplib::ContentReader& reader,
                               std::string& body, Refusal& refusal, bool& unread) {
    const std::size_t limit = context.handler.limits().bodyBytes;
    unread = true;
    std::string encoding = lowerTrimmed(request.get_header_value("Content-Encoding"));
    bool compressed = !encoding.empty() && encoding != "identity";
    if (compressed && encoding != "gzip" && encoding != "br") {
        refusal = makeRefusal(415, "Unsupported encoding", "the Content-Encoding " + printable(encoding, 40) +
                                                               " is not read here; gzip and br are");
        return false;
    }
    // A body of unknown length would be read by lines and pieces of any
    // size before a limit could hold; the connectors always send a length.
    std::optional<uint64_t> length = contentLength(request);
    if (request.has_header("Transfer-Encoding") || !length) {
        refusal = makeRefusal(411, "Length required", "a run request's body needs a Content-Length");
        return false;
    }
    if (*length > limit) {
        refusal = context.handler.bodyTooLarge();
        return false;
    }
    unread = false;
    // Room for the whole body at once (its length is within the limit), so
    // that it is not copied as it grows; a compressed one grows beyond it.
    body.reserve(static_cast<std::size_t>(*length));
    // Compressed bodies arrive here decompressed, piece by piece: the limit
    // holds for what they grow to, and the read stops at it.
    std::size_t received = 0;
    bool read = reader([&](const char* data, std::size_t size) {
        received += size;
        if (received > limit) return false;
        body.append(data, size);
        return true;
    });
    if (read && received <= limit) return true;
    std::string().swap(body);
    if (received > limit) {
        refusal = context.handler.bodyTooLarge();
    } else if (compressed) {
        refusal = makeRefusal(400, "Bad request", "the " + encoding + " body is damaged or truncated");
    } else {
        refusal = makeRefusal(400, "Bad request", "the request body could not be read");
    }
    return false;
}

void HttpFront::Impl::answerUnknownEndpoint(const httplib::Request& request, httplib::Response& response) {
    // Only who may use the server learns which endpoints it has.
    if (!authenticate(request, response)) return;
    sendRefusal(response, makeRefusal(404, statusMessage(404),
                                      "no endpoint " + printable(request.method, 16) + " " + printable(request.path)));
}

void HttpFront::Impl::serveVersion(const httplib::Request& request, httplib::Response& response) {
    if (!authenticate(request, response)) return;
    sendJson(response, 200, zxprotocol::encodeJson(context.handler.version()));
}

// {"services":[D1,D2,...]}, each D a service's description as
// GET /v1/services/NAME gives it.
void HttpFront::Impl::serveCatalog(const httplib::Request& request, httplib::Response& response) {
    if (!authenticate(request, response)) return;
    std::string body = R"({"services":[)";
    bool first = true;
    for (const zxprotocol::ServiceDescription& description : context.handler.catalog().descriptions()) {
        if (!first) body += ',';
        first = false;
        body += zxprotocol::encodeJson(description);
    }
    body += "]}";
    sendJson(response, 200, std::move(body));
}

void HttpFront::Impl::serveDescribe(const httplib::Request& request, httplib::Response& response) {
    noteService(request);
    if (!authenticate(request, response)) return;
    zxprotocol::ServiceDescription description;
    Refusal refusal;
    if (!context.handler.describe(request.matches[1].str(), description, refusal)) {
        sendRefusal(response, refusal);
        return;
    }
    sendJson(response, 200, zxprotocol::encodeJson(description));
}

void HttpFront::Impl::serveRun(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
    noteService(request);
    if (!authenticate(request, response)) {
        leaveBody(request, reader, response);
        return;
    }
    RunRoom& room = runRoom;
    RoomTrim trim(room);
    std::string& body = room.body;
    Refusal refusal;
    bool unread = false;
    if (!readBody(request, reader, body, refusal, unread)) {
        sendRefusal(response, refusal);
        if (unread) {
            leaveBody(request, reader, response);
        } else {
            response.set_header("Connection", "close");  // the rest of the body may still be on its way
        }
        return;
    }
    zxprotocol::RunRequest& run = room.request;
    zxprotocol::DecodeResult decoded = zxprotocol::decodeJson(body, run, context.handler.decodeLimits());
    if (!decoded) {
        sendRefusal(response, decodeRefusal(decoded, "the run request"));
        return;
    }
    room.trimBody();  // a large body is let go before the run
    currentRequest.rows = run.rows.rows();
    zxprotocol::RunReply& reply = room.emptyReply();
    if (!context.handler.run(request.matches[1].str(), request.get_header_value("Block-Id"), run, reply, refusal)) {
        sendRefusal(response, refusal);
        return;
    }
    sendJson(response, 200, zxprotocol::encodeJson(reply));
}

// Only who may use the server sees its counts (without users: anyone, on loopback).
void HttpFront::Impl::serveMetrics(const httplib::Request& request, httplib::Response& response) {
    if (!context.metrics) {
        answerUnknownEndpoint(request, response);
        return;
    }
    if (!authenticate(request, response)) return;
    sendMetrics(response, *context.metrics);
}

// The run or describe request's service, as the metrics count it.
void HttpFront::Impl::noteService(const httplib::Request& request) {
    if (context.metrics) currentRequest.service = context.metrics->serviceSlot(request.matches[1].str());
}

// The reply's request in the metrics; one that was routed had its start
// counted, and its time is known.
void HttpFront::Impl::countReply(int status, bool routed) {
    ServerMetrics& metrics = *context.metrics;
    metrics.countRequest(front(), currentRequest.service, status, currentRequest.rows);
    if (!routed) return;
    metrics.observeLatency(front(), Clock::now() - currentRequest.start);
    metrics.requestFinished(front());
}

void HttpFront::Impl::fillErrorBody(const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;  // a refusal of ours
    std::string detail;
    switch (response.status) {
        case 404: answerUnknownEndpoint(request, response); return;
        case 413: sendRefusal(response, context.handler.bodyTooLarge()); return;
        case 400: detail = "the request is not well-formed HTTP"; break;
        default: detail = "the request could not be served"; break;
    }
    sendRefusal(response, makeRefusal(response.status, statusMessage(response.status), detail));
}

}  // namespace zxserver

#include "server/http_front.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/json_codec.h"
#include "server/basic_authentication.h"
#include "server/service_support.h"
#include "server/sockets.h"

namespace zxserver {

namespace {

using Clock = std::chrono::steady_clock;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr auto drainTime = std::chrono::seconds(10);  // for the requests under way at a stop
constexpr std::size_t keepAliveRequests = 100000;
constexpr std::size_t mostConnections = 512;  // served at once; more wait for one to end

// What the access log needs of the request this thread is serving.
struct RequestNote {
    bool open = false;
    Clock::time_point start;
    std::size_t rows = 0;
    std::string user;
};
thread_local RequestNote currentRequest;

void sendJson(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

void sendRefusal(httplib::Response& response, const Refusal& refusal) {
    sendJson(response, refusal.status, zxprotocol::encodeJson(refusal.error));
    if (refusal.status == 401) response.set_header("WWW-Authenticate", "Basic realm=\"zxsrvd\"");
    if (refusal.retryAfterSeconds) response.set_header("Retry-After", std::to_string(*refusal.retryAfterSeconds));
}

std::string lowerTrimmed(const std::string& text) { return asciiLower(trimBlanks(text)); }

// How far past the limit a body is still read (and dropped), so that the
// connection can carry the next request after the 413.
std::size_t drainLimit(std::size_t limit) { return limit + std::max<std::size_t>(limit, 1 << 20); }

// httplib serves a connection on one task for as long as it is kept alive.
// A pool of a fixed size would leave every connection beyond it unanswered
// until a kept-alive one ends, which with clients that run many blocks is
// past their time-out; here a worker is started whenever none is idle, up
// to mostConnections. Idle workers wait for the next connection; shutdown
// runs the tasks still queued, then joins every worker.
class ConnectionWorkers final : public httplib::TaskQueue {
public:
    explicit ConnectionWorkers(std::size_t most) : most_(most) {}
    ~ConnectionWorkers() override { shutdown(); }

    void enqueue(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            if (idle_ < tasks_.size() && workers_.size() < most_) workers_.emplace_back([this] { work(); });
        }
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return;  // stopping, and nothing is left to run
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    const std::size_t most_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

struct HttpFront::Impl {
    Impl(const FrontContext& context, bool tls)
        : context(context), tls(tls), authenticator(context.users) {}

    void configure();
    void beginRequest();
    void endRequest(const httplib::Request& request, const httplib::Response& response);
    bool authenticate(const httplib::Request& request, httplib::Response& response);
    // The body, decompressed, within the limit; a refusal (status set) when
    // it cannot be had. Returns whether the whole body was read, that is
    // whether the connection can go on.
    bool readBody(const httplib::Request& request, const httplib::ContentReader& reader, std::string& body,
                  Refusal& refusal);
    void drainBody(const httplib::Request& request, const httplib::ContentReader& reader, httplib::Response& response);

    void serveVersion(const httplib::Request& request, httplib::Response& response);
    void serveDescribe(const httplib::Request& request, httplib::Response& response);
    void serveRun(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
    void fillErrorBody(const httplib::Request& request, httplib::Response& response);

    FrontContext context;
    bool tls;
    BasicAuthenticator authenticator;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;

    std::mutex mutex;
    std::condition_variable idle;
    int requestsUnderWay = 0;
};

HttpFront::HttpFront(const FrontContext& context, bool tls) : impl_(std::make_unique<Impl>(context, tls)) {}

HttpFront::~HttpFront() { stop(); }

int HttpFront::port() const noexcept { return impl_->port; }

bool HttpFront::start(int port, std::string& reason) {
    Impl& impl = *impl_;
    const ServerOptions& options = impl.context.options;
    if (impl.tls) {
        impl.server = std::make_unique<httplib::SSLServer>(options.certificateFile.c_str(), options.keyFile.c_str());
        if (!impl.server->is_valid()) {
            reason = "cannot serve HTTPS with the certificate " + options.certificateFile + " and the key " +
                     options.keyFile;
            impl.server.reset();
            return false;
        }
    } else {
        impl.server = std::make_unique<httplib::Server>();
    }
    impl.configure();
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
    httplib::Server* server = impl.server.get();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    impl.thread = std::thread([server, ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // stop() does nothing to a server that is not running yet.
    while (!server->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (*ended) {
        reason = std::string("the ") + (impl.tls ? "HTTPS" : "HTTP") + " listener ended at once";
        stop();
        return false;
    }
    return true;
}

void HttpFront::stop() {
    Impl& impl = *impl_;
    if (!impl.server) return;
    impl.server->stop();
    {
        std::unique_lock lock(impl.mutex);
        impl.idle.wait_for(lock, drainTime, [&] { return impl.requestsUnderWay == 0; });
    }
    // Idle keep-alive connections would otherwise hold the stop for their time-out.
    shutDownConnectionsOnPort(impl.port);
    if (impl.thread.joinable()) impl.thread.join();
    impl.server.reset();
    impl.port = -1;
}

void HttpFront::Impl::configure() {
    const ServerOptions& options = context.options;
    server->new_task_queue = [] { return new ConnectionWorkers(mostConnections); };
    // httplib's default is SO_REUSEPORT, with which a second server on a
    // port in use would share it silently instead of failing to start.
    server->set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Replies go out at once: without it a delayed acknowledgement stalls
    // every request-reply exchange on a kept-alive connection.
    server->set_tcp_nodelay(true);
    server->set_payload_max_length(drainLimit(context.handler.limits().bodyBytes));
    server->set_keep_alive_max_count(keepAliveRequests);
    server->set_keep_alive_timeout(options.keepAliveSeconds);
    server->set_read_timeout(options.readTimeoutSeconds, 0);
    server->set_write_timeout(options.readTimeoutSeconds, 0);

    server->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        beginRequest();
        return HandlerResponse::Unhandled;
    });
    server->Get("/v1/version", [this](const httplib::Request& request, httplib::Response& response) {
        serveVersion(request, response);
    });
    server->Get(R"(/v1/services/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        serveDescribe(request, response);
    });
    server->Post(R"(/v1/services/([^/]+)/run)",
                 [this](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) { serveRun(request, response, reader); });
    server->set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& request, httplib::Response& response) {
            fillErrorBody(request, response);
            return HandlerResponse::Handled;
        }));
    server->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        sendRefusal(response, makeRefusal(500, "Service failed", "the request could not be served"));
    });
    server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        endRequest(request, response);
    });
}

void HttpFront::Impl::beginRequest() {
    currentRequest = RequestNote{true, Clock::now(), 0, {}};
    context.handler.countRequest();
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
        context.log.write(record);
    }
    currentRequest = RequestNote{};
    if (!routed) return;
    std::lock_guard lock(mutex);
    --requestsUnderWay;
    idle.notify_all();
}

bool HttpFront::Impl::authenticate(const httplib::Request& request, httplib::Response& response) {
    if (context.users.empty()) return true;
    auto refuse = [&](const char* detail) {
        sendRefusal(response, makeRefusal(401, "Unauthorized", detail));
        return false;
    };
    if (!tls && !isLoopbackAddress(request.remote_addr)) {
        return refuse("Basic credentials are taken over HTTPS, or over HTTP from a loopback peer only");
    }
    std::string user;
    BasicOutcome outcome = authenticator.check(request.get_header_value("Authorization"), user);
    currentRequest.user = user;
    switch (outcome) {
        case BasicOutcome::accepted: return true;
        case BasicOutcome::missing: return refuse("this server needs credentials");
        case BasicOutcome::malformed: return refuse("the Authorization header does not hold Basic credentials");
        case BasicOutcome::refused: break;
    }
    return refuse("the credentials were refused");
}

bool HttpFront::Impl::readBody(const httplib::Request& request, const httplib::ContentReader& reader,
                               std::string& body, Refusal& refusal) {
    const std::size_t limit = context.handler.limits().bodyBytes;
    std::string encoding = lowerTrimmed(request.get_header_value("Content-Encoding"));
    bool compressed = !encoding.empty() && encoding != "identity";
    if (compressed && encoding != "gzip" && encoding != "br") {
        refusal = makeRefusal(415, "Unsupported encoding", "the Content-Encoding " + printable(encoding, 40) +
                                                               " is not read here; gzip and br are");
        return false;
    }
    if (request.get_header_value<uint64_t>("Content-Length") > drainLimit(limit)) {
        refusal = context.handler.bodyTooLarge();
        return false;
    }
    // Compressed bodies arrive here decompressed, piece by piece: the limit
    // holds for what they grow to.
    std::size_t received = 0;
    bool read = reader([&](const char* data, std::size_t size) {
        received += size;
        if (received > drainLimit(limit)) return false;
        if (received > limit) {
            std::string().swap(body);
        } else {
            body.append(data, size);
        }
        return true;
    });
    if (received > limit) {
        refusal = context.handler.bodyTooLarge();
        return read;  // the connection goes on when the whole body was read
    }
    if (read) return true;
    if (compressed) {
        refusal = makeRefusal(400, "Bad request", "the " + encoding + " body is damaged or truncated");
    } else {
        refusal = makeRefusal(400, "Bad request", "the request body could not be read");
    }
    return false;
}

// Reads a refused request's body, so that the connection can carry the
// next request; a body that cannot be read ends the connection.
void HttpFront::Impl::drainBody(const httplib::Request& request, const httplib::ContentReader& reader,
                                httplib::Response& response) {
    std::string body;
    Refusal ignored;
    if (!readBody(request, reader, body, ignored)) response.set_header("Connection", "close");
}

void HttpFront::Impl::serveVersion(const httplib::Request& request, httplib::Response& response) {
    if (!authenticate(request, response)) return;
    sendJson(response, 200, zxprotocol::encodeJson(context.handler.version()));
}

void HttpFront::Impl::serveDescribe(const httplib::Request& request, httplib::Response& response) {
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
    if (!authenticate(request, response)) {
        drainBody(request, reader, response);
        return;
    }
    std::string body;
    Refusal refusal;
    bool whole = readBody(request, reader, body, refusal);
    if (refusal.status != 0) {
        sendRefusal(response, refusal);
        if (!whole) response.set_header("Connection", "close");  // the rest of the body may still be on its way
        return;
    }
    zxprotocol::RunRequest run;
    std::string reason;
    if (!zxprotocol::decodeJson(body, run, reason)) {
        sendRefusal(response, makeRefusal(400, "Bad request", "the run request is malformed: " + reason));
        return;
    }
    body = std::string();
    currentRequest.rows = run.rows.rows();
    zxprotocol::RunReply reply;
    if (!context.handler.run(request.matches[1].str(), request.get_header_value("Block-Id"), run, reply, refusal)) {
        sendRefusal(response, refusal);
        return;
    }
    sendJson(response, 200, zxprotocol::encodeJson(reply));
}

void HttpFront::Impl::fillErrorBody(const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;  // a refusal of ours
    std::string detail;
    switch (response.status) {
        case 404:
            // Only who may use the server learns which endpoints it has.
            if (!authenticate(request, response)) return;
            detail = "no endpoint " + printable(request.method, 16) + " " + printable(request.path);
            break;
        case 413: sendRefusal(response, context.handler.bodyTooLarge()); return;
        case 400: detail = "the request is not well-formed HTTP"; break;
        default: detail = "the request could not be served"; break;
    }
    sendRefusal(response, makeRefusal(response.status, statusMessage(response.status), detail));
}

}  // namespace zxserver

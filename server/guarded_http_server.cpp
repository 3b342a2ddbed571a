#include "server/guarded_http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>

#include "protocol/json_codec.h"
#include "server/service.h"

namespace zxserver {

namespace {

// After a reply that closes its connection, what the peer may still send
// (the rest of a refused body) is read and dropped, this much at most.
constexpr std::size_t lingerBytes = 256u << 10;
constexpr std::chrono::milliseconds lingerTime{2000};
// A refused connection's request is read and dropped as far as it is in
// already, so that the close does not reset the connection under the reply.
constexpr std::size_t refusedRequestBytes = 16u << 10;

// The reply of the request being served on this thread said "Connection: close".
thread_local bool replyCloses = false;

// Runs each accepted connection's task on the accepting thread, where
// process_and_close_socket admits it and hands it to a worker of its own.
class AcceptingThreadTasks final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

const char* reasonPhrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 408: return "Request Timeout";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// A whole reply for a refusal made outside httplib's routing, with our
// JSON error body; the connection closes after it.
std::string refusalReply(const Refusal& refusal) {
    std::string body = zxprotocol::encodeJson(refusal.error);
    std::string reply = "HTTP/1.1 " + std::to_string(refusal.status) + " " + reasonPhrase(refusal.status) + "\r\n";
    reply += "Content-Type: application/json\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (refusal.retryAfterSeconds) reply += "Retry-After: " + std::to_string(*refusal.retryAfterSeconds) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    return reply + body;
}

std::string peerText(const std::string& address, int port) { return address + ":" + std::to_string(port); }

}  // namespace

std::thread startWorkerThread(std::function<void()> body) { return std::thread(std::move(body)); }

GuardedHttpServer::GuardedHttpServer(const GuardSettings& settings, const Reloadable<TlsContext>* tls,
                                     WorkerStart start, ConnectionNote note)
    : settings_(settings),
      tls_(tls),
      start_(std::move(start)),
      note_(std::move(note)),
      admission_(settings.connections, settings.connectionsPerPeer) {
    new_task_queue = [] { return new AcceptingThreadTasks; };
}

GuardedHttpServer::~GuardedHttpServer() {
    stop();
    closeConnections();
}

void GuardedHttpServer::logReplies(httplib::Logger logger) {
    set_logger([logger = std::move(logger)](const httplib::Request& request, const httplib::Response& response) {
        if (response.get_header_value("Connection") == "close") replyCloses = true;
        if (logger) logger(request, response);
    });
}

void GuardedHttpServer::widenBacklog() {
    socket_t listener = svr_sock_;
    // listen() again on a listening socket only changes its backlog.
    if (listener != INVALID_SOCKET) ::listen(listener, SOMAXCONN);
}

void GuardedHttpServer::serveConnection(ConnectionTransport& transport) {
    serveRequests(transport, [] { return true; });
}

bool GuardedHttpServer::awaitRequestsUnderWay(std::chrono::steady_clock::time_point deadline) {
    // Set before the count is read: a request ending after this sees it and
    // wakes the wait; one that ended before has left the count at 0.
    awaitingUnderWay_ = true;
    std::unique_lock lock(underWayMutex_);
    return underWayEnded_.wait_until(lock, deadline, [this] { return underWay_ == 0; });
}

void GuardedHttpServer::closeConnections() {
    admission_.shutDownAll();
    reapWorkers(true);
}

bool GuardedHttpServer::process_and_close_socket(socket_t socket) {
    reapWorkers(false);
    std::string address;
    int port = -1;
    socketPeer(socket, address, port);
    std::string reason;
    std::shared_ptr<ConnectionAdmission::Ticket> ticket = admission_.admit(socket, address, reason);
    if (!ticket) {
        refuseAtOnce(socket, address, port, reason);
        ::close(socket);
        return false;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread = start_([this, ticket, done]() mutable {
            try {
                serveAdmitted(ticket->socket());
            } catch (...) {
                // A connection that cannot be served further is closed; the others go on.
            }
            ticket.reset();
            done->store(true);
        });
        std::lock_guard lock(workersMutex_);
        workers_.push_back(Worker{std::move(thread), std::move(done)});
    } catch (const std::exception&) {
        refuseAtOnce(socket, address, port, "the server cannot start serving another connection now");
        return false;  // the ticket closes the socket
    }
    return true;
}

void GuardedHttpServer::serveAdmitted(int socket) {
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto accepting = [this] { return svr_sock_ != INVALID_SOCKET; };
    if (tls_ == nullptr) {
        SocketTransport transport(socket);
        serveRequests(transport, accepting);
        return;
    }
    // The session holds its own reference to the context: a reload may replace it at once.
    std::shared_ptr<const TlsContext> context = tls_->current();
    TlsTransport transport(*context, socket);
    if (!transport.handshake(TransportClock::now() + settings_.stream.header)) {
        std::string address;
        int port = -1;
        transport.peer(address, port);
        if (note_) note_(peerText(address, port), 0);
        return;
    }
    serveRequests(transport, accepting);
}

// Counts one request as under way for as long as it lives (a handler that
// throws ends its connection, and must not hold every stop for its grace).
class GuardedHttpServer::UnderWay {
public:
    explicit UnderWay(GuardedHttpServer& server) : server_(server) { ++server_.underWay_; }
    ~UnderWay() {
        if (--server_.underWay_ != 0 || !server_.awaitingUnderWay_) return;
        // Taken so that the notice cannot fall between the waiter's look at
        // the count and its wait.
        std::lock_guard lock(server_.underWayMutex_);
        server_.underWayEnded_.notify_all();
    }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

private:
    GuardedHttpServer& server_;
};

void GuardedHttpServer::serveRequests(ConnectionTransport& transport, const std::function<bool()>& goOn) {
    GuardedStream stream(transport, settings_.stream);
    bool linger = false;
    for (std::size_t left = settings_.keepAliveRequests; left > 0 && goOn(); --left) {
        if (!stream.awaitRequest()) break;
        HeadOutcome head = stream.readHead();
        if (head == HeadOutcome::ended) break;
        if (head != HeadOutcome::complete) {
            answerHead(stream, head);
            linger = head != HeadOutcome::timedOut;  // a slow peer is not waited on again
            break;
        }
        bool closeAsked = false;
        replyCloses = false;
        bool answered = false;
        {
            UnderWay underWay(*this);
            answered = process_request(stream, left == 1, closeAsked, nullptr);
            if (afterRequest_) afterRequest_();
        }
        if (answered && replyCloses) linger = true;
        if (!answered || closeAsked || replyCloses) break;
    }
    replyCloses = false;
    if (linger) stream.lingerBeforeClose(lingerBytes, lingerTime);
}

void GuardedHttpServer::refuseAtOnce(int socket, const std::string& peer, int peerPort, const std::string& reason) {
    if (tls_ == nullptr) {
        char scratch[4096];
        for (std::size_t dropped = 0; dropped < refusedRequestBytes;) {
            ssize_t received = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
            if (received <= 0) break;
            dropped += static_cast<std::size_t>(received);
        }
        Refusal refusal = makeRefusal(503, "Service unavailable", reason);
        refusal.retryAfterSeconds = 1;
        std::string reply = refusalReply(refusal);
        // A new connection's send buffer takes a reply this small at once.
        ::send(socket, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(socket, SHUT_WR);
    }
    // Over TLS nothing can be answered before a handshake, which would hold
    // the accepting thread: the connection is closed.
    if (note_) note_(peerText(peer, peerPort), tls_ == nullptr ? 503 : 0);
}

void GuardedHttpServer::answerHead(GuardedStream& stream, HeadOutcome outcome) {
    Refusal refusal;
    if (outcome == HeadOutcome::malformed) {
        refusal = makeRefusal(400, "Bad request", "the request is not well-formed HTTP");
    } else if (outcome == HeadOutcome::tooLarge) {
        refusal = makeRefusal(431, "Headers too large",
                              "the request line and headers are beyond the limit of " +
                                  std::to_string(settings_.stream.headerBytes) + " bytes");
    } else {
        refusal = makeRefusal(408, "Request timeout",
                              "the request line and headers did not arrive within the limit of " +
                                  std::to_string(settings_.stream.header.count()) + " s");
    }
    stream.writeAll(refusalReply(refusal));
    if (note_) {
        std::string address;
        int port = -1;
        stream.get_remote_ip_and_port(address, port);
        note_(peerText(address, port), refusal.status);
    }
}

void GuardedHttpServer::reapWorkers(bool all) {
    std::list<Worker> ending;
    {
        std::lock_guard lock(workersMutex_);
        for (auto worker = workers_.begin(); worker != workers_.end();) {
            auto next = std::next(worker);
            if (all || worker->done->load()) ending.splice(ending.end(), workers_, worker);
            worker = next;
        }
    }
    for (Worker& worker : ending) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

}  // namespace zxserver

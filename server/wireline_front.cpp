#include "server/wireline_front.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include "protocol/frame_assembler.h"
#include "server/front_metrics.h"
#include "server/sockets.h"
#include "server/wireline_session.h"

namespace zxserver {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int resourcePauseMilliseconds = 100;  // after an accept refused for want of descriptors or memory
// After a reply that ends the connection, what the peer still sends is read
// and dropped for a little while, so that closing with unread bytes does not
// reset the connection before the peer has read the reply.
constexpr int lingerMilliseconds = 1000;
constexpr std::size_t lingerBytes = 1u << 20;

enum class Wait { ready, timedOut, stopping, failed };

// Waits until the socket can be read (or written), the front stops, or the
// time is up (-1: no limit).
Wait waitFor(int socket, short events, int wake, int milliseconds) {
    pollfd watched[2] = {{socket, events, 0}, {wake, POLLIN, 0}};
    while (true) {
        int count = ::poll(watched, 2, milliseconds);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return Wait::failed;
        if (count == 0) return Wait::timedOut;
        if (watched[1].revents != 0) return Wait::stopping;
        return Wait::ready;
    }
}

// The milliseconds from now to deadline (none: -1, no limit), at most cap
// when cap is not negative.
int millisecondsUntil(std::optional<Clock::time_point> deadline, int cap = -1) {
    if (!deadline) return cap;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    int until = static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
    return cap < 0 ? until : std::min(until, cap);
}

std::optional<Clock::time_point> after(Clock::time_point start, int seconds) {
    if (seconds <= 0) return std::nullopt;
    return start + std::chrono::seconds(seconds);
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> one, std::optional<Clock::time_point> other) {
    if (!one) return other;
    if (!other) return one;
    return std::min(*one, *other);
}

int milliseconds(int seconds) { return seconds <= 0 ? -1 : seconds * 1000; }

// A reply under way is finished even when the front stops.
bool sendAll(int socket, std::string_view bytes, int timeoutMilliseconds) {
    while (!bytes.empty()) {
        ssize_t count = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (waitFor(socket, POLLOUT, -1, timeoutMilliseconds) != Wait::ready) return false;
    }
    return true;
}

// Reads and drops what is there to read without waiting, at most limit bytes.
void dropWaitingBytes(int socket, std::size_t limit) {
    char scratch[16384];
    for (std::size_t dropped = 0; dropped < limit;) {
        ssize_t count = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (count <= 0) return;
        dropped += static_cast<std::size_t>(count);
    }
}

// Ends the sending side, drops what the peer still sends (bounded in time
// and bytes, and cut short when the front stops), then closes.
void closeAfterReply(int socket, int wake) {
    ::shutdown(socket, SHUT_WR);
    auto deadline = Clock::now() + std::chrono::milliseconds(lingerMilliseconds);
    char scratch[16384];
    for (std::size_t dropped = 0; dropped < lingerBytes;) {
        if (waitFor(socket, POLLIN, wake, millisecondsUntil(deadline)) != Wait::ready) break;
        ssize_t count = ::recv(socket, scratch, sizeof scratch, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        dropped += static_cast<std::size_t>(count);
    }
    ::close(socket);
}

// The address of a peer name "address:port" (IPv6 addresses come unbracketed).
std::string addressOf(const std::string& peer) {
    auto colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
}

enum class Incoming { frame, ended, badHeader, tooLarge, helloTooLarge, timedOut };

// What the next frame may take: when its first byte must come (none: no
// limit), when it must be whole (before authentication), and how large it
// may be.
struct FrameTerms {
    std::optional<Clock::time_point> firstByteBy;
    std::optional<Clock::time_point> wholeBy;
    bool authenticated = false;
};

// Reads frames off one connection through a FrameAssembler, so that what a
// frame holds grows with the bytes that come, never with what its header
// announces.
class FrameReader {
public:
    FrameReader(int socket, int wake, const ServerOptions& options)
        : socket_(socket), wake_(wake), options_(options) {}

    Incoming next(const FrameTerms& terms, zxprotocol::Frame& frame, std::string& reason) {
        assembler_.reset();
        std::optional<Clock::time_point> frameBy;
        bool headerChecked = false;
        while (true) {
            int readTimeout = milliseconds(options_.readTimeoutSeconds);
            int wait = assembler_.started() ? millisecondsUntil(earlier(frameBy, terms.wholeBy), readTimeout)
                                            : millisecondsUntil(terms.firstByteBy);
            Wait waited = waitFor(socket_, POLLIN, wake_, wait);
            if (waited == Wait::timedOut) return timedOut(terms, reason);
            if (waited != Wait::ready) return Incoming::ended;
            ssize_t count = ::recv(socket_, buffer_, std::min(sizeof buffer_, assembler_.wanted()), 0);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (count <= 0) return Incoming::ended;  // closed or failed, perhaps within a frame
            if (!assembler_.started()) frameBy = after(Clock::now(), options_.connectionLimits.frameSeconds);
            assembler_.add(std::string_view(buffer_, static_cast<std::size_t>(count)));
            if (assembler_.stage() == Stage::malformed) {
                reason = assembler_.reason();
                return Incoming::badHeader;
            }
            if (!headerChecked && assembler_.stage() != Stage::header) {
                headerChecked = true;
                if (auto refused = checkLength(terms)) return *refused;
            }
            if (assembler_.stage() == Stage::complete) {
                bool skipped = assembler_.skipping();
                frame = assembler_.take();
                return skipped ? Incoming::tooLarge : Incoming::frame;
            }
        }
    }

    std::size_t announcedPayload() const { return assembler_.announcedPayload(); }

private:
    using Stage = zxprotocol::FrameAssembler::Stage;

    // Before authentication a frame beyond the hello limit is refused before
    // its payload is read; after it, one beyond the body limit is read past.
    std::optional<Incoming> checkLength(const FrameTerms& terms) {
        const ServerLimits& limits = options_.limits;
        std::size_t announced = assembler_.announcedPayload();
        if (!terms.authenticated) {
            if (announced > limits.helloBytes) return Incoming::helloTooLarge;
        } else if (announced > limits.bodyBytes) {
            assembler_.skipPayload();
        }
        return std::nullopt;
    }

    Incoming timedOut(const FrameTerms& terms, std::string& reason) const {
        if (assembler_.started()) {
            reason = "the frame did not arrive in time: " + std::to_string(assembler_.payloadReceived()) + " of its " +
                     std::to_string(assembler_.announcedPayload()) + " payload bytes came";
            return Incoming::timedOut;
        }
        if (terms.authenticated) return Incoming::ended;  // idle: closed without a word
        reason = "the connection did not authenticate within " +
                 std::to_string(options_.connectionLimits.helloSeconds) + " seconds";
        return Incoming::timedOut;
    }

    int socket_;
    int wake_;
    const ServerOptions& options_;
    zxprotocol::FrameAssembler assembler_;
    char buffer_[zxprotocol::FrameAssembler::largestRead];
};

// The terms of the next frame: before authentication the hello (and then
// the proof) must be whole within the hello time of the connection's start
// (of the challenge); after it, a request may be as far off as the idle time.
FrameTerms termsFor(const WirelineSession& session, Clock::time_point since, const ServerOptions& options) {
    FrameTerms terms;
    terms.authenticated = session.authenticated();
    if (terms.authenticated) {
        terms.firstByteBy = after(Clock::now(), options.idleTimeoutSeconds);
    } else {
        terms.wholeBy = after(since, options.connectionLimits.helloSeconds);
        terms.firstByteBy = terms.wholeBy;
    }
    return terms;
}

WirelineAnswer answerTo(WirelineSession& session, Incoming incoming, const zxprotocol::Frame& frame,
                        std::string reason, std::size_t announced) {
    switch (incoming) {
        case Incoming::frame: return session.handle(frame);
        case Incoming::tooLarge: return session.tooLarge();
        case Incoming::helloTooLarge: return session.helloTooLarge(announced);
        case Incoming::timedOut: return session.timedOut(std::move(reason));
        case Incoming::badHeader:
        case Incoming::ended: break;
    }
    return session.malformed(std::move(reason));
}

}  // namespace

WirelineFront::~WirelineFront() { stop(); }

bool WirelineFront::start(int port, std::string& reason) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    listener_ = listenTcp(context_.options.listenAddress, port, port_, reason);
    if (listener_ < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        port_ = -1;
        reason = "wireline: " + reason;
        return false;
    }
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    acceptor_ = std::thread([this] { acceptConnections(); });
    return true;
}

void WirelineFront::stopAccepting() {
    if (listener_ < 0) return;
    char signal = 1;
    while (::write(wakeWrite_, &signal, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
}

void WirelineFront::stop() {
    stopAccepting();
    if (wakeRead_ < 0) return;
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection->thread.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    port_ = -1;
}

void WirelineFront::acceptConnections() {
    while (true) {
        Wait wait = waitFor(listener_, POLLIN, wakeRead_, 1000);
        joinFinished();
        if (wait == Wait::stopping) return;
        if (wait != Wait::ready) continue;
        int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            // Out of descriptors or memory: the waiting connection keeps the
            // listener readable, so pause (still watching for the stop)
            // rather than spin until something is freed.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                waitFor(wakeRead_, POLLIN, -1, resourcePauseMilliseconds);
            }
            continue;
        }
        int yes = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        admit(socket);
    }
}

void WirelineFront::admit(int socket) {
    std::string peerAddress = addressOf(peerName(socket));
    std::unique_lock lock(mutex_);
    std::string refusal = refusalFor(peerAddress);
    if (!refusal.empty()) {
        lock.unlock();
        refuse(socket, refusal);
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->peerAddress = peerAddress;
    Connection* served = connection.get();
    try {
        served->thread = startWorker_([this, served] { serve(*served); });
    } catch (const std::system_error& error) {
        lock.unlock();
        refuse(socket, std::string("the server cannot take another connection now (") + error.what() +
                           "); try again later");
        return;
    }
    ++served_;
    ++perPeer_[peerAddress];
    connections_.push_back(std::move(connection));
}

std::string WirelineFront::refusalFor(const std::string& peerAddress) const {
    const ConnectionLimits& limits = context_.options.connectionLimits;
    if (served_ >= limits.connections) {
        return "the server serves at most " + std::to_string(limits.connections) +
               " wireline connections at once; try again later";
    }
    auto peer = perPeer_.find(peerAddress);
    if (peer != perPeer_.end() && peer->second >= limits.connectionsPerPeer) {
        return "the server serves at most " + std::to_string(limits.connectionsPerPeer) +
               " wireline connections at once from one address; try again later";
    }
    return {};
}

// Refuses a connection from the accepting thread, which must not wait on
// the peer: the reply goes out only if the socket takes it at once.
void WirelineFront::refuse(int socket, const std::string& detail) {
    Refusal refusal = makeRefusal(503, "Service unavailable", detail);
    std::string reply = zxprotocol::encodeFrame(zxprotocol::FrameType::errorReply,
                                                zxprotocol::encodeErrorReply({refusal.status, refusal.error}));
    std::string peer = peerName(socket);
    ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_WR);
    dropWaitingBytes(socket, lingerBytes);
    ::close(socket);
    if (context_.metrics) context_.metrics->countRequest(Front::wireline, context_.metrics->noService(), 503);
    if (context_.log.enabled()) context_.log.write(AccessRecord{peer, "wireline", "connection", 503, 0, 0, ""});
}

void WirelineFront::release(const Connection& connection) {
    std::lock_guard lock(mutex_);
    --served_;
    auto peer = perPeer_.find(connection.peerAddress);
    if (peer != perPeer_.end() && --peer->second == 0) perPeer_.erase(peer);
}

void WirelineFront::joinFinished() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto connection = connections_.begin(); connection != connections_.end();) {
            auto next = std::next(connection);
            if ((*connection)->finished) finished.splice(finished.end(), connections_, connection);
            connection = next;
        }
    }
    for (auto& connection : finished) connection->thread.join();
}

void WirelineFront::serve(Connection& connection) {
    const ServerOptions& options = context_.options;
    OpenConnection open(context_.metrics, Front::wireline);
    std::string peer = peerName(connection.socket);
    FrameReader reader(connection.socket, wakeRead_, options);
    WirelineSession session(context_, connection.peerAddress);
    auto stageStarted = Clock::now();  // of the connection, then of the challenge
    bool replied = false;              // the last answer was a reply that ends the connection
    while (true) {
        zxprotocol::Frame frame;
        std::string reason;
        Incoming incoming = reader.next(termsFor(session, stageStarted, options), frame, reason);
        if (incoming == Incoming::ended) break;
        auto started = Clock::now();
        if (context_.metrics) context_.metrics->requestStarted(Front::wireline);
        WirelineAnswer answer = answerTo(session, incoming, frame, std::move(reason), reader.announcedPayload());
        bool sent = sendAll(connection.socket, answer.frames, milliseconds(options.readTimeoutSeconds));
        if (context_.metrics) countWirelineAnswer(*context_.metrics, answer, Clock::now() - started);
        if (answer.logged && context_.log.enabled()) {
            AccessRecord record{peer, "wireline", answer.request, answer.status, answer.rows,
                                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(),
                                session.user(), answer.service, answer.frames.size()};
            context_.log.write(record);
        }
        if (!sent) break;
        if (answer.close) {
            replied = !answer.frames.empty();
            break;
        }
        if (!session.authenticated()) stageStarted = Clock::now();
    }
    if (replied) {
        closeAfterReply(connection.socket, wakeRead_);
    } else {
        ::shutdown(connection.socket, SHUT_RDWR);
        ::close(connection.socket);
    }
    release(connection);
    connection.finished = true;
}

}  // namespace zxserver

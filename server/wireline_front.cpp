#include "server/wireline_front.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "server/sockets.h"
#include "server/wireline_session.h"

namespace zxserver {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t readChunk = 1 << 20;
constexpr std::size_t mostConnections = 512;
constexpr int resourcePauseMilliseconds = 100;  // after an accept refused for want of descriptors or memory

enum class Wait { ready, timedOut, stopping, failed };

// Waits until the socket can be read (or written), the front stops, or the time is up.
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

enum class Read { done, ended, timedOut, stopping, failed };

// Reads exactly size bytes into out (appending); "ended" when the peer
// closes before the first byte.
Read readExactly(int socket, int wake, std::size_t size, int timeoutMilliseconds, std::string* out) {
    char scratch[16384];
    std::size_t received = 0;
    while (received < size) {
        Wait wait = waitFor(socket, POLLIN, wake, timeoutMilliseconds);
        if (wait == Wait::timedOut) return Read::timedOut;
        if (wait == Wait::stopping) return Read::stopping;
        if (wait == Wait::failed) return Read::failed;
        std::size_t want = std::min(size - received, out != nullptr ? readChunk : sizeof scratch);
        char* target = scratch;
        if (out != nullptr) {
            std::size_t before = out->size();
            out->resize(before + want);
            target = out->data() + before;
        }
        ssize_t count = ::recv(socket, target, want, 0);
        if (out != nullptr) out->resize(out->size() - want + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count < 0) return Read::failed;
        if (count == 0) return received == 0 ? Read::ended : Read::failed;
        received += static_cast<std::size_t>(count);
    }
    return Read::done;
}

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

enum class Incoming { frame, ended, badHeader, tooLarge };

struct FrameReader {
    int socket;
    int wake;
    int idleMilliseconds;
    int readMilliseconds;
    std::size_t bodyLimit;

    Incoming next(zxprotocol::Frame& frame, std::string& reason) const {
        std::string header;
        Read read = readExactly(socket, wake, 1, idleMilliseconds, &header);
        if (read == Read::done) read = readExactly(socket, wake, zxprotocol::frameHeaderSize - 1, readMilliseconds, &header);
        if (read != Read::done) return Incoming::ended;
        uint32_t length = 0;
        if (!zxprotocol::decodeHeader(reinterpret_cast<const unsigned char*>(header.data()), length, frame.type,
                                      reason)) {
            return Incoming::badHeader;
        }
        std::size_t payloadSize = length - 2;
        if (payloadSize > bodyLimit) {
            bool skipped = readExactly(socket, wake, payloadSize, readMilliseconds, nullptr) == Read::done;
            return skipped ? Incoming::tooLarge : Incoming::ended;
        }
        frame.payload.clear();
        frame.payload.reserve(std::min(payloadSize, readChunk));
        if (payloadSize > 0 && readExactly(socket, wake, payloadSize, readMilliseconds, &frame.payload) != Read::done) {
            return Incoming::ended;  // truncated, stalled or stopping
        }
        return Incoming::frame;
    }
};

int milliseconds(int seconds) { return seconds <= 0 ? -1 : seconds * 1000; }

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

void WirelineFront::stop() {
    if (listener_ < 0) return;
    char signal = 1;
    while (::write(wakeWrite_, &signal, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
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
        std::lock_guard lock(mutex_);
        if (connections_.size() >= mostConnections) {
            ::close(socket);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        Connection* served = connection.get();
        connections_.push_back(std::move(connection));
        served->thread = std::thread([this, served] { serve(*served); });
    }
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
    std::string peer = peerName(connection.socket);
    FrameReader reader{connection.socket, wakeRead_, milliseconds(options.idleTimeoutSeconds),
                       milliseconds(options.readTimeoutSeconds), context_.handler.limits().bodyBytes};
    WirelineSession session(context_);
    while (true) {
        zxprotocol::Frame frame;
        std::string reason;
        Incoming incoming = reader.next(frame, reason);
        if (incoming == Incoming::ended) break;
        auto started = Clock::now();
        WirelineAnswer answer = incoming == Incoming::frame      ? session.handle(frame)
                                : incoming == Incoming::tooLarge ? session.tooLarge()
                                                                 : session.malformed(reason);
        bool sent = sendAll(connection.socket, answer.frames, milliseconds(options.readTimeoutSeconds));
        if (answer.logged && context_.log.enabled()) {
            AccessRecord record{peer, "wireline", answer.request, answer.status, answer.rows,
                                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(),
                                session.user()};
            context_.log.write(record);
        }
        if (!sent || answer.close) break;
    }
    ::shutdown(connection.socket, SHUT_RDWR);
    ::close(connection.socket);
    connection.finished = true;
}

}  // namespace zxserver

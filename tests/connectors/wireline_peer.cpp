/*
 * Plays the server's side of wireline sessions for the connector tests. Each connection runs
 * serve, which reads the hello, lets greet settle the welcome or the SCRAM exchange, and then
 * answers requests in a loop. Run requests pass through answerRun, which records them, takes the
 * next scripted answer and may wait in holdRun. A false result from these steps makes serve
 * return, which ends the connection. Sessions and the test share the script and the records under
 * mutex_, so a test scripts its answers before it sends the request they are for.
 */
#include "tests/connectors/wireline_peer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "tests/connectors/test_service.h"

namespace zxtest {

namespace {

using zxprotocol::FrameType;

std::string frame(FrameType type, std::string_view payload) { return zxprotocol::encodeFrame(type, payload); }

std::string errorFrame(int32_t status, const std::string& message, const std::string& detail) {
    return frame(FrameType::errorReply, zxprotocol::encodeErrorReply(zxprotocol::WirelineError{status, {message, detail}}));
}

}  // namespace

// The verifier is made only when a user is configured; greet takes its absence as a server that
// welcomes anyone.
WirelinePeer::WirelinePeer(WirelinePeerOptions options)
    : options_(std::move(options)),
      verifier_(options_.user.empty() ? std::nullopt
                                      : std::optional(zxprotocol::makeVerifier(options_.password, 4096))),
      peer_([this](PeerSocket& socket, int) { serve(socket); }) {}

// Appends to what is still queued. Once the queue is empty, runs are answered with results.
void WirelinePeer::queueRunAnswers(std::vector<RunAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

// Does not wake runs that are already waiting, so it is called before the runs it is meant for.
void WirelinePeer::holdRunsUntil(std::size_t together) {
    std::lock_guard lock(mutex_);
    together_ = together;
}

std::size_t WirelinePeer::mostRunsAtOnce() const {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
}

void WirelinePeer::stop() {
    {
        // The flag is set under the lock so that a run about to wait in holdRun cannot miss it.
        // The lock is given up before the sessions are ended, because they need the same mutex to
        // leave holdRun.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    peer_.stop();
}

// The wait tests the highest count reached, not the present one, so the first run to leave does
// not strand the others. With together_ at 2, the first run waits at 1; the second raises the
// highest count to 2 and wakes it, and both go on. With 0 the condition holds at once.
bool WirelinePeer::holdRun() {
    std::unique_lock lock(mutex_);
    ++underWay_;
    mostAtOnce_ = std::max(mostAtOnce_, underWay_);
    changed_.notify_all();
    // The limit only ends a wait that would otherwise never end: the test then fails on what it sees.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stopping_ || mostAtOnce_ >= together_; });
    --underWay_;
    return !stopping_;
}

std::vector<std::string> WirelinePeer::blockIds() const {
    std::lock_guard lock(mutex_);
    return blockIds_;
}

std::vector<zxprotocol::RunRequest> WirelinePeer::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::string WirelinePeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool WirelinePeer::readFrame(PeerSocket& socket, zxprotocol::Frame& frame) {
    std::string header, payload;
    if (!socket.read(header, zxprotocol::frameHeaderSize)) return false;
    uint32_t length = 0;
    std::string reason;
    if (!zxprotocol::decodeHeader(reinterpret_cast<const unsigned char*>(header.data()), length, frame.type, reason)) {
        return false;
    }
    // The length in the header also counts the version and type bytes, which were read with the
    // header, so the payload is 2 bytes shorter.
    if (!socket.read(payload, length - 2)) return false;
    frame.payload = payload;
    // The lock is taken only after the reads, which may block for long. Only whole frames are
    // recorded.
    std::lock_guard lock(mutex_);
    received_ += header + payload;
    return true;
}

std::vector<zxprotocol::FrameType> WirelinePeer::framesBeforeWelcome() const {
    std::lock_guard lock(mutex_);
    return framesBeforeWelcome_;
}

bool WirelinePeer::greet(PeerSocket& socket, const zxprotocol::Frame& hello,
                         std::optional<zxprotocol::Frame>& pending) {
    std::string first, reason;
    if (!zxprotocol::decodeText(hello.payload, first, reason)) return false;
    if (!verifier_) {
        if (options_.welcomeAfterFirstRequest) {
            zxprotocol::Frame next;
            if (!readFrame(socket, next)) return false;
            {
                std::lock_guard lock(mutex_);
                framesBeforeWelcome_.push_back(next.type);
            }
            // Handed to serve, which would otherwise never answer this request, as it is already
            // off the socket.
            pending = std::move(next);
        }
        return socket.write(frame(FrameType::welcome, zxprotocol::encodeText("")));
    }
    zxprotocol::ScramServer scram;
    std::optional<std::string> user = scram.userOf(first);
    if (!user) {
        socket.write(errorFrame(401, "Credentials refused", "no SCRAM client-first message"));
        return false;
    }
    // An unknown user still gets a challenge, made without a verifier, and is not turned away
    // until the proof has come.
    std::optional<zxprotocol::PasswordVerifier> verifier =
        *user == options_.user ? verifier_ : std::optional<zxprotocol::PasswordVerifier>();
    if (!socket.write(frame(FrameType::challenge, zxprotocol::encodeText(scram.serverFirst(verifier))))) return false;
    zxprotocol::Frame proof;
    std::string final;
    if (!readFrame(socket, proof) || proof.type != FrameType::proof ||
        !zxprotocol::decodeText(proof.payload, final, reason)) {
        return false;
    }
    std::optional<std::string> signature = scram.serverFinal(final);
    if (!signature) {
        socket.write(errorFrame(401, "Credentials refused", "the user name or password is wrong"));
        return false;
    }
    // 32 bytes is the length of a SHA-256 signature, so the forged one is well formed and fails
    // only when it is verified.
    if (options_.forgeSignature) signature = "v=" + zxprotocol::base64Encode(std::string(32, 'x'));
    return socket.write(frame(FrameType::welcome, zxprotocol::encodeText(*signature)));
}

// Returns whether the session goes on. A request that does not decode gets a 400 and is neither
// recorded nor charged to the script.
bool WirelinePeer::answerRun(PeerSocket& socket, const zxprotocol::Frame& request) {
    std::string service, blockId, reason;
    zxprotocol::RunRequest run;
    if (!zxprotocol::decodeRunRequest(request.payload, service, blockId, run, reason)) {
        return socket.write(errorFrame(400, "Malformed request", reason));
    }
    RunAnswer answer;
    {
        // Recording and taking the answer under one lock keeps them in step when several
        // connections send runs. Runs that are then left unanswered are recorded too, which lets
        // tests count resends.
        std::lock_guard lock(mutex_);
        blockIds_.push_back(blockId);
        runs_.push_back(run);
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
    }
    if (!holdRun()) return false;  // the peer went while the request was held: it is not answered
    switch (answer.kind) {
        case RunAnswer::results:
            return socket.write(frame(FrameType::runReply, zxprotocol::encodeRunReply(answerPairs(run))));
        case RunAnswer::error: return socket.write(errorFrame(answer.status, "Scripted refusal", "as the test asked"));
        case RunAnswer::close: return false;
        // Returning at once would close the connection and look like a broken one, so the session
        // stays until the other side ends it.
        case RunAnswer::silence: socket.waitUntilClosed(); return false;
        // The length 6 is given because the text starts with zero bytes. The frame announces 2
        // bytes, version 7 and type 10, with no payload.
        case RunAnswer::garbage: socket.write(std::string("\0\0\0\x02\x07\x0a", 6)); return false;
        case RunAnswer::reset: socket.reset(); return false;
        case RunAnswer::halfReply: {
            std::string reply = frame(FrameType::runReply, zxprotocol::encodeRunReply(answerPairs(run)));
            socket.write(std::string_view(reply).substr(0, reply.size() / 2));
            return false;
        }
    }
    return false;
}

// Numbers the reads from 1 across all connections, so a repeated read has a new number and is
// closed only if that is listed too.
bool WirelinePeer::closesNextRead() {
    std::lock_guard lock(mutex_);
    ++reads_;
    return std::find(closedReads_.begin(), closedReads_.end(), reads_) != closedReads_.end();
}

// Replaces the earlier list, while the count of reads runs on.
void WirelinePeer::closeReads(std::vector<int> reads) {
    std::lock_guard lock(mutex_);
    closedReads_ = std::move(reads);
}

void WirelinePeer::serve(PeerSocket& socket) {
    zxprotocol::Frame hello;
    std::optional<zxprotocol::Frame> pending;
    if (!readFrame(socket, hello) || hello.type != FrameType::hello || !greet(socket, hello, pending)) return;
    zxprotocol::Frame request;
    while (pending || readFrame(socket, request)) {
        // Empties pending as it takes the frame; otherwise the loop would answer the same request
        // again and again.
        if (pending) request = *std::exchange(pending, std::nullopt);
        std::string name, reason;
        bool going = true;
        bool read = request.type == FrameType::versionRequest || request.type == FrameType::describeRequest;
        // Only version and describe requests are counted here; runs follow their own script.
        if (read && closesNextRead()) return;
        switch (request.type) {
            case FrameType::versionRequest:
                going = socket.write(frame(FrameType::versionReply, zxprotocol::encodeVersionReply({9, 1})));
                break;
            case FrameType::describeRequest:
                zxprotocol::decodeText(request.payload, name, reason);
                going = name == "pairs"
                            ? socket.write(frame(FrameType::describeReply, zxprotocol::encodeDescribeReply(pairsService())))
                            : socket.write(errorFrame(404, "Unknown service", "no service is called " + name));
                break;
            case FrameType::runRequest: going = answerRun(socket, request); break;
            case FrameType::goodbye: return;
            default: going = socket.write(errorFrame(400, "Unexpected frame", "")); break;
        }
        if (!going) return;
    }
}

}  // namespace zxtest

// A wireline server in the test (docs/protocol.md, "Wireline form") for the
// "pairs" service, on a loopback peer: without a user it welcomes anyone;
// with one it runs the SCRAM-SHA-256 exchange, and can be told to forge its
// final signature. Each run request gets the next scripted answer, then the
// service's results; it may be held until a number of run requests are under
// way at once. It keeps what it received.
#ifndef ZXTEST_WIRELINE_PEER_H
#define ZXTEST_WIRELINE_PEER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/scram.h"
#include "protocol/wireline.h"
#include "tests/connectors/loopback_peer.h"

namespace zxtest {

struct WirelinePeerOptions {
    std::string user;  // "" for a server without users
    std::string password;
    bool forgeSignature = false;
    // Without a user: the welcome waits until the frame after the hello has
    // come (the connection's end or the peer's stop ends the wait).
    bool welcomeAfterFirstRequest = false;
};

struct RunAnswer {
    // close: an orderly close once the request is read; reset: a reset then;
    // halfReply: half of the reply frame, then the close.
    enum Kind { results, error, close, silence, garbage, reset, halfReply } kind = results;
    int32_t status = 0;  // for error
};

class WirelinePeer {
public:
    explicit WirelinePeer(WirelinePeerOptions options = {});

    std::string url() const { return peer_.url("wireline"); }
    int port() const { return peer_.port(); }
    int connections() const { return peer_.connections(); }

    void queueRunAnswers(std::vector<RunAnswer> answers);
    // The reads (version and description requests, counted from 1 over every
    // connection) to answer by closing the connection, as a server that dies
    // under them.
    void closeReads(std::vector<int> reads);
    // Every run request waits until this many have been under way at once (or
    // the server stops, or a generous while has passed) before it is answered;
    // once they have, none waits.
    void holdRunsUntil(std::size_t together);
    std::size_t mostRunsAtOnce() const;
    // Stops listening and ends every connection: the server goes away.
    void stop();
    std::vector<std::string> blockIds() const;
    std::vector<zxprotocol::RunRequest> runs() const;
    // Every byte received, on every connection.
    std::string received() const;
    // The type of every frame received before the welcome was sent, on every connection.
    std::vector<zxprotocol::FrameType> framesBeforeWelcome() const;

private:
    void serve(PeerSocket& socket);
    bool readFrame(PeerSocket& socket, zxprotocol::Frame& frame);
    // pending: a frame read before the welcome, for the session to answer.
    bool greet(PeerSocket& socket, const zxprotocol::Frame& hello, std::optional<zxprotocol::Frame>& pending);
    bool answerRun(PeerSocket& socket, const zxprotocol::Frame& frame);
    // Waits as holdRunsUntil says; false when the peer stops meanwhile.
    bool holdRun();
    // Whether the next read is one to answer by closing.
    bool closesNextRead();

    WirelinePeerOptions options_;
    std::optional<zxprotocol::PasswordVerifier> verifier_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // runs under way, or the peer stopping
    std::size_t together_ = 0;          // 0: no holding
    std::size_t underWay_ = 0;
    std::size_t mostAtOnce_ = 0;
    bool stopping_ = false;
    std::deque<RunAnswer> answers_;
    std::vector<std::string> blockIds_;
    int reads_ = 0;
    std::vector<int> closedReads_;
    std::vector<zxprotocol::RunRequest> runs_;
    std::string received_;
    std::vector<zxprotocol::FrameType> framesBeforeWelcome_;
    LoopbackPeer peer_;  // last: its sessions use everything above
};

}  // namespace zxtest

#endif

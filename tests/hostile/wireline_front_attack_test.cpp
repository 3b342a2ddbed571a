// Attacks on the wireline front by a hostile peer of our own on loopback:
// floods of silent connections, over-long and stalled frames, and a server
// out of threads. Each holds the server's limits low so the attack is small;
// every time bound is a hang guard, far beyond what a served client needs
// and far short of the time-outs the attack would otherwise hold the server
// for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "protocol/wireline.h"
#include "server/access_log.h"
#include "server/request_handler.h"
#include "server/service_catalog.h"
#include "server/users.h"
#include "server/wireline_front.h"
#include "tests/server/server_fixture.h"
#include "tests/server/wireline_client.h"
#include "tests/support/deadline.h"
#include "tests/support/named_cases.h"

namespace {

using zxprotocol::FrameType;
using zxtest::PrintTo;
using zxtest::WirelineClient;
using namespace std::chrono_literals;

constexpr auto hangGuard = 30s;

std::string header(uint32_t length, FrameType type) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    out += static_cast<char>(zxprotocol::wirelineVersion);
    out += static_cast<char>(type);
    return out;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

class WirelineAttack : public ::testing::Test {
protected:
    void SetUp() override {
        options = zxtest::freePortOptions(log);
        options.httpPort = -1;
    }
    void start() { server = zxtest::startServer(options); }
    int port() const { return server->wirelinePort(); }

    // A real client from 127.0.0.1: hello (with credentials when the
    // server has users), then its version reply.
    bool realClientServed() {
        WirelineClient client(port());
        auto welcome = options.usersFile.empty() ? client.greet() : client.greet("ann", "apple pie");
        if (!welcome || welcome->type != FrameType::welcome) return false;
        client.send(FrameType::versionRequest);
        auto version = client.receive(hangGuard);
        return version && version->type == FrameType::versionReply;
    }

    std::vector<std::unique_ptr<WirelineClient>> silentPeers(const char* source, int count) {
        std::vector<std::unique_ptr<WirelineClient>> peers;
        for (int index = 0; index < count; ++index) {
            peers.push_back(std::make_unique<WirelineClient>(port(), source));
            EXPECT_TRUE(peers.back()->connected()) << source;
        }
        return peers;
    }

    zxtest::AccessLines log;
    zxserver::ServerOptions options;
    std::unique_ptr<zxserver::ReferenceServer> server;
};

// ---- Floods of connections ----

TEST_F(WirelineAttack, SilentFloodFromOnePeerIsCutAtItsShareAndOthersAreServed) {
    options.connectionLimits.connections = 32;
    options.connectionLimits.connectionsPerPeer = 16;
    options.connectionLimits.helloSeconds = 60;  // the first ones are held all through the test
    start();
    auto flood = silentPeers("127.0.0.2", 80);
    // Those beyond the peer's share are refused at once.
    int refused = 0;
    for (auto& peer : flood) {
        auto reply = peer->receive(200ms);
        if (!reply) continue;
        zxprotocol::WirelineError error = zxtest::errorIn(reply);
        EXPECT_EQ(error.status, 503);
        EXPECT_TRUE(contains(error.reply.detail, "at most 16 wireline connections at once from one address"))
            << error.reply.detail;
        EXPECT_TRUE(peer->closedWithin(hangGuard));
        ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(realClientServed());
    auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return contains(line, "peer=127.0.0.2:") && contains(line, "request=\"connection\" status=503");
    }));
}

TEST_F(WirelineAttack, ConnectionsBeyondTheTotalAreRefusedUntilSomeEnd) {
    options.connectionLimits.connections = 8;
    options.connectionLimits.connectionsPerPeer = 4;
    options.connectionLimits.helloSeconds = 60;  // the first ones are held until they go
    start();
    auto first = silentPeers("127.0.0.2", 4);
    auto second = silentPeers("127.0.0.3", 4);
    // Connections are admitted in the order they come: these eight are
    // served (waiting for their hello) when the ninth arrives.
    WirelineClient late(port());
    zxprotocol::WirelineError error = zxtest::errorIn(late.receive(hangGuard));
    EXPECT_EQ(error.status, 503);
    EXPECT_TRUE(contains(error.reply.detail, "at most 8 wireline connections at once;")) << error.reply.detail;
    EXPECT_TRUE(late.closedWithin(hangGuard));

    // Once some end, their places are free again, for anyone and for the
    // peer that held them.
    // The server learns of each close on its own time: the peer's places
    // come free one by one.
    first.clear();
    EXPECT_TRUE(zxtest::waitUntil([&] { return realClientServed(); }, hangGuard, 50ms));
    std::string refusal;
    auto welcomedFromThePeer = [&] {
        WirelineClient again(port(), "127.0.0.2");
        again.send(FrameType::hello, zxprotocol::encodeText(""));
        auto welcome = again.receive(hangGuard);
        if (welcome && welcome->type == FrameType::welcome) return true;
        refusal = zxtest::errorIn(welcome).reply.detail;
        return false;
    };
    EXPECT_TRUE(zxtest::waitUntil(welcomedFromThePeer, hangGuard, 50ms)) << refusal;
}

// ---- The hello time ----

struct UnauthenticatedCase {
    const char* name;
    std::string bytes;  // sent at once, then nothing more
    bool withUsers;     // the server asks for credentials (so a hello leaves a proof due)
};

class WirelineHelloTime : public WirelineAttack, public ::testing::WithParamInterface<UnauthenticatedCase> {};

// A connection that does not authenticate within the hello time is answered
// 408 and closed, though the idle time-out (300 s) is far off.
TEST_P(WirelineHelloTime, ConnectionThatDoesNotAuthenticateInTimeIsClosed) {
    options.connectionLimits.helloSeconds = 1;
    zxtest::ScratchDirectory directory;
    if (GetParam().withUsers) options.usersFile = zxtest::writeUsersFile(directory, {{"ann", "apple pie"}});
    start();
    auto peers = silentPeers("127.0.0.2", 8);
    for (auto& peer : peers) ASSERT_TRUE(peer->sendBytes(GetParam().bytes));
    for (auto& peer : peers) {
        std::optional<zxprotocol::Frame> reply = peer->receive(hangGuard);
        if (reply && reply->type == FrameType::challenge) reply = peer->receive(hangGuard);
        zxprotocol::WirelineError error = zxtest::errorIn(reply);
        EXPECT_EQ(error.status, 408);
        EXPECT_TRUE(contains(error.reply.detail, "within 1 seconds") || contains(error.reply.detail, "in time"))
            << error.reply.detail;
        EXPECT_TRUE(peer->closedWithin(hangGuard));
    }
    EXPECT_TRUE(realClientServed());
}

INSTANTIATE_TEST_SUITE_P(
    Openings, WirelineHelloTime,
    ::testing::Values(UnauthenticatedCase{"Silent", "", false},
                      UnauthenticatedCase{"HalfAHeader", header(30, FrameType::hello).substr(0, 3), false},
                      UnauthenticatedCase{"HelloThatStalls", header(30, FrameType::hello) + "\0\0", false},
                      UnauthenticatedCase{"HelloWithoutProof",
                                          zxprotocol::encodeFrame(FrameType::hello,
                                                                  zxprotocol::encodeText("n,,n=ann,r=abcdefgh")),
                                          true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirelineAttack, IdleTimeAppliesOnlyOnceAuthenticated) {
    options.connectionLimits.helloSeconds = 1;
    start();
    WirelineClient client(port());
    auto welcome = client.greet();
    ASSERT_TRUE(welcome && welcome->type == FrameType::welcome);
    std::this_thread::sleep_for(2500ms);  // beyond the hello time, well within the idle time
    client.send(FrameType::versionRequest);
    auto version = client.receive(hangGuard);
    EXPECT_TRUE(version && version->type == FrameType::versionReply) << zxtest::errorIn(version).reply.detail;
}

// ---- Frames before authentication ----

struct OverlongCase {
    const char* name;
    FrameType type;
    uint32_t payloadBytes;
    bool withUsers;  // the frame follows a hello and its challenge
    const char* request;
};

class WirelineOverlong : public WirelineAttack, public ::testing::WithParamInterface<OverlongCase> {};

// Only the header is sent: the refusal comes without the payload, which the
// broken server would have waited for (60 MiB that never come).
TEST_P(WirelineOverlong, FrameBeyondTheHelloLimitIsRefusedFromItsHeader) {
    options.limits.helloBytes = 512;
    zxtest::ScratchDirectory directory;
    if (GetParam().withUsers) options.usersFile = zxtest::writeUsersFile(directory, {{"ann", "apple pie"}});
    start();
    WirelineClient peer(port(), "127.0.0.2");
    if (GetParam().withUsers) {
        zxprotocol::ScramClient scram("ann", "apple pie");
        peer.send(FrameType::hello, zxprotocol::encodeText(scram.clientFirst()));
        auto challenge = peer.receive(hangGuard);
        ASSERT_TRUE(challenge && challenge->type == FrameType::challenge);
    }
    ASSERT_TRUE(peer.sendBytes(header(GetParam().payloadBytes + 2, GetParam().type)));
    zxprotocol::WirelineError error = zxtest::errorIn(peer.receive(hangGuard));
    EXPECT_EQ(error.status, 413);
    EXPECT_TRUE(contains(error.reply.detail, "at most 512 bytes")) << error.reply.detail;
    EXPECT_TRUE(contains(error.reply.detail, std::to_string(GetParam().payloadBytes).c_str())) << error.reply.detail;
    EXPECT_TRUE(peer.closedWithin(hangGuard));
    auto lines = log.waitFor(GetParam().withUsers ? 2 : 1);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return contains(line, std::string("request=\"").append(GetParam().request).append("\" status=413").c_str());
    }));
    EXPECT_TRUE(realClientServed());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WirelineOverlong,
    ::testing::Values(OverlongCase{"SixtyMebibyteHello", FrameType::hello, 60u << 20, false, "hello"},
                      OverlongCase{"OneByteBeyond", FrameType::hello, 513, false, "hello"},
                      OverlongCase{"RunBeforeHello", FrameType::runRequest, 1u << 20, false, "hello"},
                      OverlongCase{"OverlongProof", FrameType::proof, 1u << 20, true, "proof"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirelineAttack, HelloOfExactlyTheHelloLimitIsTaken) {
    options.limits.helloBytes = 512;
    start();
    WirelineClient client(port());
    client.send(FrameType::hello, zxprotocol::encodeText(std::string(512 - 4, 'n')));
    auto welcome = client.receive(hangGuard);
    EXPECT_TRUE(welcome && welcome->type == FrameType::welcome) << zxtest::errorIn(welcome).reply.detail;
}

// ---- Frames that never finish ----

struct StalledCase {
    const char* name;
    uint32_t payloadBytes;  // announced after the greeting
    bool trickle;           // a byte of it every 100 ms, else silence after the header
};

class WirelineStalledFrame : public WirelineAttack, public ::testing::WithParamInterface<StalledCase> {};

// The wait for each next byte (the read time-out) is 300 s here: only the
// frame's own time closes these.
TEST_P(WirelineStalledFrame, IsClosedAfterTheFrameTimeWhileOthersAreServed) {
    options.connectionLimits.frameSeconds = 1;
    options.readTimeoutSeconds = 300;
    start();
    WirelineClient attacker(port());
    auto welcome = attacker.greet();
    ASSERT_TRUE(welcome && welcome->type == FrameType::welcome);
    ASSERT_TRUE(attacker.sendBytes(header(GetParam().payloadBytes + 2, FrameType::runRequest)));
    std::atomic<bool> done{false};
    std::thread trickler;
    if (GetParam().trickle) {
        trickler = std::thread([&] {
            while (!done && attacker.sendBytes("x")) std::this_thread::sleep_for(100ms);
        });
    }
    EXPECT_TRUE(realClientServed());
    zxprotocol::WirelineError error = zxtest::errorIn(attacker.receive(hangGuard));
    EXPECT_EQ(error.status, 408);
    EXPECT_TRUE(contains(error.reply.detail, "did not arrive in time")) << error.reply.detail;
    EXPECT_TRUE(attacker.closedWithin(hangGuard));
    done = true;
    if (trickler.joinable()) trickler.join();
}

INSTANTIATE_TEST_SUITE_P(Frames, WirelineStalledFrame,
                         ::testing::Values(StalledCase{"MaximumThenSilence", zxprotocol::maximumFrameLength - 2, false},
                                           StalledCase{"WithinTheBodyLimitThenSilence", 1u << 20, false},
                                           StalledCase{"Trickled", 1u << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Out of threads ----

// The front on its own, with a thread start that fails when told to.
class WirelineWorkerStart : public ::testing::Test {
protected:
    WirelineWorkerStart()
        : handler(zxserver::builtInCatalog(), options.limits, options.version),
          accessLog(log.sink()),
          front(zxserver::FrontContext{options, handler, users, accessLog}, [this](std::function<void()> work) {
              if (failNext.exchange(false)) {
                  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
              }
              return std::thread(std::move(work));
          }) {}

    zxtest::AccessLines log;
    zxserver::ServerOptions options;
    zxserver::RequestHandler handler;
    zxserver::UserDirectory users;
    zxserver::AccessLog accessLog;
    std::atomic<bool> failNext{false};
    zxserver::WirelineFront front;
};

TEST_F(WirelineWorkerStart, FailureRefusesThatConnectionAndTheNextIsServed) {
    std::string reason;
    ASSERT_TRUE(front.start(0, reason)) << reason;
    failNext = true;
    {
        WirelineClient refused(front.port());
        zxprotocol::WirelineError error = zxtest::errorIn(refused.receive(hangGuard));
        EXPECT_EQ(error.status, 503);
        EXPECT_TRUE(contains(error.reply.detail, "cannot take another connection")) << error.reply.detail;
        EXPECT_TRUE(refused.closedWithin(hangGuard));
    }
    EXPECT_FALSE(failNext);
    WirelineClient served(front.port());
    auto welcome = served.greet();
    ASSERT_TRUE(welcome && welcome->type == FrameType::welcome) << zxtest::errorIn(welcome).reply.detail;
    served.send(FrameType::versionRequest);
    auto version = served.receive(hangGuard);
    EXPECT_TRUE(version && version->type == FrameType::versionReply);
    front.stop();
}

}  // namespace

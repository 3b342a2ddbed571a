// The wireline form of the reference server, through a raw socket client.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "server/service_catalog.h"
#include "tests/server/server_fixture.h"
#include "tests/server/service_blocks.h"
#include "tests/server/wireline_client.h"
#include "tests/support/named_cases.h"

namespace {

using zxprotocol::FrameType;
using zxtest::PrintTo;
using zxtest::Row;
using zxtest::WirelineClient;
using namespace std::chrono_literals;

// Most significant byte first, as the wireline numbers are sent: 100 becomes the bytes 00 00 00
// 64.
std::string u32(uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}
// A text as it travels in a payload: its length in bytes, then the bytes with no terminator.
// "echo" becomes 00 00 00 04 and its four letters.
std::string text(std::string_view value) { return u32(static_cast<uint32_t>(value.size())) + std::string(value); }

// The input that email_check takes; a test passes other fields to runPayload to provoke a
// mismatch.
const std::vector<zxprotocol::Field> emailInput = {{"EMAIL", 0, 254}};

std::string runPayload(const char* service, const char* blockId, const std::vector<Row>& rows,
                       std::vector<zxprotocol::Field> inputs = emailInput) {
    return zxprotocol::encodeRunRequest(service, blockId, zxtest::makeBlock(std::move(inputs), rows));
}

class WirelineFront : public ::testing::Test {
protected:
    // Prepares the options but starts nothing, so that a test can change them first. Whatever is
    // set after start() comes too late for that server.
    void SetUp() override {
        options = zxtest::freePortOptions(log);
        options.httpPort = -1;
    }
    void start() { server = zxtest::startServer(options); }
    // The connection lives as long as the returned pointer; letting go of it closes the socket.
    std::unique_ptr<WirelineClient> greeted() {
        auto client = std::make_unique<WirelineClient>(server->wirelinePort());
        auto welcome = client->greet();
        EXPECT_TRUE(welcome && welcome->type == FrameType::welcome);
        return client;
    }
    // Whether the server still takes a new connection.
    bool serving() {
        // A complete greeting and not just a connect, because the system can complete a TCP
        // connection to a listening socket before the server accepts it.
        WirelineClient client(server->wirelinePort());
        auto welcome = client.greet();
        return welcome && welcome->type == FrameType::welcome;
    }

    // The options are made from log, so it is declared before them and before the server, and is
    // destroyed after both.
    zxtest::AccessLines log;
    zxserver::ServerOptions options;
    std::unique_ptr<zxserver::ReferenceServer> server;
};

TEST_F(WirelineFront, AnswersVersionDescribeAndRunOnOneConnection) {
    options.version = {9, 3};
    start();
    auto client = greeted();
    std::string reason;

    client->send(FrameType::versionRequest);
    auto version = client->receive();
    ASSERT_TRUE(version && version->type == FrameType::versionReply);
    zxprotocol::ServerVersion reported;
    ASSERT_TRUE(zxprotocol::decodeVersionReply(version->payload, reported, reason)) << reason;
    EXPECT_EQ(reported, (zxprotocol::ServerVersion{9, 3}));

    client->send(FrameType::describeRequest, zxprotocol::encodeText("email_check"));
    auto described = client->receive();
    ASSERT_TRUE(described && described->type == FrameType::describeReply);
    zxprotocol::ServiceDescription description;
    ASSERT_TRUE(zxprotocol::decodeDescribeReply(described->payload, description, reason)) << reason;
    EXPECT_EQ(description, zxserver::builtInCatalog().find("email_check")->description());

    client->send(FrameType::runRequest, runPayload("email_check", "b-1", {{"Ann@Example.COM"}, {std::nullopt}}));
    auto ran = client->receive();
    ASSERT_TRUE(ran && ran->type == FrameType::runReply) << zxtest::errorIn(ran).reply.detail;
    zxprotocol::RunReply reply;
    ASSERT_TRUE(zxprotocol::decodeRunReply(ran->payload, reply, reason)) << reason;
    EXPECT_EQ(reply.outputs, (std::vector<std::string>{"EMAIL_STD", "DOMAIN", "VALID"}));
    // The domain is put in lower case while the part before the @ keeps its capitals. A null input
    // still gives a row: null texts, but "false" for VALID and not null.
    EXPECT_EQ(zxtest::replyRows(reply),
              (std::vector<Row>{{"Ann@example.com", "example.com", "true"}, {std::nullopt, std::nullopt, "false"}}));
    EXPECT_EQ(server->blockIds(), std::vector<std::string>{"b-1"});
    EXPECT_EQ(server->requestCount(), 4);  // hello, version, describe, run

    client->send(FrameType::goodbye);
    EXPECT_TRUE(client->closedWithin(5s));
    auto lines = log.waitFor(4);
    ASSERT_EQ(lines.size(), 4u);
    // Requests on one connection follow one another, so the fourth line is the run. The null row
    // counts among the rows=2.
    EXPECT_NE(lines[3].find("form=wireline request=\"run email_check\" status=200 rows=2"), std::string::npos)
        << lines[3];
}

// A connection's runs follow one another through the same room: each reply
// holds its own block's answer only, whatever came before it on the
// connection (a larger block, another service, a refused request).
TEST_F(WirelineFront, EachRunOnAConnectionAnswersItsOwnBlockOnly) {
    start();
    auto client = greeted();
    for (const zxtest::ServiceRun& run : zxtest::runsInSequence()) {
        client->send(FrameType::runRequest, zxprotocol::encodeRunRequest(run.service, "b", run.block));
        auto ran = client->receive();
        ASSERT_TRUE(ran && ran->type == FrameType::runReply) << zxtest::errorIn(ran).reply.detail;
        zxprotocol::RunReply reply;
        std::string reason;
        ASSERT_TRUE(zxprotocol::decodeRunReply(ran->payload, reply, reason)) << reason;
        // The whole reply is compared, so a row or column left over from a larger block before it
        // fails as well.
        EXPECT_EQ(reply, zxtest::replyOf(run)) << run.service;
        // A refused request between two runs leaves nothing behind either.
        client->send(FrameType::runRequest, runPayload("nosuch", "b", {{"x"}}));
        auto refused = client->receive();
        ASSERT_TRUE(refused && refused->type == FrameType::errorReply);
    }
}

TEST_F(WirelineFront, RefusalsOfARequestKeepTheConnection) {
    start();
    // One run is to fail. The describe that comes first must not use that up; the second request,
    // a run, gets the 503, and the third gets its own 422 because the injected failure is spent.
    server->failNextRuns(1, 503, 2);
    auto client = greeted();
    struct Expected {
        std::string payload;
        FrameType type;
        int status;
        const char* detailPart;
    };
    std::vector<Expected> requests = {
        {zxprotocol::encodeText("nosuch"), FrameType::describeRequest, 404, "no service is called nosuch"},
        {runPayload("email_check", "b", {{"x"}}), FrameType::runRequest, 503, "injected"},
        {runPayload("email_check", "b", {{"x"}}, {{"MAIL", 0, 9}}), FrameType::runRequest, 422, "EMAIL"},
        {runPayload("nosuch", "b", {{"x"}}), FrameType::runRequest, 404, "nosuch"},
    };
    for (const Expected& request : requests) {
        client->send(request.type, request.payload);
        zxprotocol::WirelineError error = zxtest::errorIn(client->receive());
        EXPECT_EQ(error.status, request.status);
        EXPECT_NE(error.reply.detail.find(request.detailPart), std::string::npos) << error.reply.detail;
    }
    // Four refusals later the same connection must still be in step and answer an ordinary
    // request.
    client->send(FrameType::versionRequest);
    auto version = client->receive();
    EXPECT_TRUE(version && version->type == FrameType::versionReply);
}

struct MalformedCase {
    const char* name;
    std::string bytes;  // sent after the greeting
    const char* detailPart;
};

// Takes the parameter through WithParamInterface because WirelineFront already derives from Test;
// TestWithParam would bring in a second Test base.
class WirelineMalformed : public WirelineFront, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(WirelineMalformed, IsAnsweredWithAnErrorThenTheConnectionCloses) {
    start();
    auto client = greeted();
    // The bytes go out as they are, with no encoder to correct them.
    ASSERT_TRUE(client->sendBytes(GetParam().bytes));
    zxprotocol::WirelineError error = zxtest::errorIn(client->receive());
    EXPECT_EQ(error.status, 400);
    EXPECT_NE(error.reply.detail.find(GetParam().detailPart), std::string::npos) << error.reply.detail;
    EXPECT_TRUE(client->closedWithin(5s));
    // Only the offending connection may end; a new one must still be greeted.
    EXPECT_TRUE(serving());
}

// Six bytes: the length, then version and type. The length counts those last two, so a frame
// without payload has length 2, and 1 is too short for any frame.
std::string header(uint32_t length, uint8_t version, uint8_t type) {
    return u32(length) + static_cast<char>(version) + static_cast<char>(type);
}
std::string frame(FrameType type, const std::string& payload) { return zxprotocol::encodeFrame(type, payload); }

// The cases made by header alone send no payload, so the refusal must come from the header without
// waiting for more, even where the length is one over the maximum. The describe text claims 100
// bytes and brings 4. The huge field and row counts have nothing behind them, and the expected
// reasons show that the count itself is judged before the missing data. "RunWidthNotTheInputs"
// declares no fields, yet gives its one row a width of 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, WirelineMalformed,
    ::testing::Values(
        MalformedCase{"OtherVersion", header(2, 2, 5), "version 2"},
        MalformedCase{"TypeZero", header(2, 1, 0), "unknown frame type 0"},
        MalformedCase{"TypeThirteen", header(2, 1, 13), "unknown frame type 13"},
        MalformedCase{"LengthTooShort", header(1, 1, 5), "out of range"},
        MalformedCase{"LengthBeyondMaximum", header(zxprotocol::maximumFrameLength + 1, 1, 9), "out of range"},
        MalformedCase{"ServerFrameFromClient", frame(FrameType::challenge, text("x")), "does not send"},
        MalformedCase{"VersionWithPayload", frame(FrameType::versionRequest, "x"), "carries nothing"},
        MalformedCase{"HelloAgain", frame(FrameType::hello, text("")), "once"},
        MalformedCase{"DescribeTextBeyondFrame", frame(FrameType::describeRequest, u32(100) + "echo"), "ends before"},
        MalformedCase{"RunWithTooManyFields", frame(FrameType::runRequest, text("echo") + text("b") + u32(0xFFFFFFFF)),
                      "too many fields"},
        MalformedCase{"RunWithTooManyRows",
                      frame(FrameType::runRequest, text("echo") + text("b") + u32(0) + u32(0) + u32(0x7FFFFFFF) + u32(1)),
                      "too many rows"},
        MalformedCase{"RunWithBadPresenceByte",
                      frame(FrameType::runRequest, text("echo") + text("b") + u32(1) + text("S1") + u32(0) + u32(8) +
                                                       u32(0) + u32(1) + u32(1) + std::string(1, '\x02')),
                      "presence byte"},
        MalformedCase{"RunWidthNotTheInputs",
                      frame(FrameType::runRequest, text("echo") + text("b") + u32(0) + u32(0) + u32(1) + u32(1) +
                                                       std::string(1, '\x00')),
                      "the inputs are 0"},
        MalformedCase{"BytesAfterTheMessage", frame(FrameType::describeRequest, text("echo") + "zz"), "after the message"}));

// Each wrong opening needs a connection of its own, since the server closes it after the error.
TEST_F(WirelineFront, OrderOfTheExchangeIsEnforced) {
    start();
    {
        WirelineClient client(server->wirelinePort());
        client.send(FrameType::versionRequest);
        zxprotocol::WirelineError error = zxtest::errorIn(client.receive());
        EXPECT_EQ(error.status, 400);
        EXPECT_NE(error.reply.detail.find("starts with hello"), std::string::npos) << error.reply.detail;
        EXPECT_TRUE(client.closedWithin(5s));
    }
    {
        WirelineClient client(server->wirelinePort());
        // A proof when no challenge was sent has nothing to answer, so it is a wrong order (400)
        // and not a wrong password (401).
        client.send(FrameType::proof, zxprotocol::encodeText("c=biws,r=x,p=eA=="));
        EXPECT_EQ(zxtest::errorIn(client.receive()).status, 400);
        EXPECT_TRUE(client.closedWithin(5s));
    }
}

TEST_F(WirelineFront, TruncatedFramesNeverStopTheServer) {
    // Keeps the stalled frame below from holding up the test; the ten seconds it is given leave
    // ample room.
    options.readTimeoutSeconds = 1;
    start();
    std::string whole = frame(FrameType::runRequest, runPayload("echo", "b", {}));
    // The cuts fall inside the length field, right after a complete header, and one byte before
    // the end, so the server loses its peer at each stage of reading a frame.
    for (std::size_t cut : {std::size_t{3}, zxprotocol::frameHeaderSize, whole.size() - 1}) {
        auto client = greeted();
        client->sendBytes(whole.substr(0, cut));  // and close at once
    }
    {
        // A frame that stalls part of the way is closed after the read time-out.
        auto client = greeted();
        // The client stays open here, so no end of stream tells the server to give up; the
        // time-out alone has to.
        client->sendBytes(whole.substr(0, whole.size() / 2));
        EXPECT_TRUE(client->closedWithin(10s));
    }
    EXPECT_TRUE(serving());
}

TEST_F(WirelineFront, FrameBeyondTheBodyLimitIsRefusedAndTheConnectionGoesOn) {
    options.limits.bodyBytes = 1024;
    start();
    auto client = greeted();
    // The text of 2000 bytes takes the frame over the limit of 1024. Unlike a length beyond the
    // protocol's maximum, this does not end the connection, so the server has to get past the
    // refused bytes or it would take them for the next header.
    client->send(FrameType::runRequest, runPayload("email_check", "big", {{std::string(2000, 'a')}}));
    zxprotocol::WirelineError error = zxtest::errorIn(client->receive());
    EXPECT_EQ(error.status, 413);
    EXPECT_NE(error.reply.detail.find("1024 bytes"), std::string::npos) << error.reply.detail;
    client->send(FrameType::runRequest, runPayload("email_check", "small", {{"a@b.cd"}}));
    auto ran = client->receive();
    EXPECT_TRUE(ran && ran->type == FrameType::runReply);
    // The refused block must not be recorded as one that ran.
    EXPECT_EQ(server->blockIds(), std::vector<std::string>{"small"});
}

TEST_F(WirelineFront, LimitsOfRowsAndTextsAreRefused) {
    options.limits.rowsPerBlock = 2;
    options.limits.textLength = 5;
    start();
    auto client = greeted();
    // Three rows against a limit of two, with texts of one byte so that the other limit plays no
    // part. The next request has one row and a text of six bytes against five.
    client->send(FrameType::runRequest, runPayload("email_check", "b", {{"a"}, {"b"}, {"c"}}));
    EXPECT_EQ(zxtest::errorIn(client->receive()).status, 413);
    client->send(FrameType::runRequest, runPayload("email_check", "b", {{"abcdef"}}));
    zxprotocol::WirelineError error = zxtest::errorIn(client->receive());
    EXPECT_EQ(error.status, 413);
    EXPECT_NE(error.reply.detail.find("limit of 5 bytes per text"), std::string::npos) << error.reply.detail;
}

TEST_F(WirelineFront, IdleConnectionIsClosedAfterItsTimeOut) {
    options.idleTimeoutSeconds = 1;
    start();
    auto client = greeted();
    // The greeting is done and nothing more is sent, so no frame is under way and the idle
    // time-out of one second applies, not the one for reading.
    EXPECT_TRUE(client->closedWithin(10s));
}

TEST_F(WirelineFront, StopIsPromptWithIdleConnectionsOpen) {
    start();
    std::vector<std::unique_ptr<WirelineClient>> idle;
    // Kept in the vector because a client that goes out of scope closes its own socket, and stop
    // would then have no idle connection to end.
    for (int index = 0; index < 3; ++index) idle.push_back(greeted());
    auto silent = std::make_unique<WirelineClient>(server->wirelinePort());  // never says hello
    // Run on another thread so that a slow stop fails the wait below. The future's destructor
    // still waits for stop to return, so the server is not destroyed under it.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);  // the idle time-out is 300 seconds
    for (auto& client : idle) EXPECT_TRUE(client->closedWithin(5s));
    EXPECT_TRUE(silent->closedWithin(5s));
    EXPECT_EQ(server->wirelinePort(), -1);
}

// ---- Users ----

class WirelineUsers : public WirelineFront {
protected:
    void SetUp() override {
        // Comes first because it assigns the options as a whole and would wipe a users file set
        // earlier. The server starts last, so tests of this fixture do not call start()
        // themselves.
        WirelineFront::SetUp();
        // The name "b,o=b" holds a comma and an equals sign, which separate the parts of a SCRAM
        // message, so it gets through only if both sides escape and restore it.
        options.usersFile = zxtest::writeUsersFile(directory, {{"ann", "apple pie"}, {"b,o=b", "berry"}});
        start();
    }
    zxtest::ScratchDirectory directory;
};

TEST_F(WirelineUsers, ScramExchangeAdmitsTheRightPasswordAndTheServerProvesItself) {
    for (const auto& [user, password] : {std::pair{"ann", "apple pie"}, std::pair{"b,o=b", "berry"}}) {
        WirelineClient client(server->wirelinePort());
        auto welcome = client.greet(user, password);
        ASSERT_TRUE(welcome && welcome->type == FrameType::welcome) << zxtest::errorIn(welcome).reply.detail;
        // True only when the client has checked the server's final message, so a server that let
        // users in without holding their verifier would fail here.
        EXPECT_TRUE(client.serverVerified());
        client.send(FrameType::runRequest, runPayload("email_check", "b", {{"a@b.cd"}}));
        auto ran = client.receive();
        EXPECT_TRUE(ran && ran->type == FrameType::runReply) << user;
    }
    // A line is written once its reply is out, so the two connections' lines may interleave.
    auto lines = log.waitFor(6);
    auto annsRun = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("request=\"run email_check\"") != std::string::npos &&
               line.find("user=ann") != std::string::npos;
    });
    ASSERT_NE(annsRun, lines.end()) << "no run line of ann among " << lines.size() << " lines";
    EXPECT_NE(annsRun->find("status=200 rows=1"), std::string::npos) << *annsRun;
    // Looks for "apple" alone, so that even the first word of ann's password in a line is caught.
    for (const std::string& line : lines) EXPECT_EQ(line.find("apple"), std::string::npos) << line;
}

struct RefusedCase {
    const char* name;
    const char* user;
    const char* password;
    int status;
};

class WirelineRefused : public WirelineUsers, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(WirelineRefused, EndsTheConnection) {
    WirelineClient client(server->wirelinePort());
    auto answer = client.greet(GetParam().user, GetParam().password);
    // An answer that is a welcome, or no frame at all, reads as status 0 and so fails the
    // comparison.
    EXPECT_EQ(zxtest::errorIn(answer).status, GetParam().status);
    EXPECT_TRUE(client.closedWithin(5s));
    EXPECT_TRUE(server->blockIds().empty());
}

// A wrong password and an unknown user must end with the same status, so the answer does not tell
// which names exist. "apple" is the beginning of the right password, so a partial match must not
// do. The empty user makes greet send a hello without any SCRAM message.
INSTANTIATE_TEST_SUITE_P(Credentials, WirelineRefused,
                         ::testing::Values(RefusedCase{"WrongPassword", "ann", "apple", 401},
                                           RefusedCase{"UnknownUser", "carol", "apple pie", 401},
                                           RefusedCase{"NoCredentials", "", "", 401}));

TEST_F(WirelineUsers, RequestsBeforeTheProofAreRefused) {
    WirelineClient client(server->wirelinePort());
    zxprotocol::ScramClient scram("ann", "apple pie");
    // The exchange is taken step by step because greet would go on to the proof at once.
    client.send(FrameType::hello, zxprotocol::encodeText(scram.clientFirst()));
    auto challenge = client.receive();
    ASSERT_TRUE(challenge && challenge->type == FrameType::challenge);
    // Needs no password knowledge and is harmless in itself, but between challenge and proof it is
    // out of order, hence 400 and a reason that names the proof.
    client.send(FrameType::versionRequest);
    zxprotocol::WirelineError error = zxtest::errorIn(client.receive());
    EXPECT_EQ(error.status, 400);
    EXPECT_NE(error.reply.detail.find("proof"), std::string::npos) << error.reply.detail;
    EXPECT_TRUE(client.closedWithin(5s));
}

TEST_F(WirelineUsers, MalformedClientFirstMessageIsRefused) {
    WirelineClient client(server->wirelinePort());
    // ann is a real user, so it is the message that is refused: 400, before any password comes
    // into it.
    client.send(FrameType::hello, zxprotocol::encodeText("y,,n=ann,r=abc"));
    EXPECT_EQ(zxtest::errorIn(client.receive()).status, 400);
    EXPECT_TRUE(client.closedWithin(5s));
}

}  // namespace

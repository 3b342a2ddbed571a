// The HTTP and HTTPS fronts under attack by a hostile peer of our own on
// loopback: slow headers, connection floods from one address, header blocks
// past the cap, large bodies announced without credentials, a system out of
// threads. The server's limits are set low so that each attack is small;
// every wait is a hang guard far above what the server needs, and far below
// what the attack would hold a server without the defence for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "protocol/json_codec.h"
#include "server/access_log.h"
#include "server/front_context.h"
#include "server/http_front.h"
#include "server/request_handler.h"
#include "server/service_catalog.h"
#include "server/users.h"
#include "tests/server/server_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_certificates.h"

namespace {

using zxtest::PrintTo;
using zxtest::TestClock;

constexpr auto guard = std::chrono::seconds(30);  // far above the server's deadlines here; far below the attack's hold

// A connection of the attacker's own, from a chosen loopback address (Linux
// routes all of 127/8 to lo) to the server on 127.0.0.1.
class RawConnection {
public:
    RawConnection(const std::string& from, int port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        connected_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(socket_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const noexcept { return connected_; }
    // False once the server has closed its side for good.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // Reads what has arrived without waiting; true once the server's end has come.
    bool readArrived() {
        while (!ended_) {
            pollfd watched{socket_, POLLIN, 0};
            if (::poll(&watched, 1, 0) <= 0) return false;
            readOnce();
        }
        return true;
    }
    // Reads until the server closes its side, or until the guard runs out.
    bool readUntilClosed() {
        auto deadline = zxtest::deadlineAfter(guard);
        while (!ended_ && zxtest::readableBefore(socket_, deadline)) readOnce();
        return ended_;
    }
    const std::string& received() const noexcept { return received_; }
    void close() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
    }

private:
    void readOnce() {
        char piece[4096];
        ssize_t count = ::recv(socket_, piece, sizeof piece, 0);
        if (count > 0) {
            received_.append(piece, static_cast<std::size_t>(count));
        } else {
            ended_ = true;  // the end, or a reset
        }
    }

    int socket_ = -1;
    bool connected_ = false;
    bool ended_ = false;
    std::string received_;
};

// The parts of a raw HTTP reply the tests look at.
struct RawReply {
    int status = 0;
    std::string head;
    zxprotocol::ErrorReply error;

    bool hasHeader(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

RawReply parseReply(const std::string& bytes) {
    RawReply reply;
    std::size_t headEnd = bytes.find("\r\n\r\n");
    if (bytes.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
    reply.status = std::stoi(bytes.substr(9, 3));
    reply.head = bytes.substr(0, headEnd + 2);
    std::string reason;
    zxprotocol::decodeJson(bytes.substr(headEnd + 4), reply.error, reason);
    return reply;
}

const std::string versionHead = "GET /v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\n";

class HttpAttack : public ::testing::Test {
protected:
    void SetUp() override {
        options = zxtest::freePortOptions(log);
        options.wirelinePort = -1;
        // Without the defences a peer would be waited for this long.
        options.readTimeoutSeconds = 120;
        options.connectionLimits.connectionsPerPeer = 16;
        options.connectionLimits.connections = 32;
    }
    void start() {
        server = zxtest::startServer(options);
        port = server->httpPort();
    }
    // A client from 127.0.0.1 that the attack must not keep from being served.
    int realClientStatus() {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(std::chrono::seconds(guard));
        client.set_read_timeout(std::chrono::seconds(guard));
        auto result = client.Get("/v1/version");
        return result ? result->status : -1;
    }
    // count connections from the address, each having sent head.
    std::vector<std::unique_ptr<RawConnection>> open(const std::string& from, int count, const std::string& head) {
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int index = 0; index < count; ++index) {
            connections.push_back(std::make_unique<RawConnection>(from, port));
            EXPECT_TRUE(connections.back()->connected()) << from << " connection " << index;
            connections.back()->send(head);
        }
        return connections;
    }

    zxtest::AccessLines log;
    zxserver::ServerOptions options;
    std::unique_ptr<zxserver::ReferenceServer> server;
    int port = -1;
};

// ---- Connections ----

TEST_F(HttpAttack, ConnectionsBeyondTheLimitsAreRefusedAtOnceAndTheOthersServed) {
    options.connectionLimits.headerSeconds = 600;  // the held connections stay for the whole test
    start();
    // Accepted in the order they connect: the first 16 are held, the rest refused.
    auto fromAttacker = open("127.0.0.2", 80, versionHead);
    for (std::size_t index = 16; index < fromAttacker.size(); ++index) {
        ASSERT_TRUE(fromAttacker[index]->readUntilClosed()) << "connection " << index;
        RawReply reply = parseReply(fromAttacker[index]->received());
        EXPECT_EQ(reply.status, 503) << "connection " << index << ": " << fromAttacker[index]->received();
        EXPECT_TRUE(reply.hasHeader("Retry-After: 1")) << reply.head;
        EXPECT_NE(reply.error.detail.find("at most 16 connections at once from one address"), std::string::npos)
            << reply.error.detail;
    }
    EXPECT_EQ(realClientStatus(), 200);
    // Its place is let go of a moment after it has ended: only the 16 are held.
    ASSERT_TRUE(zxtest::waitUntil([&] { return server->httpConnectionsServed() == 16; }, guard,
                                  std::chrono::milliseconds(5)));

    // Another address fills the listener: then every peer is refused.
    auto fromSecond = open("127.0.0.3", 16, versionHead);
    RawConnection beyondAll("127.0.0.4", port);
    ASSERT_TRUE(beyondAll.readUntilClosed());
    RawReply full = parseReply(beyondAll.received());
    EXPECT_EQ(full.status, 503) << beyondAll.received();
    EXPECT_NE(full.error.detail.find("at most 32 connections at once"), std::string::npos) << full.error.detail;
    RawConnection realRefused("127.0.0.1", port);
    ASSERT_TRUE(realRefused.readUntilClosed());
    EXPECT_EQ(parseReply(realRefused.received()).status, 503);

    // Served again once connections end.
    fromSecond.clear();
    EXPECT_TRUE(zxtest::waitUntil([&] { return realClientStatus() == 200; }, guard, std::chrono::milliseconds(20)));
    auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("peer=127.0.0.2:") != std::string::npos && line.find("status=503") != std::string::npos;
    }));

    // A stop does not wait for the held connections, and ends them.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    ASSERT_EQ(stopped.wait_for(guard), std::future_status::ready);
    for (std::size_t index = 0; index < 16; ++index) {
        EXPECT_TRUE(fromAttacker[index]->readUntilClosed()) << "connection " << index;
        EXPECT_EQ(fromAttacker[index]->received(), "") << "connection " << index;
    }
}

TEST_F(HttpAttack, SlowlorisIsClosedAtTheHeaderDeadlineWhileOthersAreServed) {
    options.connectionLimits.headerSeconds = 1;
    start();
    auto slow = open("127.0.0.2", 80, "GET /v1/version HTTP/1.1\r\nX-Slow: ");
    std::vector<bool> ended(slow.size(), false);
    bool realClientServed = false;
    // One header byte per connection every 100 ms, never the end of the
    // headers, until the server has closed each (the hang guard).
    auto deadline = zxtest::deadlineAfter(guard);
    while (std::count(ended.begin(), ended.end(), false) > 0 && TestClock::now() < deadline) {
        for (std::size_t index = 0; index < slow.size(); ++index) {
            if (ended[index]) continue;
            ended[index] = slow[index]->readArrived();
            if (!ended[index]) slow[index]->send("a");
        }
        if (!realClientServed) {
            ASSERT_EQ(realClientStatus(), 200);
            realClientServed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::size_t index = 0; index < slow.size(); ++index) {
        ASSERT_TRUE(ended[index]) << "connection " << index << " is still open";
        RawReply reply = parseReply(slow[index]->received());
        // Refused at once while the peer's share was held, else timed out.
        EXPECT_TRUE(reply.status == 408 || reply.status == 503) << "connection " << index << ": " << reply.status;
        if (reply.status == 408) {
            EXPECT_NE(reply.error.detail.find("within the limit of 1 s"), std::string::npos) << reply.error.detail;
        }
    }
    // The first one was certainly admitted, so it met the deadline.
    EXPECT_EQ(parseReply(slow[0]->received()).status, 408);
    EXPECT_EQ(realClientStatus(), 200);
}

TEST_F(HttpAttack, SilentTlsPeerIsClosedAtTheHeaderDeadline) {
    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    options.httpPort = -1;
    options.httpsPort = 0;
    options.certificateFile = certificates.serverCertificate();
    options.keyFile = certificates.serverKey();
    options.connectionLimits.headerSeconds = 1;
    server = zxtest::startServer(options);
    // No handshake ever comes from these.
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int index = 0; index < 8; ++index) {
        silent.push_back(std::make_unique<RawConnection>("127.0.0.2", server->httpsPort()));
    }
    httplib::SSLClient client("localhost", server->httpsPort());
    client.set_ca_cert_path(certificates.caCertificate().c_str());
    client.enable_server_certificate_verification(true);
    auto result = client.Get("/v1/version");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    for (auto& connection : silent) {
        EXPECT_TRUE(connection->readUntilClosed());
        EXPECT_EQ(connection->received(), "");
    }
}

TEST(HttpWorkers, AWorkerThatCannotStartRefusesItsConnectionOnly) {
    zxserver::ServerOptions options;
    zxserver::RequestHandler handler(zxserver::builtInCatalog(), options.limits, options.version);
    zxserver::UserDirectory users;
    zxserver::AccessLog log(nullptr);
    zxserver::FrontContext context{options, handler, users, log};
    std::atomic<int> starts{0};
    // The first start fails as std::thread does when the system has no thread to give.
    zxserver::HttpFront front(context, false, [&](std::function<void()> body) {
        if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    std::string reason;
    ASSERT_TRUE(front.start(0, reason)) << reason;

    RawConnection refused("127.0.0.1", front.port());
    ASSERT_TRUE(refused.readUntilClosed());
    RawReply reply = parseReply(refused.received());
    EXPECT_EQ(reply.status, 503) << refused.received();
    EXPECT_NE(reply.error.detail.find("cannot start serving"), std::string::npos) << reply.error.detail;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = httplib::Client("127.0.0.1", front.port()).Get("/v1/version");
        ASSERT_TRUE(result) << "attempt " << attempt;
        EXPECT_EQ(result->status, 200);
    }
    front.stop();
}

// ---- Header blocks ----

struct HeadCase {
    const char* name;
    std::string head;  // sent whole
    int status;
    const char* detailPart;
};

class HttpHeadCap : public HttpAttack, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(HttpHeadCap, HeadersBeyondTheCapOrNotHttpAreRefusedAtOnce) {
    options.limits.headerBytes = 4096;
    start();
    const HeadCase& row = GetParam();
    RawConnection connection("127.0.0.2", port);
    ASSERT_TRUE(connection.send(row.head));
    if (row.status == 200) {
        // A head within the cap is served, and the connection kept.
        EXPECT_TRUE(zxtest::waitUntil([&] { return connection.readArrived() || parseReply(connection.received()).status != 0; },
                                      guard));
        EXPECT_EQ(parseReply(connection.received()).status, 200) << connection.received();
        return;
    }
    ASSERT_TRUE(connection.readUntilClosed());
    RawReply reply = parseReply(connection.received());
    EXPECT_EQ(reply.status, row.status) << connection.received();
    EXPECT_TRUE(reply.hasHeader("Connection: close")) << reply.head;
    EXPECT_NE(reply.error.detail.find(row.detailPart), std::string::npos) << reply.error.detail;
}

std::string headerLines(int count, std::size_t length) {
    std::string lines;
    for (int index = 0; index < count; ++index) {
        lines += "X-Filler-" + std::to_string(index) + ": " + std::string(length, 'f') + "\r\n";
    }
    return lines;
}

const char* const capDetail = "beyond the limit of 4096 bytes";

// The head of a GET /v1/version that is total bytes long, blank line included.
std::string headOfLength(std::size_t total) {
    std::string head = versionHead + "X-Filler: ";
    head += std::string(total - head.size() - 4, 'f');
    return head + "\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Heads, HttpHeadCap,
    ::testing::Values(
        HeadCase{"ManyShortHeaders", versionHead + headerLines(100, 100) + "\r\n", 431, capDetail},
        HeadCase{"LongRequestLine", "GET /v1/version?" + std::string(6000, 'q') + " HTTP/1.1\r\n\r\n", 431, capDetail},
        HeadCase{"NoEndInSight", versionHead + headerLines(2000, 60), 431, capDetail},
        HeadCase{"OneByteBeyondTheCap", headOfLength(4097), 431, capDetail},
        HeadCase{"ExactlyAtTheCap", headOfLength(4096), 200, ""},
        // A TLS client hello sent to the plain listener never ends a header line.
        HeadCase{"TlsHandshake", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400,
                 "not well-formed HTTP"},
        HeadCase{"ControlCharacterInTheRequestLine", std::string("GET /v1/\x01version HTTP/1.1"), 400,
                 "not well-formed HTTP"}));

// ---- Bodies ----

struct BodyCase {
    const char* name;
    std::string head;  // the request line and headers; the body never follows
    bool credentials;
    int status;
    const char* detailPart;
};

class HttpRefusedBody : public HttpAttack, public ::testing::WithParamInterface<BodyCase> {
protected:
    void SetUp() override {
        HttpAttack::SetUp();
        options.usersFile = zxtest::writeUsersFile(directory, {{"ann", "apple pie"}});
        options.limits.bodyBytes = 1 << 20;
        start();
    }
    zxtest::ScratchDirectory directory;
};

TEST_P(HttpRefusedBody, IsAnsweredWithoutWaitingForTheBody) {
    const BodyCase& row = GetParam();
    std::string head = row.head;
    if (row.credentials) head += "Authorization: Basic " + zxprotocol::base64Encode("ann:apple pie") + "\r\n";
    RawConnection connection("127.0.0.2", port);
    ASSERT_TRUE(connection.send(head + "\r\n"));
    // A server that waited for the body would hold this for its read time-out.
    ASSERT_TRUE(connection.readUntilClosed());
    RawReply reply = parseReply(connection.received());
    EXPECT_EQ(reply.status, row.status) << connection.received();
    EXPECT_TRUE(reply.hasHeader("Connection: close")) << reply.head;
    EXPECT_NE(reply.error.detail.find(row.detailPart), std::string::npos) << reply.error.detail;
}

const std::string runLine = "POST /v1/services/echo/run HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string sixtyMebibytes = "Content-Length: 62914560\r\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpRefusedBody,
    ::testing::Values(
        BodyCase{"NoCredentials", runLine + sixtyMebibytes, false, 401, "needs credentials"},
        BodyCase{"WrongCredentials", runLine + sixtyMebibytes + "Authorization: Basic YW5uOmFwcGxl\r\n", false, 401,
                 "refused"},
        BodyCase{"BeyondTheBodyLimit", runLine + "Content-Length: 1572864\r\n", true, 413, "limit of 1048576 bytes"},
        BodyCase{"UnreadEncoding", runLine + sixtyMebibytes + "Content-Encoding: compress\r\n", true, 415, "compress"},
        BodyCase{"ChunkedWithoutLength", runLine + "Transfer-Encoding: chunked\r\n", true, 411, "Content-Length"},
        BodyCase{"NoEndpointForTheBody", "POST /v1/nothing HTTP/1.1\r\n" + sixtyMebibytes, true, 404,
                 "no endpoint POST /v1/nothing"},
        BodyCase{"OtherMethodOnTheRunPath", "PUT /v1/services/echo/run HTTP/1.1\r\n" + sixtyMebibytes, true, 404,
                 "no endpoint PUT"},
        BodyCase{"NoEndpointWithoutCredentials", "DELETE /v1/nothing HTTP/1.1\r\n" + sixtyMebibytes, false, 401,
                 "needs credentials"}));

}  // namespace

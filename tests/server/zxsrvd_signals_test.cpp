// zxsrvd's signals, sent to a real process: SIGHUP reads the users file and
// the TLS certificate again without dropping a connection; SIGTERM stops
// accepting at once, lets the request under way finish, then exits 0; a
// second SIGTERM, or the end of the grace, stops at once.
#include <httplib.h>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json_codec.h"
#include "protocol/scram.h"
#include "protocol/wireline.h"
#include "server/users.h"
#include "tests/server/server_fixture.h"
#include "tests/server/service_blocks.h"
#include "tests/server/wireline_client.h"
#include "tests/server/zxsrvd_child.h"
#include "tests/support/deadline.h"
#include "tests/support/test_certificates.h"

namespace {

using zxtest::ZxsrvdChild;

std::string usersText(const std::vector<std::pair<std::string, std::string>>& users) {
    std::string text;
    for (const auto& [name, password] : users) {
        // A fixed salt: a user kept from one file to the next keeps the same line.
        text += zxserver::formatUserLine(name, zxprotocol::makeVerifier(password, "salt-of-" + name, 64)) + "\n";
    }
    return text;
}

// A plain TCP connection to 127.0.0.1:port, or -1 when it is refused.
int connectTo(int port) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Whether connections to port come to be refused (a hang guard of 30 s).
bool refusesConnections(int port) {
    return zxtest::waitUntil(
        [&] {
            int socket = connectTo(port);
            if (socket < 0) return true;
            ::close(socket);
            return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
}

// What comes on socket until text is in it, the peer closes, or 30 s pass.
std::string receiveUntil(int socket, const std::string& text) {
    std::string received;
    auto deadline = zxtest::deadlineAfter(std::chrono::seconds(30));
    char buffer[4096];
    while (received.find(text) == std::string::npos && zxtest::readableBefore(socket, deadline)) {
        ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

bool sendText(int socket, const std::string& text) {
    return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

const std::vector<zxprotocol::Field> emailInput = {{"EMAIL", 0, 254}};

std::string wirelineRun(const char* blockId) {
    return zxprotocol::encodeRunRequest("email_check", blockId, zxtest::makeBlock(emailInput, {{"ann@example.com"}}));
}

// An HTTP run request whose head is sent and answered with 100 Continue:
// the server has read it and it is under way until its body is sent.
class RequestUnderWay {
public:
    explicit RequestUnderWay(int port)
        : body_(zxprotocol::encodeJson(zxtest::makeBlock(emailInput, {{"ann@example.com"}}))),
          socket_(connectTo(port)) {
        std::string head = "POST /v1/services/email_check/run HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                           "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
        continued_ = socket_ >= 0 && sendText(socket_, head) &&
                     receiveUntil(socket_, "\r\n\r\n").rfind("HTTP/1.1 100 Continue\r\n", 0) == 0;
    }
    ~RequestUnderWay() {
        if (socket_ >= 0) ::close(socket_);
    }
    RequestUnderWay(const RequestUnderWay&) = delete;
    RequestUnderWay& operator=(const RequestUnderWay&) = delete;

    bool continued() const { return continued_; }
    // Sends the body; the reply's status line and headers, and as much of its body as comes.
    std::string finish() {
        if (!sendText(socket_, body_)) return {};
        return receiveUntil(socket_, "]}");
    }

private:
    std::string body_;
    int socket_;
    bool continued_ = false;
};

class ZxsrvdSignals : public ::testing::Test {
protected:
    zxtest::ScratchDirectory directory;
    std::string errors = directory.file("stderr");
    std::string users = directory.file("users");
};

TEST_F(ZxsrvdSignals, SighupLetsTheNewUsersInAndTheRemovedOnesOutWithoutDroppingConnections) {
    zxtest::writeFile(users, usersText({{"ann", "apple"}, {"bob", "berry"}}));
    ZxsrvdChild program({"--http-port", "0", "--wireline-port", "0", "--users", users}, errors);
    ASSERT_TRUE(program.awaitListening());
    const int http = program.port("http");
    // ann's password is remembered after this: a reload must forget it.
    ASSERT_EQ(zxtest::versionStatus(http, "ann", "apple"), 200);
    zxtest::WirelineClient annOnWireline(program.port("wireline"));
    auto welcome = annOnWireline.greet("ann", "apple");
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->type, zxprotocol::FrameType::welcome);
    httplib::Client keptAlive("127.0.0.1", http);
    keptAlive.set_keep_alive(true);
    keptAlive.set_basic_auth("bob", "berry");
    ASSERT_EQ(keptAlive.Get("/v1/version")->status, 200);

    zxtest::writeFile(users, usersText({{"bob", "berry"}, {"carol", "cherry"}, {"dan", "date"}}));
    program.signal(SIGHUP);
    ASSERT_TRUE(program.awaitLog("users: 2 -> 3 (added carol, dan; removed ann)")) << program.log();

    struct Login {
        const char* user;
        const char* password;
        int status;
    };
    // ann first: the other logins would make the server forget her remembered password anyway.
    for (const Login& login : {Login{"ann", "apple", 401}, Login{"carol", "cherry", 200}, Login{"dan", "date", 200},
                               Login{"bob", "berry", 200}}) {
        EXPECT_EQ(zxtest::versionStatus(http, login.user, login.password), login.status) << login.user;
    }
    zxtest::WirelineClient annAgain(program.port("wireline"));
    EXPECT_EQ(zxtest::errorIn(annAgain.greet("ann", "apple")).status, 401);
    // The connections open before the reload go on as they were.
    ASSERT_TRUE(annOnWireline.send(zxprotocol::FrameType::runRequest, wirelineRun("after-reload")));
    auto reply = annOnWireline.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, zxprotocol::FrameType::runReply);
    auto again = keptAlive.Get("/v1/version");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);

    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0)) << program.log();
}

TEST_F(ZxsrvdSignals, SighupRefusesABadUsersFileAndKeepsTheOld) {
    zxtest::writeFile(users, usersText({{"ann", "apple"}}));
    ZxsrvdChild program({"--http-port", "0", "--wireline-port", "-1", "--users", users}, errors);
    ASSERT_TRUE(program.awaitListening());
    struct Bad {
        const char* what;
        std::optional<std::string> text;  // none: the file is removed
        const char* reason;
    };
    std::vector<Bad> cases = {
        {"not a user line", "ann:not a verifier\n", "line 1"},
        {"a user twice", usersText({{"bob", "b"}, {"bob", "c"}}), "twice"},
        {"no user", "# nobody\n", "holds no user"},
        {"no file", std::nullopt, "does not exist"},
    };
    std::size_t refusals = 0;
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.what);
        if (bad.text) {
            zxtest::writeFile(users, *bad.text);
        } else {
            std::filesystem::remove(users);
        }
        program.signal(SIGHUP);
        ASSERT_TRUE(program.awaitLog("users: refused, the old users are kept", ++refusals)) << program.log();
        std::string log = program.log();
        EXPECT_NE(log.find(bad.reason, log.rfind("users: refused")), std::string::npos) << log;
        EXPECT_EQ(zxtest::versionStatus(program.port("http"), "ann", "apple"), 200);
        EXPECT_EQ(zxtest::versionStatus(program.port("http"), "bob", "b"), 401);
    }
    // The log names users and files, never what a line holds.
    EXPECT_EQ(program.log().find("not a verifier"), std::string::npos) << program.log();
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0));
}

// Over HTTPS: which CA a new handshake must trust says which certificate it was served.
TEST_F(ZxsrvdSignals, SighupSwapsTheCertificateForNewHandshakes) {
    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    std::string certificate = directory.file("server.pem"), key = directory.file("server.key");
    std::filesystem::copy_file(certificates.serverCertificate(), certificate);
    std::filesystem::copy_file(certificates.serverKey(), key);
    ZxsrvdChild program({"--http-port", "-1", "--wireline-port", "-1", "--https-port", "0", "--cert", certificate,
                         "--key", key},
                        errors);
    ASSERT_TRUE(program.awaitListening());
    auto trusted = [&](const std::string& caFile) {
        httplib::SSLClient client("localhost", program.port("https"));
        client.set_ca_cert_path(caFile.c_str());
        client.enable_server_certificate_verification(true);
        client.set_connection_timeout(10);
        auto result = client.Get("/v1/version");
        return result && result->status == 200;
    };
    EXPECT_TRUE(trusted(certificates.caCertificate()));
    EXPECT_FALSE(trusted(certificates.selfSignedCertificate()));

    // A key that is not the certificate's is refused; the old pair goes on.
    std::filesystem::copy_file(certificates.selfSignedCertificate(), certificate,
                               std::filesystem::copy_options::overwrite_existing);
    program.signal(SIGHUP);
    ASSERT_TRUE(program.awaitLog("are refused, the old certificate is kept")) << program.log();
    EXPECT_TRUE(trusted(certificates.caCertificate()));

    std::filesystem::copy_file(certificates.selfSignedKey(), key, std::filesystem::copy_options::overwrite_existing);
    program.signal(SIGHUP);
    ASSERT_TRUE(program.awaitLog("tls: certificate reloaded, subject CN=localhost, not after ")) << program.log();
    EXPECT_TRUE(trusted(certificates.selfSignedCertificate()));
    EXPECT_FALSE(trusted(certificates.caCertificate()));
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0));
}

TEST_F(ZxsrvdSignals, SigtermFinishesTheRequestUnderWayRefusingNewConnectionsThenExits0) {
    ZxsrvdChild program({"--http-port", "0", "--wireline-port", "0", "--grace-seconds", "300"}, errors);
    ASSERT_TRUE(program.awaitListening());
    RequestUnderWay request(program.port("http"));
    ASSERT_TRUE(request.continued());

    program.signal(SIGTERM);
    ASSERT_TRUE(program.awaitLog("stopping on SIGTERM")) << program.log();
    EXPECT_TRUE(refusesConnections(program.port("http")));
    EXPECT_TRUE(refusesConnections(program.port("wireline")));

    std::string reply = request.finish();
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("ann@example.com"), std::string::npos) << reply;
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0)) << program.log();
    EXPECT_TRUE(program.awaitLog("zxsrvd: stopped")) << program.log();
}

// A request that never finishes holds the stop no longer than a second
// signal, or the grace; the status is 0 either way. (Broken, either would
// wait the 300 s the other case gives.)
TEST_F(ZxsrvdSignals, ASecondSigtermOrTheEndOfTheGraceStopsAtOnce) {
    struct Stop {
        const char* what;
        const char* grace;
        bool secondSignal;
    };
    for (const Stop& stop : {Stop{"second signal", "300", true}, Stop{"grace over", "1", false}}) {
        SCOPED_TRACE(stop.what);
        ZxsrvdChild program({"--http-port", "0", "--wireline-port", "-1", "--grace-seconds", stop.grace},
                            directory.file(std::string("stderr-") + stop.grace));
        ASSERT_TRUE(program.awaitListening());
        RequestUnderWay request(program.port("http"));
        ASSERT_TRUE(request.continued());
        program.signal(SIGTERM);
        ASSERT_TRUE(program.awaitLog("stopping on SIGTERM")) << program.log();
        if (stop.secondSignal) program.signal(SIGINT);
        EXPECT_EQ(program.exitStatus(std::chrono::seconds(60)), std::optional<int>(0)) << program.log();
        if (stop.secondSignal) {
            EXPECT_TRUE(program.awaitLog("second stop signal (SIGINT)")) << program.log();
        }
    }
}

}  // namespace

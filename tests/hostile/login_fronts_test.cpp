// Failed logins on every front and in the log: a back-off begun over HTTPS
// holds back HTTP and wireline too; the log tells of a back-off once, when
// it begins, not at each doubling; and names no user can have, however
// long or many, are counted as one.
#include <httplib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/access_log.h"
#include "server/login_throttle.h"
#include "tests/server/server_fixture.h"
#include "tests/server/wireline_client.h"
#include "tests/support/test_certificates.h"

namespace {

using namespace std::chrono_literals;
using Clock = zxserver::LoginThrottle::Clock;

zxserver::LoginLimits limits(int failuresAllowed, int backoffMilliseconds, int forgetSeconds = 900) {
    zxserver::LoginLimits result;
    result.failuresAllowed = failuresAllowed;
    result.backoffMilliseconds = backoffMilliseconds;
    result.longestBackoffSeconds = 60;
    result.forgetSeconds = forgetSeconds;
    return result;
}

TEST(LoginThrottleLog, TellsOfABackoffOnceWhenItBeginsForTheUserAndForThePeer) {
    std::vector<std::string> lines;
    zxserver::AccessLog log([&](const std::string& line) { lines.push_back(line); });
    zxserver::LoginThrottle throttle(limits(3, 100, 600), &log);
    Clock::time_point now = Clock::now();
    auto fail = [&] {
        now += throttle.holdFor("ann", "10.0.0.1", now);  // each attempt once the last hold has passed
        throttle.recordFailure("ann", "10.0.0.1", "wireline", now);
    };
    for (int failure = 0; failure < 2; ++failure) fail();
    EXPECT_TRUE(lines.empty()) << "logged before the limit";
    fail();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("of this user"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("from this peer"), std::string::npos) << lines[1];
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("form=wireline"), std::string::npos) << line;
        EXPECT_NE(line.find("status=429"), std::string::npos) << line;
        EXPECT_NE(line.find("user=ann"), std::string::npos) << line;
    }
    for (int failure = 0; failure < 4; ++failure) fail();
    EXPECT_EQ(lines.size(), 2u) << "a doubled back-off was logged as a new one";

    // Long after, with no back-off under way, the failures start afresh and so does the log.
    now += throttle.holdFor("ann", "10.0.0.1", now) + 601s;
    for (int failure = 0; failure < 3; ++failure) fail();
    EXPECT_EQ(lines.size(), 4u);
}

TEST(LoginThrottle, NamesNoUserCanHaveAreCountedAsOne) {
    zxserver::LoginThrottle throttle(limits(3, 60000));
    Clock::time_point now = Clock::now();
    // Three kinds of names no user has, from three peers: together they reach the limit.
    throttle.recordFailure(std::string(65, 'x'), "10.0.0.1", "http", now);
    throttle.recordFailure("ann smith", "10.0.0.2", "http", now);
    throttle.recordFailure("ann:x", "10.0.0.3", "wireline", now);
    EXPECT_GT(throttle.holdFor(std::string(5000, 'y'), "10.0.0.4", now), 0ms);
    EXPECT_GT(throttle.holdFor("", "10.0.0.4", now), 0ms);
    EXPECT_EQ(throttle.holdFor("ann", "10.0.0.5", now), 0ms) << "a user's name is held back by its own failures only";
    EXPECT_EQ(throttle.holdFor(std::string(64, 'x'), "10.0.0.5", now), 0ms) << "64 bytes is a user's name";

    // A flood of long names, each up to a header's size, from one peer: two entries, not one per name.
    zxserver::LoginThrottle flooded(limits(3, 60000));
    for (int name = 0; name < 1000; ++name) {
        flooded.recordFailure(std::to_string(name) + std::string(40000, 'z'), "10.0.0.9", "http", now);
    }
    EXPECT_EQ(flooded.entries(), 2u) << "the names were kept, one entry each";
}

// A server on HTTPS, HTTP and wireline whose logins back off for a minute after 3 failures.
class LoginFronts : public ::testing::Test {
protected:
    void SetUp() override {
        zxserver::ServerOptions options = zxtest::freePortOptions(log);
        options.httpsPort = 0;
        options.certificateFile = certificates.serverCertificate();
        options.keyFile = certificates.serverKey();
        options.usersFile = zxtest::writeUsersFile(directory, {{"ann", "apple"}, {"bob", "berry"}});
        options.loginLimits = limits(3, 60000);
        server = zxtest::startServer(options);
    }
    int https(const std::string& user, const std::string& password) {
        httplib::SSLClient client("localhost", server->httpsPort());
        client.set_ca_cert_path(certificates.caCertificate().c_str());
        client.enable_server_certificate_verification(true);
        client.set_basic_auth(user, password);
        auto result = client.Get("/v1/version");
        return result ? result->status : 0;
    }
    int http(const std::string& user, const std::string& password) {
        httplib::Client client("127.0.0.1", server->httpPort());
        client.set_basic_auth(user, password);
        auto result = client.Get("/v1/version");
        return result ? result->status : 0;
    }

    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    zxtest::AccessLines log;
    zxtest::ScratchDirectory directory;
    std::unique_ptr<zxserver::ReferenceServer> server;
};

TEST_F(LoginFronts, FailuresOverHttpsHoldBackEveryFront) {
    for (int failure = 0; failure < 3; ++failure) EXPECT_EQ(https("ann", "wrong-" + std::to_string(failure)), 401);
    EXPECT_EQ(https("ann", "apple"), 429);
    EXPECT_EQ(http("ann", "apple"), 429);
    EXPECT_EQ(http("bob", "berry"), 429) << "the peer is held back too";
    zxtest::WirelineClient wireline(server->wirelinePort());
    EXPECT_EQ(zxtest::errorIn(wireline.greet("ann", "apple")).status, 429);

    int backoffLines = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("login back-off") == std::string::npos) continue;
        ++backoffLines;
        EXPECT_NE(line.find("form=https"), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong-"), std::string::npos) << line;
    }
    EXPECT_EQ(backoffLines, 2);
}

}  // namespace

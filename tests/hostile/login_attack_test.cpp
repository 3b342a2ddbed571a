// Password guessing against the reference server, by a hostile peer of our
// own on loopback: wrong Basic passwords and wrong SCRAM proofs as fast as
// the server answers them, guesses from one address against another user,
// a flood of names meant to grow or flush the table of failures, strangers'
// names probed for a difference from users', and a link planted where
// "zxsrvd passwd" writes. The server's limits are set low so that every
// attack is small; the only waits are for a back-off of two seconds to pass,
// each under a generous hang guard.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/scram.h"
#include "server/basic_authentication.h"
#include "server/login_throttle.h"
#include "server/users.h"
#include "tests/server/server_fixture.h"
#include "tests/server/wireline_client.h"
#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/named_cases.h"

namespace {

using namespace std::chrono_literals;
using zxprotocol::FrameType;
using zxtest::PrintTo;
using Clock = zxserver::LoginThrottle::Clock;

// Reads the whole file into a string. A file that cannot be opened gives an empty string, not an
// error, so a caller that compares contents should first know that the file exists.
std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// ---- The throttle on its own, on a clock of the test's ----

zxserver::LoginLimits limits(int failuresAllowed, int backoffMilliseconds, int longestSeconds,
                             std::size_t trackedEntries = 10000) {
    // Starts from the default limits, so a field that is not a parameter here, such as
    // forgetSeconds, keeps its default until the test sets it.
    zxserver::LoginLimits result;
    result.failuresAllowed = failuresAllowed;
    result.backoffMilliseconds = backoffMilliseconds;
    result.longestBackoffSeconds = longestSeconds;
    result.trackedEntries = trackedEntries;
    return result;
}

// With three failures allowed, a first hold of 300 ms and a longest of 2 s, failures one and two
// hold nothing, the third holds 300 ms, the next two 600 and 1200 ms, and the sixth would hold
// 2400 ms but is cut to 2000. Time is an argument of every throttle call here, so the test moves
// it forward without sleeping.
TEST(LoginThrottle, BackoffStartsAtTheLimitAndDoublesUpToTheLongest) {
    zxserver::LoginThrottle throttle(limits(3, 300, 2));
    Clock::time_point now = Clock::now();
    // The hold after each failure of a run, each tried once the last hold has passed.
    const std::vector<std::chrono::milliseconds> holds{0ms, 0ms, 300ms, 600ms, 1200ms, 2000ms, 2000ms};
    for (std::size_t failure = 0; failure < holds.size(); ++failure) {
        // From the fourth failure on, now stands exactly where the previous hold ends, so this
        // also pins the boundary: at that instant the hold is already zero.
        EXPECT_EQ(throttle.holdFor("ann", "10.0.0.1", now), 0ms) << "before failure " << failure + 1;
        throttle.recordFailure("ann", "10.0.0.1", "http", now);
        EXPECT_EQ(throttle.holdFor("ann", "10.0.0.1", now), holds[failure]) << "after failure " << failure + 1;
        now += holds[failure];
    }
    // The loop left now at the end of the last 2000 ms hold. Asking for one millisecond earlier
    // must give what remains at that moment, so the answer depends on the time passed in and not
    // on the latest time seen.
    EXPECT_EQ(throttle.holdFor("ann", "10.0.0.1", now - 1ms), 1ms) << "the hold lasts to its end";
}

// Who is held back after three failures of ann from 10.0.0.1.
struct HeldCase {
    const char* name;
    const char* user;
    const char* peer;
    bool held;
};

class LoginThrottleHolds : public ::testing::TestWithParam<HeldCase> {};

// The rows show that failures are counted for the user and for the peer separately, and that
// either count is enough to hold an attempt back. Only a pair that shares neither with the failed
// logins goes free.
TEST_P(LoginThrottleHolds, TheUserAndThePeerThatFailedOnly) {
    zxserver::LoginThrottle throttle(limits(3, 1000, 60));
    Clock::time_point now = Clock::now();
    for (int failure = 0; failure < 3; ++failure) throttle.recordFailure("ann", "10.0.0.1", "http", now);
    EXPECT_EQ(throttle.holdFor(GetParam().user, GetParam().peer, now) > 0ms, GetParam().held);
}

// In the last row the user's name is the very text of the address that failed. Users and peers
// must therefore be told apart in the table, or anyone could be held back for being named like an
// address.
INSTANTIATE_TEST_SUITE_P(Attempts, LoginThrottleHolds,
                         ::testing::Values(HeldCase{"SameUserSamePeer", "ann", "10.0.0.1", true},
                                           HeldCase{"SameUserOtherPeer", "ann", "10.0.0.2", true},
                                           HeldCase{"OtherUserSamePeer", "bob", "10.0.0.1", true},
                                           HeldCase{"OtherUserOtherPeer", "bob", "10.0.0.2", false},
                                           // A user called like a peer's key does not share its count.
                                           HeldCase{"UserNamedLikeThePeer", "10.0.0.1", "10.0.0.3", false}));

// Two failures, a success and two more make four in all, which would pass the limit of three if
// the success cleared nothing. The hold is zero only when neither count has reached the limit, so
// the zero shows that both the user's and the peer's were cleared. The next failure is the third
// since the success and starts the back-off.
TEST(LoginThrottle, ASuccessClearsTheUsersAndThePeersCounts) {
    zxserver::LoginThrottle throttle(limits(3, 1000, 60));
    Clock::time_point now = Clock::now();
    for (int failure = 0; failure < 2; ++failure) throttle.recordFailure("ann", "10.0.0.1", "http", now);
    throttle.recordSuccess("ann", "10.0.0.1");
    for (int failure = 0; failure < 2; ++failure) throttle.recordFailure("ann", "10.0.0.1", "http", now);
    EXPECT_EQ(throttle.holdFor("ann", "10.0.0.1", now), 0ms) << "two failures after the success, not four";
    throttle.recordFailure("ann", "10.0.0.1", "http", now);
    EXPECT_GT(throttle.holdFor("ann", "10.0.0.1", now), 0ms);
}

// Two failures, then one 601 s later, count as one, because the window is 600 s. Two more at the
// same instant make three and start the first hold of 1000 ms.
TEST(LoginThrottle, FailuresLongPastAreForgottenButNotDuringABackoff) {
    zxserver::LoginLimits forgetting = limits(3, 1000, 60);
    forgetting.forgetSeconds = 600;
    zxserver::LoginThrottle throttle(forgetting);
    Clock::time_point now = Clock::now();
    for (int failure = 0; failure < 2; ++failure) throttle.recordFailure("ann", "10.0.0.1", "http", now);
    now += 601s;
    throttle.recordFailure("ann", "10.0.0.1", "http", now);
    EXPECT_EQ(throttle.holdFor("ann", "10.0.0.1", now), 0ms) << "one failure now, two of ten minutes ago";
    for (int failure = 0; failure < 2; ++failure) throttle.recordFailure("ann", "10.0.0.1", "http", now);
    EXPECT_EQ(throttle.holdFor("ann", "10.0.0.1", now), 1000ms) << "three failures within the window";
    // One millisecond before the hold ends. A failure recorded now is the fourth of the same run,
    // so the new hold is 2000 ms, measured from this failure and not from the start of the old
    // hold.
    now += 999ms;
    throttle.recordFailure("ann", "10.0.0.1", "http", now);
    EXPECT_EQ(throttle.holdFor("ann", "10.0.0.1", now), 2000ms) << "a failure during the back-off doubles it";
}

// A first back-off of zero switches the throttle off, even though one allowed failure would
// otherwise start a hold at once. The table must also stay empty, so a server without back-off
// keeps no record of failed names.
TEST(LoginThrottle, NoBackoffWhenItIsSwitchedOff) {
    zxserver::LoginThrottle throttle(limits(1, 0, 60));
    Clock::time_point now = Clock::now();
    for (int failure = 0; failure < 10; ++failure) throttle.recordFailure("ann", "10.0.0.1", "http", now);
    EXPECT_EQ(throttle.holdFor("ann", "10.0.0.1", now), 0ms);
    EXPECT_EQ(throttle.entries(), 0u);
}

// A peer cycling through names and addresses: the table stays within its
// size, and the user under attack keeps its back-off through the flood.
TEST(LoginThrottle, TableStaysBoundedAndKeepsABackoffUnderAFloodOfNames) {
    constexpr std::size_t tracked = 64;
    zxserver::LoginThrottle throttle(limits(3, 60000, 60, tracked));
    Clock::time_point now = Clock::now();
    for (int failure = 0; failure < 3; ++failure) throttle.recordFailure("ann", "10.0.0.1", "http", now);
    for (int name = 0; name < 2000; ++name) {
        now += 1ms;
        std::string address = "10.1." + std::to_string(name / 250) + "." + std::to_string(name % 250);
        throttle.recordFailure("guess" + std::to_string(name), address, "http", now);
        ASSERT_LE(throttle.entries(), tracked) << "after " << name + 1 << " names";
    }
    // Asks with an address that never failed, so only ann's own entry can give a hold. The next
    // check does the reverse with a name that never failed, so that it rests on the peer's entry
    // alone.
    EXPECT_GT(throttle.holdFor("ann", "10.9.9.9", now), 0ms) << "the flood dropped the user it guards";
    EXPECT_GT(throttle.holdFor("nobody", "10.0.0.1", now), 0ms) << "the flood dropped the peer it guards";
}

struct RetryAfterCase {
    const char* name;
    std::chrono::milliseconds hold;
    int seconds;
};

class RetryAfterSeconds : public ::testing::TestWithParam<RetryAfterCase> {};

// Rounding down would turn 1 ms into 0 and 1001 ms into 1, inviting a client back while it is
// still held. Whole seconds stay as they are.
TEST_P(RetryAfterSeconds, RoundsUp) { EXPECT_EQ(zxserver::retryAfterSeconds(GetParam().hold), GetParam().seconds); }

INSTANTIATE_TEST_SUITE_P(Holds, RetryAfterSeconds,
                         ::testing::Values(RetryAfterCase{"OneMillisecond", 1ms, 1},
                                           RetryAfterCase{"OneSecond", 1000ms, 1},
                                           RetryAfterCase{"JustOverOneSecond", 1001ms, 2},
                                           RetryAfterCase{"Longest", 60000ms, 60}));

// ---- Strangers cost what users cost ----

// Counts the derivations a Basic check does, and what they were made with.
struct Derivations {
    std::vector<zxprotocol::PasswordVerifier> seen;
    // The returned function keeps a pointer to this object, so the object must stay in place and
    // outlive the authenticator that holds the function. The tests declare it before the
    // authenticator for that reason.
    zxserver::BasicAuthenticator::PasswordCheck check() {
        return [this](const zxprotocol::PasswordVerifier& verifier, std::string_view password) {
            // Recorded before the real check runs, whose result is passed on unchanged, so the
            // outcomes the tests see are those of a genuine derivation.
            seen.push_back(verifier);
            return zxprotocol::checkPassword(verifier, password);
        };
    }
};

std::string basicHeader(const std::string& user, const std::string& password) {
    // The Basic scheme separates name and password at the first colon, so a user name passed here
    // must not contain one. A password may.
    return "Basic " + zxprotocol::base64Encode(user + ":" + password);
}

constexpr int32_t usersIterations = 777;  // not the default: a stranger's count must follow the users'

zxserver::UserDirectory directoryOf(const std::vector<std::pair<std::string, std::string>>& users) {
    std::string text;
    for (const auto& [name, password] : users) {
        // Written as a line of the users file and read back through parse below, so the directory
        // under test is built the way a stored one is. makeVerifier gets the unusual iteration
        // count here.
        text += zxserver::formatUserLine(name, zxprotocol::makeVerifier(password, usersIterations)) + "\n";
    }
    zxserver::UserDirectory directory;
    std::string reason;
    // EXPECT and not ASSERT, because the fatal form can only be used in a function that returns
    // nothing.
    EXPECT_TRUE(directory.parse(text, reason)) << reason;
    return directory;
}

struct DerivationCase {
    const char* name;
    const char* user;
    const char* password;
    zxserver::BasicOutcome outcome;
};

class BasicDerivation : public ::testing::TestWithParam<DerivationCase> {};

// A stranger refused without a derivation, or with a cheaper one, would be answered faster than a
// user and so be given away by the time taken. The test counts derivations instead of measuring
// time: exactly one whatever the name and password, with the users' iteration count and a salt as
// long as theirs.
TEST_P(BasicDerivation, IsOneOfTheUsersIterationCount) {
    zxserver::UserDirectory users = directoryOf({{"ann", "apple"}, {"bob", "berry"}});
    Derivations derivations;
    zxserver::BasicAuthenticator authenticator(users, nullptr, derivations.check());
    auto result = authenticator.check(basicHeader(GetParam().user, GetParam().password), "127.0.0.1");
    EXPECT_EQ(result.outcome, GetParam().outcome);
    // Fatal, since the checks below index the first entry.
    ASSERT_EQ(derivations.seen.size(), 1u);
    EXPECT_EQ(derivations.seen[0].iterations, usersIterations);
    EXPECT_EQ(derivations.seen[0].salt.size(), users.find("ann")->salt.size());
}

// The right password of another user does not help a stranger, and an empty password is neither
// accepted nor spared its derivation.
INSTANTIATE_TEST_SUITE_P(
    Logins, BasicDerivation,
    ::testing::Values(DerivationCase{"UserRightPassword", "ann", "apple", zxserver::BasicOutcome::accepted},
                      DerivationCase{"UserWrongPassword", "ann", "pear", zxserver::BasicOutcome::refused},
                      DerivationCase{"Stranger", "mallory", "apple", zxserver::BasicOutcome::refused},
                      DerivationCase{"StrangerWithEmptyPassword", "trudy", "", zxserver::BasicOutcome::refused}));

// What a stranger is checked against must look the same on each attempt, as a user's stored
// verifier does. A salt that changed, or one that strangers had in common, would tell them from
// users wherever the salt can be seen.
TEST(BasicDerivation, AStrangersStandInIsStableAndNoPasswordPassesIt) {
    zxserver::UserDirectory users = directoryOf({{"ann", "apple"}});
    Derivations derivations;
    zxserver::BasicAuthenticator authenticator(users, nullptr, derivations.check());
    // A remembered success does not spare a wrong password its derivation.
    EXPECT_EQ(authenticator.check(basicHeader("ann", "apple"), "127.0.0.1").outcome, zxserver::BasicOutcome::accepted);
    EXPECT_EQ(authenticator.check(basicHeader("ann", "pear"), "127.0.0.1").outcome, zxserver::BasicOutcome::refused);
    // One derivation for the right password and one for the wrong one. The record is then cleared
    // so that the indexes below count from the first stranger's attempt.
    ASSERT_EQ(derivations.seen.size(), 2u);
    derivations.seen.clear();
    // These become entries 0 to 3: the same password twice, the stranger's own name as password,
    // and an empty one. Trudy's attempt after the loop is entry 4. Comparing entry 0 with 1 and 3
    // shows that the verifier does not depend on the password tried.
    for (const char* password : {"apple", "apple", "mallory", ""}) {
        EXPECT_EQ(authenticator.check(basicHeader("mallory", password), "127.0.0.1").outcome,
                  zxserver::BasicOutcome::refused);
    }
    authenticator.check(basicHeader("trudy", "apple"), "127.0.0.1");
    ASSERT_EQ(derivations.seen.size(), 5u);
    EXPECT_EQ(derivations.seen[0], derivations.seen[1]) << "a stranger's salt changes from one attempt to the next";
    EXPECT_EQ(derivations.seen[0], derivations.seen[3]);
    EXPECT_NE(derivations.seen[0].salt, derivations.seen[4].salt) << "strangers share a salt";
}

// ---- Attacks over the wire ----

struct HttpAnswer {
    // Zero is no HTTP status, so it can stand for no answer.
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// One GET /v1/version with the Authorization header, from a socket bound to
// the address from, on a connection of its own.
std::optional<HttpAnswer> askVersion(int port, const std::string& from, const std::string& authorization) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return std::nullopt;
    // The port stays zero, so the system picks a free one and only the address is chosen. Binding
    // to it is what makes the server see that address as the peer, which is how one process can
    // play several peers.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Asking for the connection to be closed lets the read loop below end when the server closes
    // its side. On a connection kept open it would wait until the hang guard ran out.
    std::string request = "GET /v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
                          "\r\nConnection: close\r\n\r\n";
    std::string reply;
    // The steps run in order and stop at the first that fails. The request is short and expected
    // to go out in one send, so a partial send counts as a failure. MSG_NOSIGNAL makes a closed
    // peer an error result and not a signal that ends the test program.
    bool ok = ::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 &&
              ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    auto deadline = zxtest::deadlineAfter(30s);  // a hang guard: the reply comes within milliseconds
    char buffer[4096];
    // Skipped when the connection or the request failed. Otherwise it ends at the server's close,
    // at a receive error or at the deadline, and the checks after it decide whether what arrived
    // is a usable reply.
    while (ok && zxtest::readableBefore(socket, deadline)) {
        ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(socket);
    std::size_t headersEnd = reply.find("\r\n\r\n");
    // A reply cut off before the blank line is treated like no connection at all, so a caller
    // never sees half the headers.
    if (!ok || reply.rfind("HTTP/1.1 ", 0) != 0 || headersEnd == std::string::npos) return std::nullopt;
    HttpAnswer answer;
    // The prefix "HTTP/1.1 " is nine characters long, so the three digits of the status start at
    // index 9: "HTTP/1.1 429 ..." gives 429.
    answer.status = std::stoi(reply.substr(9, 3));
    std::istringstream lines(reply.substr(0, headersEnd));
    std::string line;
    // Drops the status line, which was read above, so that the loop starts at the first header.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char may hold. With names in lower case the tests can look up
        // "retry-after" however the server spells it.
        for (char& character : name) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Lines end in CR LF and getline removes only the LF, so "Retry-After: 2" arrives here as
        // "2" and a CR. The last header has no CR, since the text was cut just before the blank
        // line, hence the test. If a header is repeated, its last value stays.
        if (!value.empty() && value.back() == '\r') value.pop_back();
        answer.headers[name] = value;
    }
    answer.body = reply.substr(headersEnd + 4);
    return answer;
}

// Turns a missing answer into 0, so that comparing with an expected status fails in the ordinary
// way and no empty optional is read.
int statusOf(const std::optional<HttpAnswer>& answer) { return answer ? answer->status : 0; }

// A server of two users whose logins back off after 3 failures, for 2 s at first.
class LoginAttack : public ::testing::Test {
protected:
    static constexpr int failures = 3;

    void SetUp() override {
        zxserver::ServerOptions options = zxtest::freePortOptions(log);
        options.usersFile = zxtest::writeUsersFile(directory, {{"ann", "apple"}, {"bob", "berry"}});
        // The first back-off of 2 s is long enough for several requests on loopback to fall inside
        // it, and short enough to wait out.
        options.loginLimits = limits(failures, 2000, 4);
        server = zxtest::startServer(options);
    }

    int basic(const std::string& user, const std::string& password, const std::string& from = "127.0.0.1") {
        return statusOf(askVersion(server->httpPort(), from, basicHeader(user, password)));
    }

    // The SCRAM exchange on a new wireline connection: the frame that ended it.
    std::optional<zxprotocol::Frame> scram(const std::string& user, const std::string& password) {
        zxtest::WirelineClient client(server->wirelinePort());
        return client.greet(user, password);
    }

    // All the attempts must get 401, the last one too: the third failure starts the back-off but
    // is itself still checked. The ASSERT leaves only this helper, so a test goes on after it. The
    // common "wrong-" prefix lets a test search the log for a password that leaked.
    void failBasic(const std::string& user, const std::string& from = "127.0.0.1") {
        for (int failure = 0; failure < failures; ++failure) {
            ASSERT_EQ(basic(user, "wrong-" + std::to_string(failure), from), 401) << "failure " << failure + 1;
        }
    }

    std::vector<std::string> backoffLines() const {
        std::vector<std::string> found;
        for (const std::string& line : log.lines()) {
            if (line.find("login back-off") != std::string::npos) found.push_back(line);
        }
        return found;
    }

    // These are declared before the server because members are destroyed in reverse order: the
    // server goes first, while the log and the directory with its users file still exist.
    zxtest::AccessLines log;
    zxtest::ScratchDirectory directory;
    std::unique_ptr<zxserver::ReferenceServer> server;
};

TEST_F(LoginAttack, WrongBasicPasswordsHoldTheRightOneBackUntilTheBackoffEnds) {
    failBasic("ann");
    auto held = askVersion(server->httpPort(), "127.0.0.1", basicHeader("ann", "apple"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 429);
    ASSERT_TRUE(held->headers.count("retry-after"));
    // The hold is 2 s at most and is rounded up to whole seconds, so the header says 2, or 1 if a
    // second or more has already gone by. Zero would tell the client to try again at once.
    int retryAfter = std::stoi(held->headers["retry-after"]);
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 2);
    EXPECT_NE(held->body.find("backing off after failed attempts"), std::string::npos) << held->body;
    EXPECT_EQ(held->body.find("apple"), std::string::npos);

    // Attempts refused while it lasts are not counted: the right password gets in after it.
    EXPECT_TRUE(zxtest::waitUntil([&] { return basic("ann", "apple") == 200; }, 30s, 50ms));
    EXPECT_EQ(basic("ann", "wrong-again"), 401) << "the success cleared the count";

    // One line for the user and one for the peer, when the back-off began, and no password.
    std::vector<std::string> lines = backoffLines();
    // Still two after the polling and the last wrong password: attempts refused during the
    // back-off write no such line, and a single failure after a success does not start a new one.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("user=ann"), std::string::npos) << line;
        EXPECT_NE(line.find("status=429"), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong-"), std::string::npos) << line;
    }
}

// The same rule as for Basic, on the wireline protocol. The refusal comes in reply to the hello,
// in place of a challenge, so no proof is asked for, and the server then closes the connection.
TEST_F(LoginAttack, WrongScramProofsHoldTheRightOneBackUntilTheBackoffEnds) {
    for (int failure = 0; failure < failures; ++failure) {
        EXPECT_EQ(zxtest::errorIn(scram("ann", "wrong-" + std::to_string(failure))).status, 401);
    }
    zxtest::WirelineClient client(server->wirelinePort());
    auto held = client.greet("ann", "apple");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->type, FrameType::errorReply) << "a challenge was given while backing off";
    zxprotocol::WirelineError error = zxtest::errorIn(held);
    EXPECT_EQ(error.status, 429);
    EXPECT_NE(error.reply.detail.find("backing off after failed attempts"), std::string::npos) << error.reply.detail;
    EXPECT_TRUE(client.closedWithin(10s));
    EXPECT_EQ(basic("ann", "apple"), 429) << "failed proofs hold Basic logins back too";

    // Polls with the right password every 50 ms. This can only succeed if refused attempts are not
    // counted as failures, since otherwise each poll would prolong the hold and it would not end.
    EXPECT_TRUE(zxtest::waitUntil(
        [&] {
            auto frame = scram("ann", "apple");
            return frame && frame->type == FrameType::welcome;
        },
        30s, 50ms));
    EXPECT_EQ(backoffLines().size(), 2u);
}

// Hellos sent before the back-off began, their proofs sent after it: each
// is refused without being checked, the right one too.
TEST_F(LoginAttack, AChallengeTakenBeforeTheBackoffDoesNotCarryAProofPastIt) {
    // This connection gets its challenge while nothing is held back, then stays idle with its
    // exchange half done while the failures happen on other connections.
    zxtest::WirelineClient early(server->wirelinePort());
    zxprotocol::ScramClient scramClient("ann", "apple");
    ASSERT_TRUE(early.send(FrameType::hello, zxprotocol::encodeText(scramClient.clientFirst())));
    auto challenge = early.receive();
    ASSERT_TRUE(challenge);
    ASSERT_EQ(challenge->type, FrameType::challenge);

    for (int failure = 0; failure < failures; ++failure) {
        EXPECT_EQ(zxtest::errorIn(scram("ann", "wrong-" + std::to_string(failure))).status, 401);
    }
    std::string serverFirst, reason;
    ASSERT_TRUE(zxprotocol::decodeText(challenge->payload, serverFirst, reason)) << reason;
    // Computed from the right password, so the proof itself is valid and only the back-off can be
    // the reason for its refusal.
    auto proof = scramClient.clientFinal(serverFirst);
    ASSERT_TRUE(proof);
    ASSERT_TRUE(early.send(FrameType::proof, zxprotocol::encodeText(*proof)));
    // 429 and not a welcome: the back-off is looked at again when the proof arrives. With a check
    // at the hello alone, a peer could collect many challenges in advance and spend one guess on
    // each, however long the back-off.
    EXPECT_EQ(zxtest::errorIn(early.receive()).status, 429);
}

// Both fronts share one set of counts, so a guesser gains nothing by changing protocol. Ann is
// held by her own count and by the peer's, bob by the peer's alone, since both clients connect
// from the same address.
TEST_F(LoginAttack, FailuresOverHttpHoldBackScram) {
    failBasic("ann");
    EXPECT_EQ(zxtest::errorIn(scram("ann", "apple")).status, 429);
    EXPECT_EQ(zxtest::errorIn(scram("bob", "berry")).status, 429) << "the peer is held back too";
}

// After three wrong passwords for ann from 127.0.0.1: who is held back.
struct PeerCase {
    const char* name;
    const char* from;
    const char* user;
    const char* password;
    int status;
};

class LoginAttackFromOnePeer : public LoginAttack, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(LoginAttackFromOnePeer, HoldsBackItsVictimAndItselfOnly) {
    failBasic("ann");
    EXPECT_EQ(basic(GetParam().user, GetParam().password, GetParam().from), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, LoginAttackFromOnePeer,
    ::testing::Values(PeerCase{"OtherUserFromOtherPeer", "127.0.0.2", "bob", "berry", 200},
                      PeerCase{"OtherUserWrongFromOtherPeer", "127.0.0.2", "bob", "wrong", 401},
                      PeerCase{"VictimFromOtherPeer", "127.0.0.2", "ann", "apple", 429},
                      PeerCase{"OtherUserFromTheAttacker", "127.0.0.1", "bob", "berry", 429}));

// Returns the attributes of a SCRAM server-first message.
std::map<char, std::string> attributesOf(const std::string& message) {
    std::map<char, std::string> attributes;
    std::istringstream parts(message);
    std::string part;
    while (std::getline(parts, part, ',')) {
        // Only the first equals sign separates name from value, so the padding of a Base64 salt is
        // kept: "s=QQ==" gives 's' the value "QQ==". Parts without a one-letter name are skipped,
        // and an empty message gives an empty map.
        if (part.size() >= 2 && part[1] == '=') attributes[part[0]] = part.substr(2);
    }
    return attributes;
}

TEST_F(LoginAttack, AStrangerIsChallengedLikeAUserAndRefusedAtTheProof) {
    // Takes a challenge and drops the connection without sending a proof. If no challenge comes,
    // the map is empty and the size check below fails.
    auto challengeFor = [&](const std::string& user) {
        zxtest::WirelineClient client(server->wirelinePort());
        zxprotocol::ScramClient scramClient(user, "apple");
        client.send(FrameType::hello, zxprotocol::encodeText(scramClient.clientFirst()));
        auto frame = client.receive();
        std::string serverFirst, reason;
        if (frame && frame->type == FrameType::challenge) zxprotocol::decodeText(frame->payload, serverFirst, reason);
        return attributesOf(serverFirst);
    };
    auto user = challengeFor("ann");
    auto stranger = challengeFor("mallory");
    // Must hold before the lookups below, because the map's operator[] adds an empty value for a
    // missing key, and two missing values would compare equal.
    ASSERT_EQ(stranger.size(), 3u) << "r, s and i";
    EXPECT_EQ(stranger['i'], user['i']) << "the iteration count tells a stranger";
    auto userSalt = zxprotocol::base64Decode(user['s']);
    auto strangerSalt = zxprotocol::base64Decode(stranger['s']);
    ASSERT_TRUE(userSalt && strangerSalt);
    EXPECT_EQ(strangerSalt->size(), userSalt->size());
    EXPECT_EQ(challengeFor("mallory")['s'], stranger['s']) << "a stranger's salt changes between attempts";
    EXPECT_NE(challengeFor("trudy")['s'], stranger['s']);
    EXPECT_NE(challengeFor("mallory")['r'], stranger['r']) << "every challenge has a fresh nonce";

    // The stranger fails at the proof, as a user with a wrong password does, and it counts.
    for (int failure = 0; failure < failures; ++failure) {
        // Three challenges for mallory were taken above and abandoned, yet all three attempts here
        // still get 401. A hello without a proof is therefore not a failure; only the refused
        // proofs lead to the 429 that follows.
        EXPECT_EQ(zxtest::errorIn(scram("mallory", "apple")).status, 401);
    }
    EXPECT_EQ(zxtest::errorIn(scram("mallory", "apple")).status, 429);
}

// ---- zxsrvd passwd and a planted link ----

class PasswdProgram : public ::testing::Test {
protected:
    // Runs the real program with the password on its standard input, and returns its exit status,
    // or -1 if there is none, which no test takes for success or for a refusal. Its error output
    // goes to a file in the scratch directory that the tests read.
    int passwd(const std::string& name, const std::string& users, const std::string& password) {
        zxtest::ChildSetup setup;
        setup.arguments = {"passwd", name, "--users", users};
        setup.input = password + "\n";
        setup.errorFile = directory.file("errors");
        zxtest::ChildProcess program(ZXSRVD_PATH, setup);
        return program.exitStatus().value_or(-1);
    }
    bool isLink(const std::string& path) {
        struct stat status {};
        // lstat looks at the link itself, where stat would follow it and report the target. For
        // the same reason isRegularFile is false for a link to a regular file.
        return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }
    bool isRegularFile(const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    }

    zxtest::ScratchDirectory directory;
};

TEST_F(PasswdProgram, ALinkPlantedAtTheNewFileLeavesItsTargetAlone) {
    const std::string users = directory.file("users");
    ASSERT_EQ(passwd("ann", users, "apple"), 0) << readText(directory.file("errors"));
    const std::string target = directory.file("precious");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the program runs.
    std::ofstream(target) << "not to be overwritten\n";
    const std::string dangling = directory.file("made-through-the-link");
    // Two kinds of link beside the users file. Writing through the first would overwrite an
    // existing file; creating a file through the second, whose target does not exist, would make
    // one at a place of the planter's choosing. The checks below cover both.
    std::filesystem::create_symlink(target, users + ".new");
    std::filesystem::create_symlink(dangling, users + ".new-0");

    ASSERT_EQ(passwd("bob", users, "berry"), 0) << readText(directory.file("errors"));
    EXPECT_EQ(readText(target), "not to be overwritten\n");
    EXPECT_FALSE(std::filesystem::exists(dangling));
    // Had a planted link been moved into place as the new users file, this path would now be a
    // link.
    EXPECT_TRUE(isRegularFile(users));
    EXPECT_TRUE(isLink(users + ".new")) << "the planted link is not ours to remove";
    zxserver::UserDirectory stored;
    std::string reason;
    // The update must also have worked in spite of the links: bob was added and ann, stored by the
    // first run, is still there.
    ASSERT_TRUE(stored.load(users, reason)) << reason;
    EXPECT_TRUE(zxprotocol::checkPassword(*stored.find("ann"), "apple"));
    EXPECT_TRUE(zxprotocol::checkPassword(*stored.find("bob"), "berry"));
}

// Two wrong outcomes are ruled out. Following the link would change the real file, so its text is
// compared with a copy taken beforehand. Replacing the link would leave a regular file at its
// path, so the path must still be a link.
TEST_F(PasswdProgram, AUsersFileThatIsALinkIsRefusedAndKept) {
    const std::string real = directory.file("real-users");
    ASSERT_EQ(passwd("ann", real, "apple"), 0) << readText(directory.file("errors"));
    const std::string before = readText(real);
    const std::string users = directory.file("users");
    std::filesystem::create_symlink(real, users);

    EXPECT_EQ(passwd("bob", users, "berry"), 1);
    EXPECT_NE(readText(directory.file("errors")).find("symbolic link"), std::string::npos)
        << readText(directory.file("errors"));
    EXPECT_TRUE(isLink(users));
    EXPECT_EQ(readText(real), before);
}

}  // namespace

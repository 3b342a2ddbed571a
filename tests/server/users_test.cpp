#include "server/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/server/server_fixture.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

// A cheap verifier: two iterations are enough for parsing and lookups.
std::string userLine(const std::string& name, const std::string& password) {
    return zxserver::formatUserLine(name, zxprotocol::makeVerifier(password, 2));
}

using zxtest::ScratchDirectory;

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(UserDirectory, ReadsUsersSkippingBlankLinesAndComments) {
    std::string text = "# users of the test server\n\n" + userLine("ann", "apple") + "\r\n   \n" +
                       userLine("bob.smith@example", "berry") + "\n";
    zxserver::UserDirectory users;
    std::string reason;
    ASSERT_TRUE(users.parse(text, reason)) << reason;
    EXPECT_EQ(users.size(), 2u);
    ASSERT_TRUE(users.find("ann"));
    EXPECT_TRUE(zxprotocol::checkPassword(*users.find("ann"), "apple"));
    EXPECT_FALSE(zxprotocol::checkPassword(*users.find("ann"), "berry"));
    EXPECT_TRUE(users.find("bob.smith@example"));
    EXPECT_FALSE(users.find("Ann"));  // names are compared exactly
}

struct BadLineCase {
    const char* name;
    std::string line;
    const char* reasonPart;
};

class BadUserLineTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadUserLineTest, IsRefusedNamingTheLine) {
    std::string text = userLine("ann", "apple") + "\n" + GetParam().line + "\n";
    zxserver::UserDirectory users;
    std::string reason;
    EXPECT_FALSE(users.parse(text, reason));
    EXPECT_NE(reason.find("line 2"), std::string::npos) << reason;
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
}

std::string withVerifier(const std::string& name, const std::string& verifier) { return name + ":" + verifier; }
const std::string goodVerifier = zxprotocol::formatVerifier(zxprotocol::makeVerifier("x", 2));

INSTANTIATE_TEST_SUITE_P(
    Lines, BadUserLineTest,
    ::testing::Values(
        BadLineCase{"NoColon", "justaname", "NAME:ITERATIONS"},
        BadLineCase{"EmptyName", withVerifier("", goodVerifier), "1 to 64 bytes"},
        BadLineCase{"BlankInName", withVerifier("ann lee", goodVerifier), "no blank"},
        BadLineCase{"NameTooLong", withVerifier(std::string(65, 'n'), goodVerifier), "1 to 64 bytes"},
        BadLineCase{"PlainPassword", "bob:secret", "verifier of bob"},
        BadLineCase{"MissingKey", "bob:4096:c2FsdA==:c3RvcmVk", "verifier of bob"},
        BadLineCase{"IterationsNotANumber", "bob:many:c2FsdA==:" + std::string(44, 'A') + ":" + std::string(44, 'A'),
                    "verifier of bob"},
        BadLineCase{"KeyOfWrongLength", "bob:4096:c2FsdA==:c2hvcnQ=:c2hvcnQ=", "verifier of bob"},
        BadLineCase{"BadBase64", "bob:4096:c2FsdA==:" + std::string(43, '!') + "=:" + std::string(44, 'A'),
                    "verifier of bob"},
        BadLineCase{"Twice", userLine("ann", "other"), "twice"}));

TEST(UserDirectory, LoadRefusesAMissingOrEmptyFile) {
    ScratchDirectory directory;
    zxserver::UserDirectory users;
    std::string reason;
    EXPECT_FALSE(users.load(directory.file("absent"), reason));
    EXPECT_NE(reason.find("does not exist"), std::string::npos) << reason;
    std::ofstream(directory.file("empty")) << "# nobody\n";
    EXPECT_FALSE(users.load(directory.file("empty"), reason));
    EXPECT_NE(reason.find("no user"), std::string::npos) << reason;
}

TEST(StoreUser, AddsThenReplacesKeepingOtherLinesWithModeSixHundred) {
    ScratchDirectory directory;
    std::string path = directory.file("users");
    std::ofstream(path) << "# the team\n" << userLine("bob", "berry") << "\n";
    std::string reason;
    ASSERT_TRUE(zxserver::storeUser(path, "ann", zxprotocol::makeVerifier("apple", 2), reason)) << reason;
    ASSERT_TRUE(zxserver::storeUser(path, "ann", zxprotocol::makeVerifier("cherry", 2), reason)) << reason;

    std::string text = readText(path);
    EXPECT_EQ(text.rfind("# the team\nbob:", 0), 0u) << text;
    EXPECT_EQ(text.find("ann:"), text.rfind("ann:")) << "ann is there once: " << text;
    zxserver::UserDirectory users;
    ASSERT_TRUE(users.load(path, reason)) << reason;
    EXPECT_TRUE(zxprotocol::checkPassword(*users.find("ann"), "cherry"));
    EXPECT_FALSE(zxprotocol::checkPassword(*users.find("ann"), "apple"));
    EXPECT_TRUE(zxprotocol::checkPassword(*users.find("bob"), "berry"));

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(StoreUser, RefusesABadNameAndAnUnwritableFile) {
    ScratchDirectory directory;
    std::string reason;
    EXPECT_FALSE(zxserver::storeUser(directory.file("users"), "a:b", zxprotocol::makeVerifier("x", 2), reason));
    EXPECT_NE(reason.find(":"), std::string::npos);
    EXPECT_FALSE(zxserver::storeUser(directory.file("no/such/dir/users"), "ann", zxprotocol::makeVerifier("x", 2),
                                     reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace

/*
 * Exercises the users file in both directions: text parsed into a directory that logins are
 * checked against, and a user stored back into the file on disk. Parsing tests build their lines
 * with the formatter the server uses, then look users up or check that a refusal names the line
 * and the cause. Storing tests work in a scratch directory and judge the result twice, as raw text
 * and by loading it again. Two tables drive the bad lines and the names planted beside the file;
 * the stranger test covers names the directory does not hold.
 */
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

// A file that cannot be opened reads as an empty string, so a wrong path shows up as a failed
// comparison and not as an error here.
std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(UserDirectory, ReadsUsersSkippingBlankLinesAndComments) {
    // ann's line ends in a carriage return and a newline, so the return must not spoil the last
    // field of her verifier. The line of three blanks has to be skipped just like the empty one.
    std::string text = "# users of the test server\n\n" + userLine("ann", "apple") + "\r\n   \n" +
                       userLine("bob.smith@example", "berry") + "\n";
    zxserver::UserDirectory users;
    std::string reason;
    ASSERT_TRUE(users.parse(text, reason)) << reason;
    EXPECT_EQ(users.size(), 2u);
    // Asserted because the next lines dereference what find gives.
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
    // A good line goes first, so the number in the reason has to be counted and not just be 1. It
    // also supplies the first ann for the "Twice" case.
    std::string text = userLine("ann", "apple") + "\n" + GetParam().line + "\n";
    zxserver::UserDirectory users;
    std::string reason;
    EXPECT_FALSE(users.parse(text, reason));
    EXPECT_NE(reason.find("line 2"), std::string::npos) << reason;
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
}

// Joins the parts without formatUserLine, so that a name the format does not allow can still be
// put into a line.
std::string withVerifier(const std::string& name, const std::string& verifier) { return name + ":" + verifier; }
// A verifier that parses, so the cases about names can fail for the name alone.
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
    // A comment is not a user, so a file with text in it is still refused. The parser alone
    // accepts text without users, as the reload tests rely on; the refusal belongs to load.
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
    // The first call had no line of ann to replace and adds one; this one must find that line and
    // put the new verifier in its place.
    ASSERT_TRUE(zxserver::storeUser(path, "ann", zxprotocol::makeVerifier("cherry", 2), reason)) << reason;

    std::string text = readText(path);
    // A search backwards from position 0 can match only at the start, so this checks that the
    // comment and bob's line still open the file, in their order.
    EXPECT_EQ(text.rfind("# the team\nbob:", 0), 0u) << text;
    EXPECT_EQ(text.find("ann:"), text.rfind("ann:")) << "ann is there once: " << text;
    zxserver::UserDirectory users;
    ASSERT_TRUE(users.load(path, reason)) << reason;
    EXPECT_TRUE(zxprotocol::checkPassword(*users.find("ann"), "cherry"));
    EXPECT_FALSE(zxprotocol::checkPassword(*users.find("ann"), "apple"));
    EXPECT_TRUE(zxprotocol::checkPassword(*users.find("bob"), "berry"));

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions. A plain stream created this
    // file with whatever the umask allows, usually more than 0600, so storing has to narrow the
    // mode and not just keep it.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// What a login is checked against: the user's verifier, or for a stranger a
// stand-in of the iteration count the users have.
TEST(UserDirectory, GivesAStrangerAStableStandInOfTheUsersIterationCount) {
    std::string text;
    // Of the counts 3, 5 and 5 the most frequent is 5. Taking the first user's count would give 3,
    // and the average is about 4.3, so neither would pass below.
    for (const auto& [name, iterations] : {std::pair{"ann", 3}, std::pair{"bob", 5}, std::pair{"cy", 5}}) {
        text += zxserver::formatUserLine(name, zxprotocol::makeVerifier("pw", iterations)) + "\n";
    }
    zxserver::UserDirectory users, otherServer;
    std::string reason;
    ASSERT_TRUE(users.parse(text, reason)) << reason;
    ASSERT_TRUE(otherServer.parse(text, reason)) << reason;

    zxserver::Credential ann = users.credentialFor("ann");
    EXPECT_TRUE(ann.known);
    EXPECT_EQ(ann.verifier, *users.find("ann"));

    zxserver::Credential stranger = users.credentialFor("mallory");
    EXPECT_FALSE(stranger.known);
    EXPECT_EQ(stranger.verifier.iterations, 5) << "the count most users have";
    // A salt of another length would tell a stranger from a user at the first reply.
    EXPECT_EQ(stranger.verifier.salt.size(), ann.verifier.salt.size());
    EXPECT_EQ(users.credentialFor("mallory").verifier, stranger.verifier) << "the same on every attempt";
    // The exact spelling counts here as it does in find: another case of letters is another
    // stranger with another salt.
    EXPECT_NE(users.credentialFor("Mallory").verifier.salt, stranger.verifier.salt);
    EXPECT_NE(otherServer.credentialFor("mallory").verifier.salt, stranger.verifier.salt)
        << "made from a secret of each directory's own";
    // The passwords most likely to match by accident: none at all, the one all three users share,
    // and the stranger's own name.
    for (const char* password : {"", "pw", "mallory"}) {
        EXPECT_FALSE(zxprotocol::checkPassword(stranger.verifier, password)) << password;
    }
}

// A name beside the users file that is already there, as a link or a file
// of someone else's: storing passes it over and leaves it as it was.
struct PlantedCase {
    const char* name;
    const char* plantedAt;  // beside the users file: "users" + this
    bool link;              // a symbolic link to "target", else a regular file
};

class StoreUserPlanted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(StoreUserPlanted, IsLeftAloneAndTheUsersFileStaysRegular) {
    ScratchDirectory directory;
    const std::string path = directory.file("users");
    const std::string planted = path + GetParam().plantedAt;
    const std::string target = directory.file("target");
    std::string reason;
    // Creates the users file before anything is planted, so the second store has to replace an
    // existing file with the planted name in its way.
    ASSERT_TRUE(zxserver::storeUser(path, "bob", zxprotocol::makeVerifier("berry", 2), reason)) << reason;
    if (GetParam().link) {
        std::ofstream(target) << "someone else's\n";
        std::filesystem::create_symlink(target, planted);
    } else {
        std::ofstream(planted) << "someone else's\n";
    }

    ASSERT_TRUE(zxserver::storeUser(path, "ann", zxprotocol::makeVerifier("apple", 2), reason)) << reason;
    // Read at the target when there is a link: writing through the link would change this text.
    // Had the link been replaced by a file instead, the text would be intact, and the type check
    // that follows would catch it.
    EXPECT_EQ(readText(GetParam().link ? target : planted), "someone else's\n");
    // symlink_status looks at the link itself; status would follow it and report the regular
    // target.
    EXPECT_EQ(std::filesystem::symlink_status(planted).type(), GetParam().link
                                                                   ? std::filesystem::file_type::symlink
                                                                   : std::filesystem::file_type::regular);
    // A planted link moved onto path would turn the users file into a link.
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
    zxserver::UserDirectory users;
    ASSERT_TRUE(users.load(path, reason)) << reason;
    EXPECT_TRUE(users.find("ann") && users.find("bob"));
    // Nothing of ours is left beside it: the users file, the target and what was planted.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory.file(""))) ++entries;
    // With a link there are three entries: users, target and the link. With a file there are two,
    // as no target is made. One more would be a temporary file left behind.
    EXPECT_EQ(entries, GetParam().link ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Names, StoreUserPlanted,
                         ::testing::Values(PlantedCase{"LinkAtTheOldTemporaryName", ".new", true},
                                           PlantedCase{"FileAtTheOldTemporaryName", ".new", false},
                                           PlantedCase{"LinkAtALikelyName", ".new-0000000000000000", true}));

TEST(StoreUser, RefusesAUsersFileThatIsALinkOrNotAFile) {
    ScratchDirectory directory;
    const std::string real = directory.file("real");
    std::string reason;
    ASSERT_TRUE(zxserver::storeUser(real, "bob", zxprotocol::makeVerifier("berry", 2), reason)) << reason;
    const std::string before = readText(real);
    const std::string link = directory.file("users");
    std::filesystem::create_symlink(real, link);
    EXPECT_FALSE(zxserver::storeUser(link, "ann", zxprotocol::makeVerifier("apple", 2), reason));
    EXPECT_NE(reason.find("symbolic link"), std::string::npos) << reason;
    // Both checks are needed: replacing the link would leave the real file as it was, and writing
    // through it would leave the link as it was.
    EXPECT_EQ(std::filesystem::symlink_status(link).type(), std::filesystem::file_type::symlink);
    EXPECT_EQ(readText(real), before);

    std::filesystem::create_directory(directory.file("folder"));
    EXPECT_FALSE(zxserver::storeUser(directory.file("folder"), "ann", zxprotocol::makeVerifier("apple", 2), reason));
    EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
}

TEST(StoreUser, RefusesABadNameAndAnUnwritableFile) {
    ScratchDirectory directory;
    std::string reason;
    // The colon ends the name in a line, so "a:b" would be read back as the name a with a broken
    // verifier.
    EXPECT_FALSE(zxserver::storeUser(directory.file("users"), "a:b", zxprotocol::makeVerifier("x", 2), reason));
    EXPECT_NE(reason.find(":"), std::string::npos);
    // The parent directories do not exist, so there is nowhere to write the file.
    EXPECT_FALSE(zxserver::storeUser(directory.file("no/such/dir/users"), "ann", zxprotocol::makeVerifier("x", 2),
                                     reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace

// The users file read again while serving: what the log says changed, the
// old directory kept when the new file is refused, strangers' challenges
// unchanged by a reload, and no password remembered across one.
#include "server/users_reload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/basic_authentication.h"
#include "tests/server/server_fixture.h"

namespace {

using Users = std::vector<std::pair<std::string, std::string>>;

// Verifiers of few iterations with fixed salts: the same password gives the same line.
std::string usersText(const Users& users) {
    std::string text;
    for (const auto& [name, password] : users) {
        // The salt comes from the name, so writing a user twice with one password gives equal
        // verifiers. With a fresh salt per call the "nothing" case below would compare two
        // different verifiers for ann.
        text += zxserver::formatUserLine(name, zxprotocol::makeVerifier(password, "salt-of-" + name, 2)) + "\n";
    }
    return text;
}

zxserver::UserDirectory directoryOf(const Users& users) {
    zxserver::UserDirectory directory;
    std::string reason;
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. Empty text has to parse too: directoryOf({}) stands for a directory of no users.
    EXPECT_TRUE(directory.parse(usersText(users), reason)) << reason;
    return directory;
}

// The temporary stream is closed at the end of the statement, so a reload that follows reads the
// complete new text.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

std::string basic(const std::string& user, const std::string& password) {
    return "Basic " + zxprotocol::base64Encode(user + ":" + password);
}

TEST(UserChange, SaysWhoWasAddedRemovedOrGivenANewPassword) {
    struct Change {
        const char* what;
        Users before, after;
        const char* said;
    };
    // The last case holds the same users in the other order: the order of lines is no change. In
    // "all three" ann goes, bob's password turns from b to c, and cy and di arrive, so 2 - 1 + 2
    // gives 3.
    std::vector<Change> cases = {
        {"added", {{"ann", "a"}}, {{"ann", "a"}, {"bob", "b"}}, "users: 1 -> 2 (added bob)"},
        {"removed", {{"ann", "a"}, {"bob", "b"}}, {{"bob", "b"}}, "users: 2 -> 1 (removed ann)"},
        {"new password", {{"ann", "a"}}, {{"ann", "other"}}, "users: 1 -> 1 (new password for ann)"},
        {"all three", {{"ann", "a"}, {"bob", "b"}}, {{"bob", "c"}, {"cy", "c"}, {"di", "d"}},
         "users: 2 -> 3 (added cy, di; removed ann; new password for bob)"},
        {"nothing", {{"ann", "a"}, {"bob", "b"}}, {{"bob", "b"}, {"ann", "a"}}, "users: unchanged (2)"},
    };
    for (const Change& change : cases) {
        EXPECT_EQ(zxserver::describeUserChange(directoryOf(change.before), directoryOf(change.after)), change.said)
            << change.what;
    }
}

TEST(UserChange, ListsTenNamesOfAKindAndCountsTheRest) {
    Users many;
    // The letters a to l make twelve users; ten are named, which leaves the "2 more".
    for (char letter = 'a'; letter <= 'l'; ++letter) many.push_back({std::string("user-") + letter, "p"});
    std::string said = zxserver::describeUserChange(directoryOf({}), directoryOf(many));
    EXPECT_EQ(said, "users: 0 -> 12 (added user-a, user-b, user-c, user-d, user-e, user-f, user-g, user-h, user-i, "
                    "user-j and 2 more)");
}

class UsersReload : public ::testing::Test {
protected:
    void SetUp() override {
        // The file is written and then loaded, so path already holds what the directory was read
        // from when a test overwrites it.
        writeText(path, usersText({{"ann", "apple"}}));
        auto first = std::make_shared<zxserver::UserDirectory>();
        std::string reason;
        ASSERT_TRUE(first->load(path, reason)) << reason;
        users = std::make_unique<zxserver::Reloadable<zxserver::UserDirectory>>(std::move(first));
    }
    // Declared before path, whose initializer calls it; members are initialized in the order of
    // declaration.
    zxtest::ScratchDirectory directory;
    std::string path = directory.file("users");
    std::unique_ptr<zxserver::Reloadable<zxserver::UserDirectory>> users;
};

TEST_F(UsersReload, ARefusedFileKeepsTheOldDirectory) {
    std::shared_ptr<const zxserver::UserDirectory> before = users->current();
    writeText(path, "ann\n");
    std::string said = zxserver::reloadUsers(*users, path);
    EXPECT_EQ(said.rfind("users: refused, the old users are kept: the users file " + path + ", line 1: ", 0), 0u)
        << said;
    // Compares the pointers: the very same directory must stay in use, not an equal copy. Holding
    // before also keeps its address from being used again for a new one.
    EXPECT_EQ(users->current(), before);
}

// A stranger's challenge (its stand-in salt) must not change with a reload,
// or a peer could tell strangers from users by asking before and after.
TEST_F(UsersReload, StrangersAreChallengedAsBeforeAndUsersAsTheNewFileSays) {
    zxprotocol::PasswordVerifier strangerBefore = users->current()->credentialFor("stranger").verifier;
    writeText(path, usersText({{"ann", "apricot"}, {"bob", "berry"}}));
    EXPECT_EQ(zxserver::reloadUsers(*users, path), "users: 1 -> 2 (added bob; new password for ann)");
    zxserver::Credential stranger = users->current()->credentialFor("stranger");
    EXPECT_FALSE(stranger.known);
    EXPECT_EQ(stranger.verifier, strangerBefore);
    zxserver::Credential ann = users->current()->credentialFor("ann");
    ASSERT_TRUE(ann.known);
    EXPECT_TRUE(zxprotocol::checkPassword(ann.verifier, "apricot"));
}

// A password accepted (and remembered) before a reload is checked again
// after it: a removed user, or an old password, is refused.
TEST_F(UsersReload, BasicLoginsForgetWhatTheOldFileAccepted) {
    // Built once, on the reloadable holder and not on one directory, so it lives through every
    // reload below.
    zxserver::BasicAuthenticator authenticator(*users);
    ASSERT_EQ(authenticator.check(basic("ann", "apple"), "127.0.0.1").outcome, zxserver::BasicOutcome::accepted);
    // The repeat gives a remembered answer the chance to be used before the file changes.
    ASSERT_EQ(authenticator.check(basic("ann", "apple"), "127.0.0.1").outcome, zxserver::BasicOutcome::accepted);

    struct After {
        const char* what;
        Users file;
        const char* user;
        const char* password;
        zxserver::BasicOutcome outcome;
    };
    // The order matters, as all cases share one authenticator: "removed" tries ann with apricot,
    // which the case before it has just had accepted, so a login remembered across the reload
    // would wrongly pass.
    std::vector<After> cases = {
        {"new password, the old one", {{"ann", "apricot"}}, "ann", "apple", zxserver::BasicOutcome::refused},
        {"new password, the new one", {{"ann", "apricot"}}, "ann", "apricot", zxserver::BasicOutcome::accepted},
        {"removed", {{"bob", "berry"}}, "ann", "apricot", zxserver::BasicOutcome::refused},
        {"added", {{"bob", "berry"}}, "bob", "berry", zxserver::BasicOutcome::accepted},
    };
    for (const After& after : cases) {
        writeText(path, usersText(after.file));
        zxserver::reloadUsers(*users, path);
        EXPECT_EQ(authenticator.check(basic(after.user, after.password), "127.0.0.1").outcome, after.outcome)
            << after.what;
    }
}

}  // namespace

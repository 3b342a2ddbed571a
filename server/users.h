// The users file: one line per user, NAME:ITERATIONS:SALT:STOREDKEY:SERVERKEY
// (the last three in base64), holding password verifiers and never a
// password. Blank lines and lines starting with "#" are skipped.
#ifndef ZXSERVER_USERS_H
#define ZXSERVER_USERS_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/scram.h"

namespace zxserver {

// What a login is checked against: a user's verifier, or a stranger's
// stand-in (known false), which no password matches.
struct Credential {
    zxprotocol::PasswordVerifier verifier;
    bool known = false;
};

class UserDirectory {
public:
    UserDirectory();

    // False with a reason naming the line for a line that is not a user.
    bool parse(std::string_view text, std::string& reason);
    bool load(const std::string& path, std::string& reason);

    bool empty() const noexcept { return users_.empty(); }
    std::size_t size() const noexcept { return users_.size(); }
    std::optional<zxprotocol::PasswordVerifier> find(std::string_view name) const;
    // The users' names, in order.
    std::vector<std::string> names() const;
    // The user's verifier, or for a stranger a stand-in of the iteration
    // count most users have, made from this directory's own secret: the
    // same for the same name as long as the directory lives.
    Credential credentialFor(std::string_view name) const;

private:
    std::map<std::string, zxprotocol::PasswordVerifier, std::less<>> users_;
    std::string standInSecret_;
    zxprotocol::StandInVerifiers standIns_;
};

// A user name is 1 to 64 bytes of printable characters other than ":" and blanks.
bool validUserName(std::string_view name, std::string& reason);
std::string formatUserLine(std::string_view name, const zxprotocol::PasswordVerifier& verifier);
// Adds name's line to the file, or replaces it, keeping every other line.
// The new file is written under a fresh name in the same directory (created
// exclusively, mode 0600, never through a link), synced, then renamed over
// the old one. A users file that is a symbolic link, or not a regular file,
// is refused and left alone.
bool storeUser(const std::string& path, std::string_view name, const zxprotocol::PasswordVerifier& verifier,
               std::string& reason);

}  // namespace zxserver

#endif

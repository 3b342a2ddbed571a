// The users file: one line per user, NAME:ITERATIONS:SALT:STOREDKEY:SERVERKEY
// (the last three in base64), holding password verifiers and never a
// password. Blank lines and lines starting with "#" are skipped.
#ifndef ZXSERVER_USERS_H
#define ZXSERVER_USERS_H

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/scram.h"

namespace zxserver {

class UserDirectory {
public:
    // False with a reason naming the line for a line that is not a user.
    bool parse(std::string_view text, std::string& reason);
    bool load(const std::string& path, std::string& reason);

    bool empty() const noexcept { return users_.empty(); }
    std::size_t size() const noexcept { return users_.size(); }
    std::optional<zxprotocol::PasswordVerifier> find(std::string_view name) const;

private:
    std::map<std::string, zxprotocol::PasswordVerifier, std::less<>> users_;
};

// A user name is 1 to 64 bytes of printable characters other than ":" and blanks.
bool validUserName(std::string_view name, std::string& reason);
std::string formatUserLine(std::string_view name, const zxprotocol::PasswordVerifier& verifier);
// Adds name's line to the file, or replaces it, keeping every other line;
// the file is written anew with mode 0600.
bool storeUser(const std::string& path, std::string_view name, const zxprotocol::PasswordVerifier& verifier,
               std::string& reason);

}  // namespace zxserver

#endif

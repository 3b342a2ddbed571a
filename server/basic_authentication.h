// HTTP Basic credentials checked against the users' password verifiers.
// A successful check is remembered (as a keyed hash of the credentials,
// never the password) so that a connector's every request does not pay for
// the iterated hash again.
#ifndef ZXSERVER_BASIC_AUTHENTICATION_H
#define ZXSERVER_BASIC_AUTHENTICATION_H

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/users.h"

namespace zxserver {

enum class BasicOutcome { accepted, missing, malformed, refused };

class BasicAuthenticator {
public:
    explicit BasicAuthenticator(const UserDirectory& users);

    // The Authorization header's value; user receives the name it gives.
    BasicOutcome check(std::string_view authorization, std::string& user);

private:
    std::string fingerprint(std::string_view user, std::string_view password) const;

    const UserDirectory& users_;
    std::string key_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> accepted_;  // user -> fingerprint of the last accepted password
};

}  // namespace zxserver

#endif

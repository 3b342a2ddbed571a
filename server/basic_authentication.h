// HTTP Basic credentials checked against the users' password verifiers.
// A successful check is remembered (as a keyed hash of the credentials,
// never the password) so that a connector's every request does not pay for
// the iterated hash again.
//
// A stranger's password is checked against a stand-in verifier of the same
// iteration count (UserDirectory::credentialFor), so that a refusal costs
// the same whether the name is a user's or not. With a login throttle, an
// attempt for a user or from a peer that is backing off is refused before
// any of this, and every refusal and success is counted.
#ifndef ZXSERVER_BASIC_AUTHENTICATION_H
#define ZXSERVER_BASIC_AUTHENTICATION_H

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/login_throttle.h"
#include "server/user_source.h"
#include "server/users.h"

namespace zxserver {

enum class BasicOutcome { accepted, missing, malformed, refused, backingOff };

struct BasicResult {
    BasicOutcome outcome = BasicOutcome::missing;
    std::string user;                   // the name the header gives
    std::chrono::milliseconds hold{0};  // backingOff: how long attempts must still wait
};

class BasicAuthenticator {
public:
    // Whether a password matches a verifier: the iterated derivation and a
    // constant-time comparison (tests count the calls).
    using PasswordCheck = std::function<bool(const zxprotocol::PasswordVerifier&, std::string_view)>;

    // Each check is made against the directory users holds when it starts;
    // the passwords remembered are forgotten when that directory is replaced.
    explicit BasicAuthenticator(UserSource users, LoginThrottle* throttle = nullptr,
                                PasswordCheck passwordCheck = zxprotocol::checkPassword);

    // The Authorization header's value, from the peer at that address;
    // form ("http", "https") names the front in the log of a back-off.
    BasicResult check(std::string_view authorization, std::string_view peer, std::string_view form = "http");

private:
    std::string fingerprint(std::string_view user, std::string_view password) const;
    bool remembered(const std::shared_ptr<const UserDirectory>& users, const std::string& user,
                    const std::string& print);
    void remember(const std::shared_ptr<const UserDirectory>& users, const std::string& user, const std::string& print);

    const UserSource users_;
    LoginThrottle* const throttle_;
    const PasswordCheck passwordCheck_;
    std::string key_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> accepted_;  // user -> fingerprint of the last accepted password
    std::shared_ptr<const UserDirectory> acceptedBy_;        // the directory accepted_ was checked against
};

}  // namespace zxserver

#endif

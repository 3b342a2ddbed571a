/*
 * Checks HTTP Basic credentials against the current user directory and remembers accepted ones, so
 * that a client repeating its header does not cost a password derivation each time.
 * BasicAuthenticator::check parses the header, asks the throttle, looks for a remembered
 * fingerprint, and runs the password check when there is none. The remembered fingerprints are
 * shared between calls under a mutex and belong to one directory, identified by its pointer.
 */
#include "server/basic_authentication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>

#include "protocol/scram.h"
#include "server/service_support.h"

namespace zxserver {

namespace {

// When the map holds this many users it is emptied whole; those dropped go through one full
// password check again.
constexpr std::size_t rememberedUsers = 1024;

// The name and password of a Basic Authorization header, kept in one
// buffer that is wiped when it goes.
class BasicCredentials {
public:
    ~BasicCredentials() {
        if (decoded_) OPENSSL_cleanse(decoded_->data(), decoded_->size());
    }
    // user() and password() may be called only after this returned accepted: they rely on decoded_
    // and colon_ being set.
    BasicOutcome read(std::string_view authorization) {
        authorization = trimBlanks(authorization);
        if (authorization.empty()) return BasicOutcome::missing;
        std::size_t blank = authorization.find(' ');
        if (blank == std::string_view::npos || !equalIgnoringCase(authorization.substr(0, blank), "basic")) {
            return BasicOutcome::malformed;
        }
        decoded_ = zxprotocol::base64Decode(trimBlanks(authorization.substr(blank + 1)));
        if (!decoded_) return BasicOutcome::malformed;
        // The first colon splits, so a password may hold colons: "ann:a:b" is user "ann" with
        // password "a:b".
        colon_ = decoded_->find(':');
        if (colon_ == std::string::npos) return BasicOutcome::malformed;
        return BasicOutcome::accepted;
    }
    std::string user() const { return decoded_->substr(0, colon_); }
    std::string_view password() const { return std::string_view(*decoded_).substr(colon_ + 1); }

private:
    std::optional<std::string> decoded_;
    std::size_t colon_ = 0;
};

}  // namespace

BasicAuthenticator::BasicAuthenticator(UserSource users, LoginThrottle* throttle, PasswordCheck passwordCheck)
    : users_(users), throttle_(throttle), passwordCheck_(std::move(passwordCheck)), key_(zxprotocol::randomBytes(32)) {}

// The map keeps this HMAC instead of the password. Its key is drawn at random for each
// authenticator, so a fingerprint means nothing to another instance or after a restart. The zero
// byte keeps "ab" with "c" apart from "a" with "bc".
std::string BasicAuthenticator::fingerprint(std::string_view user, std::string_view password) const {
    std::string message(user);
    message += '\0';
    message.append(password);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out, &length);
    OPENSSL_cleanse(message.data(), message.size());
    return std::string(reinterpret_cast<char*>(out), length);
}

// A password accepted against one users file says nothing about the next:
// the user may be gone, or have a new password.
bool BasicAuthenticator::remembered(const std::shared_ptr<const UserDirectory>& users, const std::string& user,
                                    const std::string& print) {
    std::lock_guard lock(mutex_);
    if (acceptedBy_ != users) return false;
    auto found = accepted_.find(user);
    return found != accepted_.end() && zxprotocol::equalSecrets(found->second, print);
}

void BasicAuthenticator::remember(const std::shared_ptr<const UserDirectory>& users, const std::string& user,
                                  const std::string& print) {
    std::lock_guard lock(mutex_);
    // The first acceptance under a new directory drops all fingerprints of the previous one; until
    // then remembered() answers false for the new one.
    if (acceptedBy_ != users) {
        accepted_.clear();
        acceptedBy_ = users;
    }
    if (accepted_.size() >= rememberedUsers) accepted_.clear();
    accepted_[user] = print;
}

BasicResult BasicAuthenticator::check(std::string_view authorization, std::string_view peer, std::string_view form) {
    BasicResult result;
    BasicCredentials credentials;
    result.outcome = credentials.read(authorization);
    if (result.outcome != BasicOutcome::accepted) return result;
    // Set before the throttle and the password are consulted, so a held or refused result still
    // carries the name that was tried.
    result.user = credentials.user();
    // The throttle is optional. A held attempt returns before its password is looked at and is
    // recorded as neither success nor failure.
    if (throttle_) {
        result.hold = throttle_->holdFor(result.user, peer);
        if (result.hold.count() > 0) {
            result.outcome = BasicOutcome::backingOff;
            return result;
        }
    }
    // One directory serves the whole call: if it is replaced meanwhile, the fingerprint is still
    // filed under the one that accepted the password.
    std::shared_ptr<const UserDirectory> users = users_.current();
    std::string print = fingerprint(result.user, credentials.password());
    bool accepted = remembered(users, result.user, print);
    if (!accepted) {
        // A stranger's password goes through the same derivation, against a
        // stand-in that no password matches.
        Credential credential = users->credentialFor(result.user);
        bool matches = passwordCheck_(credential.verifier, credentials.password());
        accepted = matches && credential.known;
        if (accepted) remember(users, result.user, print);
    }
    OPENSSL_cleanse(print.data(), print.size());
    if (throttle_) {
        if (accepted) {
            throttle_->recordSuccess(result.user, peer);
        } else {
            throttle_->recordFailure(result.user, peer, form);
        }
    }
    result.outcome = accepted ? BasicOutcome::accepted : BasicOutcome::refused;
    return result;
}

}  // namespace zxserver

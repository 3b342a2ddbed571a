#include "server/basic_authentication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "protocol/scram.h"
#include "server/service_support.h"

namespace zxserver {

namespace {
constexpr std::size_t rememberedUsers = 1024;
}

BasicAuthenticator::BasicAuthenticator(const UserDirectory& users)
    : users_(users), key_(zxprotocol::randomBytes(32)) {}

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

BasicOutcome BasicAuthenticator::check(std::string_view authorization, std::string& user) {
    user.clear();
    authorization = trimBlanks(authorization);
    if (authorization.empty()) return BasicOutcome::missing;
    std::size_t blank = authorization.find(' ');
    if (blank == std::string_view::npos || !equalIgnoringCase(authorization.substr(0, blank), "basic")) {
        return BasicOutcome::malformed;
    }
    auto decoded = zxprotocol::base64Decode(trimBlanks(authorization.substr(blank + 1)));
    if (!decoded) return BasicOutcome::malformed;
    std::size_t colon = decoded->find(':');
    if (colon == std::string::npos) {
        OPENSSL_cleanse(decoded->data(), decoded->size());
        return BasicOutcome::malformed;
    }
    user = decoded->substr(0, colon);
    std::string_view password = std::string_view(*decoded).substr(colon + 1);
    std::string print = fingerprint(user, password);
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        auto remembered = accepted_.find(user);
        accepted = remembered != accepted_.end() && zxprotocol::equalSecrets(remembered->second, print);
    }
    if (!accepted) {
        auto verifier = users_.find(user);
        accepted = verifier && zxprotocol::checkPassword(*verifier, password);
        if (accepted) {
            std::lock_guard lock(mutex_);
            if (accepted_.size() >= rememberedUsers) accepted_.clear();
            accepted_[user] = print;
        }
    }
    OPENSSL_cleanse(decoded->data(), decoded->size());
    return accepted ? BasicOutcome::accepted : BasicOutcome::refused;
}

}  // namespace zxserver

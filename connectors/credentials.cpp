#include "connectors/credentials.h"

#include <openssl/crypto.h>

#include "protocol/scram.h"

namespace zxconnectors {

void wipeText(std::string& text) noexcept {
    // The whole capacity, so that no byte of an earlier, longer text is left.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

Credentials::~Credentials() { wipe(); }

void Credentials::set(const char* user, const char* password) {
    std::string_view newUser = user != nullptr ? user : "";
    std::string_view newPassword = password != nullptr ? password : "";
    bool same = newUser == user_ && zxprotocol::equalSecrets(newPassword, password_);
    if (same) return;
    wipe();
    user_.assign(newUser);
    password_.assign(newPassword);
    ++generation_;
}

void Credentials::wipe() noexcept {
    wipeText(user_);
    wipeText(password_);
}

}  // namespace zxconnectors

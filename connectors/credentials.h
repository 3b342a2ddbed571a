// A user name and password as the module hands them over. Both texts are
// wiped (OPENSSL_cleanse) when they are replaced and when the holder goes.
#ifndef ZXCONNECTORS_CREDENTIALS_H
#define ZXCONNECTORS_CREDENTIALS_H

#include <cstdint>
#include <string>

namespace zxconnectors {

class Credentials {
public:
    Credentials() = default;
    ~Credentials();
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    // Null texts count as empty. Setting other texts than those held counts
    // as a change (see generation).
    void set(const char* user, const char* password);
    void wipe() noexcept;

    // Credentials are present when a user name is given.
    bool present() const noexcept { return !user_.empty(); }
    const std::string& user() const noexcept { return user_; }
    const std::string& password() const noexcept { return password_; }
    // Grows with every change, so that a session can tell whether it was
    // made with the credentials held now.
    uint64_t generation() const noexcept { return generation_; }

private:
    std::string user_;
    std::string password_;
    uint64_t generation_ = 0;
};

// Overwrites the text's bytes with zeros and empties it.
void wipeText(std::string& text) noexcept;

}  // namespace zxconnectors

#endif

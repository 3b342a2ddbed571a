// Password verifiers and the SCRAM-SHA-256 exchange (salted challenge and
// response): a server keeps only a salt, an iteration count and two keys
// derived from the password, and a client proves it knows the password
// without sending it.
//
// Messages, as texts:
//   client-first  "n,,n=<user>,r=<client nonce>"
//   server-first  "r=<client nonce><server nonce>,s=<salt, base64>,i=<iterations>"
//   client-final  "c=biws,r=<nonce>,p=<client proof, base64>"
//   server-final  "v=<server signature, base64>"
// A user name's "," and "=" travel as "=2C" and "=3D".
#ifndef ZXPROTOCOL_SCRAM_H
#define ZXPROTOCOL_SCRAM_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zxprotocol {

inline constexpr int32_t defaultIterations = 4096;

struct PasswordVerifier {
    std::string salt;       // raw bytes
    int32_t iterations = 0;
    std::string storedKey;  // H(HMAC(SaltedPassword, "Client Key")), raw bytes
    std::string serverKey;  // HMAC(SaltedPassword, "Server Key"), raw bytes

    bool operator==(const PasswordVerifier&) const = default;
};

// A verifier for password with a fresh random salt.
PasswordVerifier makeVerifier(std::string_view password, int32_t iterations = defaultIterations);
PasswordVerifier makeVerifier(std::string_view password, std::string_view salt, int32_t iterations);
// Whether password matches the verifier (constant-time comparison).
bool checkPassword(const PasswordVerifier& verifier, std::string_view password);

// The verifier as one line "iterations:salt:storedKey:serverKey" (base64),
// and back.
std::string formatVerifier(const PasswordVerifier& verifier);
std::optional<PasswordVerifier> parseVerifier(std::string_view text);

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);
std::string randomBytes(std::size_t count);
// Whether two byte strings are equal, in time that depends on their length only.
bool equalSecrets(std::string_view a, std::string_view b);

class ScramClient {
public:
    ScramClient(std::string user, std::string password);
    ~ScramClient();
    std::string clientFirst();
    // The client-final message, or nothing when the server-first message is malformed.
    std::optional<std::string> clientFinal(std::string_view serverFirst);
    // Whether the server proved it knows the verifier.
    bool verifyServerFinal(std::string_view serverFinal) const;

private:
    std::string user_;
    std::string password_;
    std::string clientNonce_;
    std::string clientFirstBare_;
    std::string expectedSignature_;
};

class ScramServer {
public:
    // The user a client-first message names; nothing when it is malformed.
    std::optional<std::string> userOf(std::string_view clientFirst);
    // The server-first message, given the verifier of the user userOf named
    // (nothing for an unknown user: the challenge then looks the same, and
    // no proof will pass).
    std::string serverFirst(const std::optional<PasswordVerifier>& verifier);
    // The server-final message when the proof is right; nothing otherwise.
    std::optional<std::string> serverFinal(std::string_view clientFinal);
    const std::string& user() const noexcept { return user_; }

private:
    std::string user_;
    std::string nonce_;
    std::string clientFirstBare_;
    std::string serverFirst_;
    std::optional<PasswordVerifier> verifier_;
};

}  // namespace zxprotocol

#endif

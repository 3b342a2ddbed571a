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

// Verifiers for names that have none: made from a secret and the name, so
// that a name gets the same one every time, and of the iteration count real
// users have. A server shows a stranger such a verifier's salt and count and
// does the same work against it as against a real one, so that neither the
// challenge nor the time a refusal takes tells a stranger from a user. No
// password is known to match one (its keys are not derived from a password).
class StandInVerifiers {
public:
    // With a fresh random secret.
    explicit StandInVerifiers(int32_t iterations = defaultIterations);
    StandInVerifiers(std::string secret, int32_t iterations);
    ~StandInVerifiers();
    StandInVerifiers(const StandInVerifiers&) = default;
    StandInVerifiers& operator=(const StandInVerifiers&) = default;

    PasswordVerifier forName(std::string_view name) const;
    int32_t iterations() const noexcept { return iterations_; }

private:
    std::string secret_;
    int32_t iterations_;
};

class ScramClient {
public:
    // The password is copied once, into the client, which wipes it when it goes.
    ScramClient(std::string user, std::string_view password);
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
    // The server-first message, given the verifier of the user userOf named.
    // For a stranger, known is false and verifier a stand-in (see
    // StandInVerifiers): the challenge looks the same as a user's, the proof
    // is checked with the same work, and no proof passes.
    std::string serverFirst(const PasswordVerifier& verifier, bool known);
    // As above; nothing for a stranger, who is shown a stand-in of this
    // process's own, of the default iteration count.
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
    bool known_ = false;
};

}  // namespace zxprotocol

#endif

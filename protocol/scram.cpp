/*
 * Turns passwords into storable verifiers and runs both ends of a salted login exchange on
 * OpenSSL's HMAC, SHA-256 and PBKDF2. The client's order of calls is clientFirst, clientFinal,
 * verifyServerFinal; the server's is userOf, serverFirst, serverFinal, and each step uses what the
 * one before it stored. Both ends keep the earlier messages word for word and join them into one
 * authMessage, so a message changed on the way makes the proof fail. Salts and keys are raw bytes
 * here and become base64 only in messages and in formatVerifier's line.
 */
#include "protocol/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace zxprotocol {

namespace {

// A multiple of three, so the base64 form is 24 characters with no "=" at its end.
constexpr std::size_t nonceBytes = 18;
constexpr std::size_t saltBytes = 16;
// Bounds the PBKDF2 work that a server's message or a stored verifier can ask for: 1048576 rounds
// at most.
constexpr int32_t maximumIterations = 1 << 20;

// The result is 32 raw bytes, which may include NULs, so it is handled by length and never as a C
// text.
std::string hmac(std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string sha256(std::string_view bytes) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Runs PBKDF2 for one SHA-256 output of 32 bytes. The stack copy is wiped here; the returned
// string is the caller's to wipe, as makeVerifier and clientFinal do.
std::string saltedPassword(std::string_view password, std::string_view salt, int32_t iterations) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), sizeof out, out);
    std::string result(reinterpret_cast<char*>(out), sizeof out);
    OPENSSL_cleanse(out, sizeof out);
    return result;
}

// The result has the length of a; bytes of a beyond the end of b stay as they are. Applying the
// same b twice gives a back, which is how the server recovers the client key from a proof.
std::string exclusiveOr(std::string_view a, std::string_view b) {
    std::string out(a);
    for (std::size_t index = 0; index < out.size() && index < b.size(); ++index) out[index] ^= b[index];
    return out;
}

// "," and "=" in a user name travel escaped.
std::string escapeUser(std::string_view user) {
    std::string out;
    for (char character : user) {
        if (character == ',') {
            out += "=2C";
        } else if (character == '=') {
            out += "=3D";
        } else {
            out += character;
        }
    }
    return out;
}

// Undoes escapeUser: "a=2Cb" becomes "a,b". An "=" that starts neither "=2C" nor "=3D" makes the
// whole name malformed, lower-case "=2c" included.
std::optional<std::string> unescapeUser(std::string_view text) {
    std::string out;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '=') {
            out += text[index];
            continue;
        }
        // With "=" as the last character the start equals the size, for which substr gives an
        // empty view instead of throwing, and the name is refused below.
        std::string_view code = text.substr(index + 1, 2);
        if (code == "2C") {
            out += ',';
        } else if (code == "3D") {
            out += '=';
        } else {
            return std::nullopt;
        }
        // Skips the two code characters; the loop's own step skips the "=".
        index += 2;
    }
    return out;
}

// The value of attribute name ("n=", "r=" …) in a comma-separated message.
std::optional<std::string_view> attribute(std::string_view message, char name) {
    // Walks the parts between commas and returns the first that fits: in "n=ann,r=xyz", 'r' skips
    // "n=ann" and yields "xyz". The view points into message, which must outlive it.
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find(',', start);
        if (end == std::string_view::npos) end = message.size();
        std::string_view part = message.substr(start, end - start);
        if (part.size() >= 2 && part[0] == name && part[1] == '=') return part.substr(2);
        start = end + 1;
    }
    return std::nullopt;
}

std::string nonce() { return base64Encode(randomBytes(nonceBytes)); }

// A stranger's stand-in for the life of the process, for servers that keep
// no stand-ins of their own.
const StandInVerifiers& processStandIns() {
    // Made on first use and then kept, so a strange name is shown the same salt each time it asks;
    // a fresh secret per call would change the salt and give the stranger away.
    static const StandInVerifiers standIns(defaultIterations);
    return standIns;
}

}  // namespace

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // A failure must stop the caller: the buffer still holds zeros, and a nonce or salt made of
    // them would be predictable.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random bytes to be had");
    }
    return bytes;
}

bool equalSecrets(std::string_view a, std::string_view b) {
    // The lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both. Its
    // time does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 16 bytes give 4 * (18 / 3) = 24.
    // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // EVP_DecodeBlock takes "=" anywhere, and blanks: only the alphabet is
    // read here, with at most two "=" at the end.
    std::size_t padded = 0;
    while (padded < 2 && padded < text.size() && text[text.size() - 1 - padded] == '=') ++padded;
    for (char character : text.substr(0, text.size() - padded)) {
        bool alphabet = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
                        (character >= '0' && character <= '9') || character == '+' || character == '/';
        if (!alphabet) return std::nullopt;
    }
    std::string out(3 * (text.size() / 4), '\0');
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off: "QQ==" reports 3
    // bytes written, has 2 of padding and leaves 1.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

StandInVerifiers::StandInVerifiers(int32_t iterations) : StandInVerifiers(randomBytes(32), iterations) {}

StandInVerifiers::StandInVerifiers(std::string secret, int32_t iterations)
    : secret_(std::move(secret)), iterations_(iterations) {}

StandInVerifiers::~StandInVerifiers() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

// Each part from its own label, so that none tells anything of another.
PasswordVerifier StandInVerifiers::forName(std::string_view name) const {
    // The NUL ends the label, so no label and name can run together into the message of another
    // pair. Salt, stored key and server key thus come from three different HMAC messages under one
    // secret.
    auto derived = [&](std::string_view label) {
        std::string message(label);
        message += '\0';
        message.append(name);
        return hmac(secret_, message);
    };
    // The keys are full 32-byte HMAC results, as long as real ones, so equalSecrets compares their
    // bytes and does not stop at the length.
    return PasswordVerifier{derived("salt").substr(0, saltBytes), iterations_, derived("stored key"),
                            derived("server key")};
}

PasswordVerifier makeVerifier(std::string_view password, std::string_view salt, int32_t iterations) {
    std::string salted = saltedPassword(password, salt, iterations);
    // The client key itself is not kept, only its hash: the hash can check a proof, but a proof
    // cannot be made from it alone.
    PasswordVerifier verifier{std::string(salt), iterations, sha256(hmac(salted, "Client Key")),
                              hmac(salted, "Server Key")};
    OPENSSL_cleanse(salted.data(), salted.size());
    return verifier;
}

PasswordVerifier makeVerifier(std::string_view password, int32_t iterations) {
    return makeVerifier(password, randomBytes(saltBytes), iterations);
}

bool checkPassword(const PasswordVerifier& verifier, std::string_view password) {
    // Checked before the derivation, whose cost grows with the count.
    if (verifier.iterations <= 0 || verifier.iterations > maximumIterations) return false;
    // Derives afresh with the verifier's own salt and count; with another salt even the right
    // password would give another stored key.
    PasswordVerifier candidate = makeVerifier(password, verifier.salt, verifier.iterations);
    return equalSecrets(candidate.storedKey, verifier.storedKey);
}

std::string formatVerifier(const PasswordVerifier& verifier) {
    return std::to_string(verifier.iterations) + ":" + base64Encode(verifier.salt) + ":" +
           base64Encode(verifier.storedKey) + ":" + base64Encode(verifier.serverKey);
}

std::optional<PasswordVerifier> parseVerifier(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(':', start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Eight digits at most keep the sum below within int32_t: the largest is 99999999. The range
    // check comes after the digits are read.
    if (parts.size() != 4 || parts[0].empty() || parts[0].size() > 8) return std::nullopt;
    int32_t iterations = 0;
    for (char digit : parts[0]) {
        if (digit < '0' || digit > '9') return std::nullopt;
        iterations = iterations * 10 + (digit - '0');
    }
    auto salt = base64Decode(parts[1]);
    auto storedKey = base64Decode(parts[2]);
    auto serverKey = base64Decode(parts[3]);
    // Both keys must be exactly one SHA-256 output long, since equalSecrets refuses any other
    // length.
    if (iterations <= 0 || iterations > maximumIterations || !salt || !storedKey || !serverKey ||
        storedKey->size() != SHA256_DIGEST_LENGTH || serverKey->size() != SHA256_DIGEST_LENGTH) {
        return std::nullopt;
    }
    return PasswordVerifier{*salt, iterations, *storedKey, *serverKey};
}

ScramClient::ScramClient(std::string user, std::string_view password)
    : user_(std::move(user)), password_(password) {}

ScramClient::~ScramClient() { OPENSSL_cleanse(password_.data(), password_.size()); }

std::string ScramClient::clientFirst() {
    // Each call starts a new exchange: the nonce and the bare message are replaced, and a
    // server-first that answers an earlier call no longer fits.
    clientNonce_ = nonce();
    clientFirstBare_ = "n=" + escapeUser(user_) + ",r=" + clientNonce_;
    return "n,," + clientFirstBare_;
}

std::optional<std::string> ScramClient::clientFinal(std::string_view serverFirst) {
    auto combinedNonce = attribute(serverFirst, 'r');
    auto salt = attribute(serverFirst, 's');
    auto iterationsText = attribute(serverFirst, 'i');
    // The server must return this client's nonce with something of its own added. The prefix ties
    // the answer to this exchange, and the extra part keeps a proof from being repeated to the
    // server later.
    if (!combinedNonce || !salt || !iterationsText || combinedNonce->substr(0, clientNonce_.size()) != clientNonce_ ||
        combinedNonce->size() <= clientNonce_.size()) {
        return std::nullopt;
    }
    auto saltBytesDecoded = base64Decode(*salt);
    int32_t iterations = 0;
    for (char digit : *iterationsText) {
        // The bound is tested before each multiplication, so the value never exceeds 1048576 * 10
        // + 9 and cannot overflow however many digits arrive.
        if (digit < '0' || digit > '9' || iterations > maximumIterations) return std::nullopt;
        iterations = iterations * 10 + (digit - '0');
    }
    if (!saltBytesDecoded || iterations <= 0 || iterations > maximumIterations) return std::nullopt;

    std::string finalWithoutProof = "c=biws,r=" + std::string(*combinedNonce);
    // Must match byte for byte what serverFinal joins: the client-first without its "n,,", the
    // server-first as received, and the client-final up to its proof.
    std::string authMessage = clientFirstBare_ + "," + std::string(serverFirst) + "," + finalWithoutProof;
    std::string salted = saltedPassword(password_, *saltBytesDecoded, iterations);
    std::string clientKey = hmac(salted, "Client Key");
    // Keyed with the hash of the client key, which is the stored key the server holds, so both
    // ends can compute it.
    std::string signature = hmac(sha256(clientKey), authMessage);
    // Worked out now, while the salted password is at hand, and kept for verifyServerFinal.
    expectedSignature_ = hmac(hmac(salted, "Server Key"), authMessage);
    std::string proof = exclusiveOr(clientKey, signature);
    OPENSSL_cleanse(salted.data(), salted.size());
    OPENSSL_cleanse(clientKey.data(), clientKey.size());
    return finalWithoutProof + ",p=" + base64Encode(proof);
}

bool ScramClient::verifyServerFinal(std::string_view serverFinal) const {
    auto value = attribute(serverFinal, 'v');
    // The expected signature is empty until clientFinal has succeeded; without this test an empty
    // "v=" would compare equal to it.
    if (!value || expectedSignature_.empty()) return false;
    auto signature = base64Decode(*value);
    return signature && equalSecrets(*signature, expectedSignature_);
}

std::optional<std::string> ScramServer::userOf(std::string_view clientFirst) {
    if (clientFirst.substr(0, 3) != "n,,") return std::nullopt;  // no channel binding, no authorization identity
    // Kept still escaped, as the client sent it, because authMessage needs those exact bytes.
    clientFirstBare_ = std::string(clientFirst.substr(3));
    auto user = attribute(clientFirstBare_, 'n');
    auto clientNonce = attribute(clientFirstBare_, 'r');
    if (!user || !clientNonce || clientNonce->empty()) return std::nullopt;
    auto name = unescapeUser(*user);
    if (!name) return std::nullopt;
    user_ = *name;
    // The server's random part goes after the client's, where clientFinal looks for it, and makes
    // each challenge new even if a client repeats its nonce.
    nonce_ = std::string(*clientNonce) + ::zxprotocol::base64Encode(randomBytes(nonceBytes));
    return user_;
}

std::string ScramServer::serverFirst(const PasswordVerifier& verifier, bool known) {
    // The verifier is kept so that serverFinal checks the proof against the one whose salt was
    // shown. userOf must have succeeded first, as it makes the nonce sent here.
    verifier_ = verifier;
    known_ = known;
    serverFirst_ = "r=" + nonce_ + ",s=" + base64Encode(verifier.salt) + ",i=" + std::to_string(verifier.iterations);
    return serverFirst_;
}

std::string ScramServer::serverFirst(const std::optional<PasswordVerifier>& verifier) {
    if (verifier) return serverFirst(*verifier, true);
    return serverFirst(processStandIns().forName(user_), false);
}

std::optional<std::string> ScramServer::serverFinal(std::string_view clientFinal) {
    auto channel = attribute(clientFinal, 'c');
    auto finalNonce = attribute(clientFinal, 'r');
    auto proofText = attribute(clientFinal, 'p');
    // The proof cannot cover itself, so the signed part ends before the last ",p=".
    std::size_t proofAt = clientFinal.rfind(",p=");
    // An unset verifier means serverFirst has not run. The nonce must be the whole one from this
    // challenge, which refuses a client-final recorded in another exchange.
    if (!verifier_ || !channel || *channel != "biws" || !finalNonce || *finalNonce != nonce_ || !proofText ||
        proofAt == std::string_view::npos) {
        return std::nullopt;
    }
    auto proof = base64Decode(*proofText);
    if (!proof) return std::nullopt;
    std::string authMessage = clientFirstBare_ + "," + serverFirst_ + "," + std::string(clientFinal.substr(0, proofAt));
    std::string signature = hmac(verifier_->storedKey, authMessage);
    // The proof is the client key XORed with this signature, so a second XOR yields the key, and
    // its SHA-256 must equal the stored key. A wrong password or an altered message gives other
    // bytes.
    std::string clientKey = exclusiveOr(*proof, signature);
    // A stranger's proof is checked in full against the stand-in, then refused.
    bool matches = equalSecrets(sha256(clientKey), verifier_->storedKey);
    OPENSSL_cleanse(clientKey.data(), clientKey.size());
    if (!matches || !known_) return std::nullopt;
    return "v=" + base64Encode(hmac(verifier_->serverKey, authMessage));
}

}  // namespace zxprotocol

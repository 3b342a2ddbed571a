/*
 * Feeds byte runs into one OpenSSL digest and gives the result as hex text. Numbers go in as eight
 * bytes and fields as a length and then the text, so the same calls in the same order give the
 * same digest on any machine. hex() finalizes the context, so it comes last.
 */
#include "tools/sha256_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zxrun {

struct Sha256Digest::Context {
    EVP_MD_CTX* digest = nullptr;
    // Runs even when the constructor throws, as context_ is complete by then; EVP_MD_CTX_free
    // accepts null.
    ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256Digest::Sha256Digest() : context_(std::make_unique<Context>()) {
    context_->digest = EVP_MD_CTX_new();
    if (context_->digest == nullptr || EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::add(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size());
}

void Sha256Digest::addNumber(int64_t number) {
    unsigned char bytes[8];
    auto value = static_cast<uint64_t>(number);
    // Lowest byte first, whatever the machine's own order: 258 goes in as 02 01 and six zero
    // bytes.
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    EVP_DigestUpdate(context_->digest, bytes, sizeof bytes);
}

void Sha256Digest::addField(std::string_view text) {
    addNumber(static_cast<int64_t>(text.size()));
    add(text);
}

std::string Sha256Digest::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->digest, digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        text += digits[digest[index] >> 4];
        text += digits[digest[index] & 0x0f];
    }
    return text;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256Digest digest;
    digest.add(bytes);
    return digest.hex();
}

}  // namespace zxrun

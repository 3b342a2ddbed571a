// SHA-256 through OpenSSL's EVP interface, fed piece by piece, for the
// fingerprints of a resumable run (tools/resume_record.h).
#ifndef ZXRUN_SHA256_DIGEST_H
#define ZXRUN_SHA256_DIGEST_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zxrun {

class Sha256Digest {
public:
    // std::runtime_error when OpenSSL cannot set up the digest.
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void add(std::string_view bytes);
    // A text preceded by its length, so that ("ab", "c") and ("a", "bc") differ.
    void addField(std::string_view text);
    void addNumber(int64_t number);
    // The digest of everything added, in lower-case hex; nothing may be added after.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The digest of one text, in lower-case hex.
std::string sha256Hex(std::string_view bytes);

}  // namespace zxrun

#endif

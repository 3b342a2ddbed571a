/*
 * Swaps in a newly read certificate and key and puts the outcome into one line of text. The new
 * context is loaded and summarised before it replaces the old, so a failed load changes nothing.
 * The summary comes from OpenSSL's own printers, which write into a memory BIO that is then copied
 * to a string.
 */
#include "server/tls_reload.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace zxserver {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&::BIO_free)>;

// The pointer received belongs to the BIO, so the bytes must be copied out before it is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string subjectOf(X509* certificate) {
    Bio bio(::BIO_new(::BIO_s_mem()), &::BIO_free);
    if (!bio) return "?";
    // RFC 2253: one line, control characters and non-ASCII bytes escaped,
    // so that a name in the file cannot forge log lines.
    ::X509_NAME_print_ex(bio.get(), ::X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
    std::string text = bioText(bio.get());
    // A certificate may carry an empty subject, with its names in an extension instead.
    return text.empty() ? "(empty)" : text;
}

std::string notAfterOf(X509* certificate) {
    Bio bio(::BIO_new(::BIO_s_mem()), &::BIO_free);
    if (!bio) return "?";
    ::ASN1_TIME_print(bio.get(), ::X509_get0_notAfter(certificate));
    return bioText(bio.get());
}

}  // namespace

std::string certificateSummary(const TlsContext& context) {
    X509* certificate = ::SSL_CTX_get0_certificate(context.native());
    if (certificate == nullptr) return "no certificate";
    return "subject " + subjectOf(certificate) + ", not after " + notAfterOf(certificate);
}

std::string reloadTlsContext(Reloadable<TlsContext>& context, const std::string& certificateFile,
                             const std::string& keyFile) {
    std::string reason;
    std::shared_ptr<const TlsContext> loaded = TlsContext::load(certificateFile, keyFile, reason);
    if (!loaded) {
        return "tls: the certificate " + certificateFile + " and key " + keyFile +
               " are refused, the old certificate is kept: " + reason;
    }
    // The move below gives loaded away, so the summary has to be taken first.
    std::string summary = certificateSummary(*loaded);
    context.replace(std::move(loaded));
    return "tls: certificate reloaded, " + summary;
}

}  // namespace zxserver

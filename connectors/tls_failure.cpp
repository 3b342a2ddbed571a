#include "connectors/tls_failure.h"

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zxconnectors {

namespace {

constexpr const char* caFileVariable = "ZXSRV_CA_FILE";

// Results of a chain that ends at no CA the connector trusts.
bool isUntrustedChain(long verifyResult) {
    switch (verifyResult) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
        case X509_V_ERR_INVALID_CA: return true;
        default: return false;
    }
}

// Why the file cannot be opened for reading, as the system says it.
std::string whyUnreadable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::strerror(errno);
    std::fclose(file);
    return "it holds no certificate libcurl can read";
}

Outcome failure(std::string what, std::string detail) {
    return Outcome::failure(connectorTlsFailed, "TLS failed: " + what, std::move(detail));
}

}  // namespace

bool isTlsFailure(CURLcode code) noexcept {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED: return true;
        default: return false;
    }
}

Outcome tlsFailure(CURLcode code, long verifyResult, const std::string& caFile, const std::string& curlDetail) {
    // The check's result stands for this transfer only when the peer's
    // certificate was refused; otherwise it may be a default or a leftover.
    if (code != CURLE_PEER_FAILED_VERIFICATION) verifyResult = X509_V_OK;
    if (code == CURLE_SSL_CACERT_BADFILE) {
        return failure("the CA file cannot be read",
                       std::string(caFileVariable) + " names " + caFile + ", which cannot be read: " +
                           whyUnreadable(caFile) + " (" + curlDetail + ")");
    }
    if (verifyResult == X509_V_ERR_CERT_HAS_EXPIRED) {
        return failure("the server's certificate has expired", curlDetail);
    }
    if (verifyResult == X509_V_ERR_CERT_NOT_YET_VALID) {
        return failure("the server's certificate is not valid yet", curlDetail);
    }
    if (isUntrustedChain(verifyResult)) {
        return failure("the server's certificate is not trusted",
                       std::string(X509_verify_cert_error_string(verifyResult)) +
                           "; to trust the CA that signed it, set " + caFileVariable +
                           " to a PEM file of the CA's certificate (" + curlDetail + ")");
    }
    // libcurl checks the host name itself once the chain has verified, and
    // keeps the result it starts from (X509_V_ERR_UNSPECIFIED, "not checked
    // yet") when the name does not match: a refusal of the peer without a
    // chain error is the name's.
    bool noChainError = verifyResult == X509_V_OK || verifyResult == X509_V_ERR_UNSPECIFIED;
    if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH || verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH ||
        (code == CURLE_PEER_FAILED_VERIFICATION && noChainError)) {
        return failure("the server's certificate does not match the host name", curlDetail);
    }
    if (verifyResult != X509_V_OK) {
        return failure("the server's certificate did not verify",
                       std::string(X509_verify_cert_error_string(verifyResult)) + " (" + curlDetail + ")");
    }
    return failure("the handshake failed", curlDetail);
}

}  // namespace zxconnectors

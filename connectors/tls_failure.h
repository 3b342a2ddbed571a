// What failed when a TLS connection could not be made, in words that say
// which check failed and what to do about it: the server's certificate is
// not trusted (naming ZXSRV_CA_FILE as the way to trust its CA), does not
// match the host name, has expired or is not valid yet; the CA file cannot
// be read; or the handshake itself failed. Read from libcurl's error code and
// the certificate check's result (CURLINFO_SSL_VERIFYRESULT, an X509_V_*
// code); libcurl's own words stay in the detail.
#ifndef ZXCONNECTORS_TLS_FAILURE_H
#define ZXCONNECTORS_TLS_FAILURE_H

#include <curl/curl.h>

#include <string>

#include "connectors/outcome.h"

namespace zxconnectors {

// Whether the code is one of a TLS failure.
bool isTlsFailure(CURLcode code) noexcept;

// Status 23 with the words for the failure. caFile is the extra CA file the
// connector was given ("" for none); curlDetail is libcurl's description.
Outcome tlsFailure(CURLcode code, long verifyResult, const std::string& caFile, const std::string& curlDetail);

}  // namespace zxconnectors

#endif

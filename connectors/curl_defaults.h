// What every libcurl client of the project sets alike: the system's
// certificate directory, kept beside an extra CA file (which would otherwise
// replace libcurl's default trust), and loopback kept off any proxy.
#ifndef ZXCONNECTORS_CURL_DEFAULTS_H
#define ZXCONNECTORS_CURL_DEFAULTS_H

#include <string>

namespace zxconnectors {

// libcurl's own CA directory when it has one, else /etc/ssl/certs when it
// exists, else "".
std::string systemCertificateDirectory();

// Loopback is never reached through a proxy; otherwise the environment's
// proxy settings stand: "localhost,127.0.0.1,::1" and NO_PROXY's list.
std::string noProxyList();

}  // namespace zxconnectors

#endif

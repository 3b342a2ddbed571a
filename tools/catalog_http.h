// The catalog client itself: GET /v1/services (docs/protocol.md) with
// libcurl, as the connectors reach the server: Basic credentials when a user
// is given (the Authorization header wiped once sent), TLS for https:// URLs
// with the server's certificate and host name verified, the CA file's
// certificates trusted beside the system's, loopback kept off any proxy
// (connectors/curl_defaults.h). Built into the catalog library
// (tools/catalog_library.h), so that zxrun itself does not link libcurl.
#ifndef ZXRUN_CATALOG_HTTP_H
#define ZXRUN_CATALOG_HTTP_H

#include <string>
#include <vector>

#include "tools/catalog_client.h"

namespace zxrun {

// The names of the server's services, in its order; CatalogFailure when they
// cannot be had.
std::vector<std::string> fetchServiceNamesOverHttp(const CatalogServer& server);

// The names in a GET /v1/services reply body; CatalogFailure when it is not one.
std::vector<std::string> serviceNamesOf(const std::string& body);

}  // namespace zxrun

#endif

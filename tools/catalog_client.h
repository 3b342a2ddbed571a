// The server's catalog through its HTTP front: GET /v1/services
// (docs/protocol.md) with libcurl, as the connectors reach the server:
// Basic credentials when a user is given, TLS for https:// URLs with the
// server's certificate and host name verified, ZXSRV_CA_FILE's
// certificates trusted beside the system's. The client is in the catalog
// library (tools/catalog_library.h), opened at the first listing.
#ifndef ZXRUN_CATALOG_CLIENT_H
#define ZXRUN_CATALOG_CLIENT_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/secret_text.h"

namespace zxrun {

struct CatalogServer {
    std::string url;                         // http://HOST or https://HOST, optionally with a port and a path
    int32_t port = 0;                        // above 0: replaces the URL's own port
    int32_t timeoutSeconds = 10;             // for the whole exchange; 0: none
    std::string user;                        // empty: no credentials are sent
    const SecretText* password = nullptr;    // with a user; null: empty
    std::string extraCaFile;                 // trusted beside the system's certificates; empty: none
};

// Why the listing could not be had, in words for the user (the server's
// own texts escaped).
class CatalogFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The names of the server's services, in its order. std::runtime_error when
// the catalog library cannot be opened.
std::vector<std::string> fetchServiceNames(const CatalogServer& server);

}  // namespace zxrun

#endif

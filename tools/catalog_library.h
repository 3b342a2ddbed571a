// The catalog library, libzxcatalog.so: the catalog client
// (tools/catalog_http.h) with libcurl, which zxrun opens with dlopen only for
// `zxrun services`. zxrun itself does not link libcurl: libcurl and the
// libraries it pulls in (some thirty: TLS, Kerberos, LDAP, SSH, HTTP/2...)
// would otherwise be loaded at the start of every command, before its first
// connection. The connectors link libcurl themselves.
//
// The library is built with zxrun, by the same compiler against the same
// standard library, so its one entry point takes and fills zxrun's own types;
// no exception crosses it.
#ifndef ZXRUN_CATALOG_LIBRARY_H
#define ZXRUN_CATALOG_LIBRARY_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/catalog_client.h"

namespace zxrun {

// What the entry point gives back.
enum class CatalogOutcome : int32_t {
    listed = 0,          // names holds the names
    catalogFailure = 1,  // failure holds a CatalogFailure's text
    otherFailure = 2,    // failure holds another exception's text
};

}  // namespace zxrun

extern "C" {
// Fills names with the server's services, or failure with why not.
using CatalogFetchFunction = int32_t (*)(const zxrun::CatalogServer* server, std::vector<std::string>* names,
                                         std::string* failure);
}

#define ZXRUN_CATALOG_FETCH_NAME "zxrunCatalogFetch"

#endif

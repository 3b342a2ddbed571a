// The server URL as the module hands it over, taken apart. A URL without a
// scheme is read as http://; a port above 0 replaces the URL's own port.
// Queries and fragments are dropped; a path is kept as the base of every
// request path, without its trailing slash.
#ifndef ZXCONNECTORS_SERVER_ADDRESS_H
#define ZXCONNECTORS_SERVER_ADDRESS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zxconnectors {

struct ServerAddress {
    std::string scheme;  // lower case, as given or "http"
    std::string host;    // an IPv6 address without its brackets
    int port = 0;        // 0: neither the URL nor the caller gave one
    std::string path;    // "" or "/base"

    // scheme://host[:port]path, with an IPv6 host in brackets.
    std::string url() const;
};

// False with a reason for a URL that names no host, or a port outside 1 to 65535.
bool parseServerAddress(std::string_view url, int64_t port, ServerAddress& address, std::string& reason);

}  // namespace zxconnectors

#endif

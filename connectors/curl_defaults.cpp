/*
 * Works out two libcurl settings afresh at each call, from the library's build information, the
 * file system and the environment.
 */
#include "connectors/curl_defaults.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdlib>

namespace zxconnectors {

namespace {

bool isDirectory(const char* path) {
    struct stat status {};
    return path != nullptr && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string systemCertificateDirectory() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // capath is part of the struct only from this age on; an older library's struct ends before
    // it.
    if (info != nullptr && info->age >= CURLVERSION_SEVENTH && isDirectory(info->capath)) return info->capath;
    return isDirectory("/etc/ssl/certs") ? "/etc/ssl/certs" : "";
}

std::string noProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    // The first variable with a text wins; the two lists are not merged.
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return list + "," + value;
    }
    return list;
}

}  // namespace zxconnectors

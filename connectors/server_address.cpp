/*
 * Turns the server URL a user gives, with an optional separate port, into scheme, host, port and
 * path, and builds the URL back from them. parseServerAddress trims the text, supplies a scheme if
 * there is none, lets libcurl split it and then normalizes the pieces. User information and a
 * query are not carried over into the address. On failure it returns false with a reason and
 * leaves address unchanged.
 */
#include "connectors/server_address.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/url_user_info.h"

namespace zxconnectors {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A part of the URL, or "" when it has none.
std::string part(CURLU* url, CURLUPart which) {
    // libcurl allocates this text, so it is copied and then released with curl_free.
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

// Whether the URL starts with "scheme://".
bool hasScheme(std::string_view url) {
    // "localhost:8080" has no "://" and so counts as having no scheme.
    std::size_t end = url.find("://");
    if (end == std::string_view::npos || end == 0) return false;
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    });
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The URL as a reason shows it: a password in its user information masked.
std::string shown(std::string_view url) {
    zxsrv::UserInfoSpan userInfo = zxsrv::findUserInfo(url);
    if (!userInfo.present) return std::string(url);
    return std::string(url.substr(0, userInfo.secretStart)) + std::string(zxsrv::maskedSecret) +
           std::string(url.substr(userInfo.end));
}

}  // namespace

std::string ServerAddress::url() const {
    // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
    // port: host "::1", port 8080 and path "/a" give "[::1]:8080/a" after the scheme.
    bool ipv6 = host.find(':') != std::string::npos;
    std::string text = scheme + "://" + (ipv6 ? "[" + host + "]" : host);
    if (port > 0) text += ":" + std::to_string(port);
    return text + path;
}

bool parseServerAddress(std::string_view url, int64_t port, ServerAddress& address, std::string& reason) {
    std::size_t first = url.find_first_not_of(" \t");
    std::size_t last = url.find_last_not_of(" \t");
    std::string text = first == std::string_view::npos ? std::string() : std::string(url.substr(first, last - first + 1));
    if (text.empty()) {
        reason = "no server URL is given";
        return false;
    }
    if (!hasScheme(text)) text = "http://" + text;
    UrlHandle handle(curl_url());
    if (!handle) {
        reason = "the URL cannot be read (out of memory)";
        return false;
    }
    // The flag lets libcurl parse schemes it does not support itself, so success here says nothing
    // about whether the scheme can be used.
    CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (parsed != CURLUE_OK) {
        reason = "the server URL \"" + shown(url) + "\" is malformed: " + curl_url_strerror(parsed);
        return false;
    }
    ServerAddress result;
    result.scheme = lowerCase(part(handle.get(), CURLUPART_SCHEME));
    result.host = part(handle.get(), CURLUPART_HOST);
    // Brackets are stored off because url() adds them back.
    if (result.host.size() >= 2 && result.host.front() == '[' && result.host.back() == ']') {
        result.host = result.host.substr(1, result.host.size() - 2);
    }
    if (result.host.empty()) {
        reason = "the server URL \"" + shown(url) + "\" names no host";
        return false;
    }
    std::string urlPort = part(handle.get(), CURLUPART_PORT);
    int64_t chosen = port > 0 ? port : (urlPort.empty() ? 0 : std::stoll(urlPort));
    if (chosen > 65535) {
        reason = "port " + std::to_string(chosen) + " is out of range";
        return false;
    }
    result.port = static_cast<int>(chosen);
    // Trailing slashes go, so "/" becomes empty and "/a/" becomes "/a".
    result.path = part(handle.get(), CURLUPART_PATH);
    while (!result.path.empty() && result.path.back() == '/') result.path.pop_back();
    address = std::move(result);
    return true;
}

}  // namespace zxconnectors

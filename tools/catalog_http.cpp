#include "tools/catalog_http.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <memory>

#include "connectors/curl_defaults.h"
#include "protocol/escaped_text.h"

namespace zxrun {

namespace {

constexpr std::size_t replyLimit = 16u << 20;  // a catalog is a few kilobytes; this bounds a hostile reply
constexpr const char* listingPath = "/v1/services";

struct CurlHandleDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// A header list whose texts are wiped before they are freed: the
// Authorization header carries the password.
class WipedHeaders {
public:
    WipedHeaders() = default;
    ~WipedHeaders() {
        for (curl_slist* item = list_; item != nullptr; item = item->next) {
            wipeBytes(item->data, std::char_traits<char>::length(item->data));
        }
        curl_slist_free_all(list_);
    }
    WipedHeaders(const WipedHeaders&) = delete;
    WipedHeaders& operator=(const WipedHeaders&) = delete;

    bool add(const char* header) {
        curl_slist* longer = curl_slist_append(list_, header);
        if (longer == nullptr) return false;
        list_ = longer;
        return true;
    }
    curl_slist* list() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// "Authorization: Basic base64(user:password)", built in wiped buffers.
SecretText basicAuthorization(const std::string& user, const SecretText* password) {
    SecretText pair(user);
    pair.append(":");
    if (password != nullptr) pair.append(password->view());
    std::size_t encodedSize = 4 * ((pair.size() + 2) / 3) + 1;
    auto encoded = std::make_unique<unsigned char[]>(encodedSize);
    int written = EVP_EncodeBlock(encoded.get(), reinterpret_cast<const unsigned char*>(pair.c_str()),
                                  static_cast<int>(pair.size()));
    SecretText header("Authorization: Basic ");
    header.append(std::string_view(reinterpret_cast<const char*>(encoded.get()), static_cast<std::size_t>(written)));
    wipeBytes(encoded.get(), encodedSize);
    return header;
}

struct ReplyBody {
    std::string text;
    bool beyondLimit = false;
};

size_t collectBody(char* data, size_t size, size_t count, void* target) {
    ReplyBody& body = *static_cast<ReplyBody*>(target);
    std::size_t bytes = size * count;
    if (body.text.size() + bytes > replyLimit) {
        body.beyondLimit = true;
        return 0;  // libcurl ends the transfer
    }
    body.text.append(data, bytes);
    return bytes;
}

// The URL as it may be shown: a password in its user information is
// replaced with *** ("http://ann:***@host").
std::string shownUrl(const std::string& url) {
    std::size_t authority = url.find("://");
    if (authority == std::string::npos) return url;
    authority += 3;
    std::size_t at = url.find('@', authority);
    std::size_t pathStart = url.find('/', authority);
    if (at == std::string::npos || (pathStart != std::string::npos && pathStart < at)) return url;
    std::size_t colon = url.find(':', authority);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string listingUrl(std::string url) {
    if (url.find("://") == std::string::npos) url = "http://" + url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + listingPath;
}

// "401 Unauthorized: the credentials were refused", from the error body
// when it is one, else the status alone.
std::string refusalText(long status, const std::string& body) {
    std::string text = std::to_string(status);
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    if (document.HasParseError() || !document.IsObject()) return text;
    const rapidjson::Value& root = document;  // const iterators compare plainly in C++20
    auto error = root.FindMember("error");
    if (error == root.MemberEnd() || !error->value.IsObject()) return text;
    for (const char* part : {"message", "detail"}) {
        auto member = error->value.FindMember(part);
        if (member != error->value.MemberEnd() && member->value.IsString()) {
            text += std::string(": ") + zxprotocol::escapedText(member->value.GetString());
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> serviceNamesOf(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    if (document.HasParseError()) throw CatalogFailure("the server's reply is not JSON");
    if (!document.IsObject()) throw CatalogFailure("the server's reply is not a service listing");
    const rapidjson::Value& root = document;  // const iterators compare plainly in C++20
    auto services = root.FindMember("services");
    if (services == root.MemberEnd() || !services->value.IsArray()) {
        throw CatalogFailure("the server's reply holds no \"services\" array");
    }
    std::vector<std::string> names;
    for (const rapidjson::Value& service : services->value.GetArray()) {
        if (!service.IsObject()) throw CatalogFailure("a service in the server's listing is not an object");
        auto name = service.FindMember("name");
        if (name == service.MemberEnd() || !name->value.IsString()) {
            throw CatalogFailure("a service in the server's listing has no name");
        }
        names.emplace_back(name->value.GetString(), name->value.GetStringLength());
    }
    return names;
}

std::vector<std::string> fetchServiceNamesOverHttp(const CatalogServer& server) {
    CurlHandle handle(curl_easy_init());
    if (!handle) throw std::runtime_error("libcurl cannot make a handle");
    CURL* curl = handle.get();
    const std::string url = listingUrl(server.url);
    const std::string where = zxprotocol::escapedText(shownUrl(url)) +
                              (server.port > 0 ? " (port " + std::to_string(server.port) + ")" : std::string());
    char errorBuffer[CURL_ERROR_SIZE] = {};
    ReplyBody body;
    const std::string noProxy = zxconnectors::noProxyList();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (server.port > 0) curl_easy_setopt(curl, CURLOPT_PORT, static_cast<long>(server.port));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(server.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "zxrun/" ZXSRV_VERSION);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string systemCaPath = zxconnectors::systemCertificateDirectory();
    if (!server.extraCaFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, server.extraCaFile.c_str());
        if (!systemCaPath.empty()) curl_easy_setopt(curl, CURLOPT_CAPATH, systemCaPath.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    WipedHeaders headers;
    if (!server.user.empty()) {
        SecretText authorization = basicAuthorization(server.user, server.password);
        if (!headers.add(authorization.c_str())) throw std::runtime_error("libcurl cannot make a header list");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list());

    CURLcode result = curl_easy_perform(curl);
    if (body.beyondLimit) {
        throw CatalogFailure("the reply of " + where + " is beyond " + std::to_string(replyLimit) + " bytes");
    }
    if (result != CURLE_OK) {
        std::string reason = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
        throw CatalogFailure("cannot reach the server at " + where + ": " + zxprotocol::escapedText(reason));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        throw CatalogFailure("the server at " + where + " refused the listing: " + refusalText(status, body.text));
    }
    try {
        return serviceNamesOf(body.text);
    } catch (const CatalogFailure& failure) {
        throw CatalogFailure(std::string(failure.what()) + " (from " + where + ")");
    }
}

}  // namespace zxrun

#include "connectors/http_transport.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "connectors/curl_defaults.h"
#include "connectors/reply_headers.h"
#include "connectors/server_address.h"
#include "connectors/stop_signal.h"
#include "connectors/tls_failure.h"
#include "protocol/compression.h"
#include "protocol/json_codec.h"
#include "protocol/scram.h"

namespace zxconnectors {

// The request's headers for libcurl, which reads them in place. Each line is
// wiped when the list goes, as one of them may carry the credentials.
class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        for (curl_slist* item = list_; item != nullptr; item = item->next) {
            OPENSSL_cleanse(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(list_);
    }
    void add(const std::string& header) {
        curl_slist* longer = curl_slist_append(list_, header.c_str());
        if (longer == nullptr) throw std::bad_alloc();
        list_ = longer;
    }
    curl_slist* list() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// One request on the easy handle: what libcurl reads and writes while it is
// under way (the header list, the reply and its headers), in one place, so
// that a request may outlive the call that started it (the open's check).
struct HttpTransport::Exchange {
    Exchange(const ClientLimits& limits, bool gzipAccepted)
        : headers(limits.headerBytes, limits.replyBytes, gzipAccepted) {}

    HeaderList list;
    Reply reply;
    ReplyHeaders headers;
};

namespace {

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}


constexpr const char* unreachableMessage = "The server cannot be reached";
constexpr const char* timedOutMessage = "The server did not answer within the time-out";
constexpr const char* badReplyMessage = "The server's reply cannot be understood";
constexpr const char* beyondLimitMessage = "The server's reply is beyond the connector's limits";

// A body that is not the protocol's error object, shown briefly and printably.
std::string excerpt(const std::string& body) {
    std::string shown;
    for (char c : body.substr(0, 200)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    return shown;
}

bool isSuccess(long status) { return status >= 200 && status < 300; }

// The request with only the rows given: the JSON encoder takes a whole request.
zxprotocol::RunRequest rowsOf(const zxprotocol::RunRequest& request, RowRange rows) {
    zxprotocol::RunRequest part;
    part.inputs = request.inputs;
    part.macros = request.macros;
    part.rows = request.rows.slice(rows.first, rows.count);
    return part;
}

// The longest single wait in libcurl's poll: its own timers (the time-out
// among them) and the transfer's deadline end a wait sooner.
constexpr Milliseconds longestPoll{1000};

// How long an open made before the time-out is set waits for the answer to
// its check before it leaves the rest to the next request. A server that
// answers at once (the usual case, and every refusal of a certificate or a
// reply that is not HTTP) is judged by the open as ever; only one that takes
// the connection and then keeps silent waits under the time-out set.
constexpr Milliseconds answerWaitOfAnEarlyOpen{1000};

// The check of an open: the version, without credentials.
constexpr const char* checkPath = "/v1/version";

}  // namespace

Compression compressionFromEnvironment() {
    const char* value = std::getenv("ZXSRV_COMPRESSION");
    std::string_view policy = value != nullptr ? value : "";
    if (policy == "always") return Compression::always;
    if (policy == "never") return Compression::never;
    return Compression::automatic;
}

HttpTransport::HttpTransport(const Credentials& credentials, HttpSettings settings)
    : credentials_(credentials),
      settings_(std::move(settings)),
      decodeLimits_(settings_.limits.decode),
      handle_(curl_easy_init()),
      multi_(curl_multi_init()),
      noProxy_(noProxyList()),
      systemCaPath_(systemCertificateDirectory()) {
    if (handle_ == nullptr || multi_ == nullptr) {
        curl_multi_cleanup(multi_);
        curl_easy_cleanup(handle_);
        throw std::runtime_error("libcurl cannot make a handle");
    }
}

HttpTransport::~HttpTransport() {
    dropPendingCheck();
    curl_multi_cleanup(multi_);  // the kept connections go with it
    curl_easy_cleanup(handle_);
}

Outcome HttpTransport::settleAddress(std::string_view url, int64_t port) {
    ServerAddress address;
    std::string reason;
    if (!parseServerAddress(url, port, address, reason)) {
        return Outcome::failure(connectorUnreachable, unreachableMessage, reason);
    }
    if (address.scheme != "http" && address.scheme != "https") {
        return Outcome::failure(connectorUnreachable, unreachableMessage,
                                "the URL's scheme \"" + address.scheme + "\" is neither http nor https");
    }
    if (settings_.tls == TlsUse::always) address.scheme = "https";
    baseUrl_ = address.url();
    compress_ = settings_.compression == Compression::always ||
                (settings_.compression == Compression::automatic && !isLoopbackHost(address.host));
    return Outcome::success();
}

// Every request connects when it finds no kept connection: the address is
// all a further connection to a server just reached needs.
Outcome HttpTransport::openBeside(std::string_view url, int64_t port, Deadline) {
    dropPendingCheck();
    return settleAddress(url, port);
}

Outcome HttpTransport::beginCheck(std::string_view url, int64_t port, Request& check) {
    dropPendingCheck();
    Outcome settled = settleAddress(url, port);
    if (!settled.ok()) return settled;
    openedVersion_.reset();
    check.path = checkPath;
    check.authenticate = false;
    return Outcome::success();
}

Outcome HttpTransport::open(std::string_view url, int64_t port, Deadline deadline) {
    Request request;
    if (Outcome settled = beginCheck(url, port, request); !settled.ok()) return settled;
    Reply reply;
    Outcome outcome = perform(request, deadline, reply);  // any HTTP reply will do
    keepCheckedVersion(outcome, reply);
    return outcome;
}

// The check is started as open() starts it, with no timers of libcurl's
// own: the deadline of each wait bounds it. The open waits until the
// connection is made, and for the answer a second more; a check then still
// waiting for its answer stays under way, and the next request (the
// version, as the module asks next) waits for it under its own deadline.
Outcome HttpTransport::openBeforeTimeOut(std::string_view url, int64_t port, Deadline deadline) {
    const Deadline answerWait = Clock::now() + answerWaitOfAnEarlyOpen;
    if (deadline <= answerWait) return open(url, port, deadline);
    Request request;
    if (Outcome settled = beginCheck(url, port, request); !settled.ok()) return settled;
    auto check = std::make_unique<Exchange>(settings_.limits, compress_);
    if (CURLcode started = begin(request, deadline, *check, false); started != CURLE_OK) {
        Reply reply;
        return end(started, *check, deadline, reply);
    }
    std::optional<CURLcode> code = drive(deadline, answerWait);
    if (!code) {
        pendingCheck_ = std::move(check);
        return Outcome::success();
    }
    Reply reply;
    Outcome outcome = end(*code, *check, deadline, reply);
    keepCheckedVersion(outcome, reply);
    return outcome;
}

Outcome HttpTransport::finishPendingCheck(Deadline deadline) {
    if (!pendingCheck_) return Outcome::success();
    std::unique_ptr<Exchange> check = std::move(pendingCheck_);
    std::optional<CURLcode> code = drive(deadline, std::nullopt);
    Reply reply;
    Outcome outcome = end(code.value_or(CURLE_OPERATION_TIMEDOUT), *check, deadline, reply);
    keepCheckedVersion(outcome, reply);
    return outcome;
}

void HttpTransport::dropPendingCheck() noexcept {
    if (!pendingCheck_) return;
    curl_multi_remove_handle(multi_, handle_);  // closes its connection, out of step now
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    pendingCheck_.reset();
}

void HttpTransport::keepCheckedVersion(const Outcome& outcome, const Reply& reply) {
    zxprotocol::ServerVersion version;
    if (outcome.ok() && decoded(reply, version, "the version").ok()) openedVersion_ = version;
}

template <class Message>
Outcome HttpTransport::decoded(const Reply& reply, Message& message, const std::string& what) const {
    if (!isSuccess(reply.status)) return refusal(reply);
    zxprotocol::DecodeResult decodedReply = zxprotocol::decodeJson(reply.body, message, decodeLimits_);
    if (!decodedReply) {
        bool beyond = decodedReply.outcome == zxprotocol::DecodeOutcome::beyondLimit;
        return Outcome::failure(connectorBadReply, beyond ? beyondLimitMessage : badReplyMessage,
                                what + ": " + decodedReply.reason);
    }
    return Outcome::success();
}

// Without credentials the version request is the open's own check: its
// answer, read a moment ago, is taken once rather than asked for again.
// With credentials the request is made, so that it proves them.
Outcome HttpTransport::readVersion(zxprotocol::ServerVersion& version, Deadline deadline) {
    Outcome checked = finishPendingCheck(deadline);
    if (!checked.ok()) return checked;
    std::optional<zxprotocol::ServerVersion> opened = std::exchange(openedVersion_, std::nullopt);
    if (opened && !integratedAuth_ && !credentials_.present()) {
        version = *opened;
        return Outcome::success();
    }
    Request request;
    request.path = "/v1/version";
    Reply reply;
    Outcome outcome = perform(request, deadline, reply);
    if (!outcome.ok()) return outcome;
    return decoded(reply, version, "the version");
}

Outcome HttpTransport::describe(const std::string& service, zxprotocol::ServiceDescription& description,
                                Deadline deadline) {
    Request request;
    request.path = servicePath(service);
    Reply reply;
    Outcome outcome = perform(request, deadline, reply);
    if (!outcome.ok()) return outcome;
    return decoded(reply, description, "the description of " + service);
}

Outcome HttpTransport::run(const std::string& service, const std::string& blockId,
                           const zxprotocol::RunRequest& runRequest, RowRange rows, zxprotocol::RunReply& runReply,
                           Deadline deadline) {
    std::string json = rows == allRows(runRequest) ? zxprotocol::encodeJson(runRequest)
                                                   : zxprotocol::encodeJson(rowsOf(runRequest, rows));
    std::string compressed;
    Request request;
    request.path = servicePath(service) + "/run";
    request.blockId = &blockId;
    request.body = &json;
    if (compress_ && !gzipRefused_ && json.size() > settings_.compressThreshold) {
        compressed = zxprotocol::gzipCompress(json);
        request.body = &compressed;
        request.compressed = true;
    }
    Reply reply;
    Outcome outcome = perform(request, deadline, reply);
    if (outcome.ok() && reply.status == 415 && request.compressed) {
        // The server cannot read gzip: this body and every later one go as they are.
        gzipRefused_ = true;
        request.body = &json;
        request.compressed = false;
        reply = Reply{};
        outcome = perform(request, deadline, reply);
    }
    if (!outcome.ok()) return outcome;
    return decoded(reply, runReply, "the results of " + service);
}

Outcome HttpTransport::useIntegratedAuth() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SPNEGO) == 0) {
        return Outcome::failure(connectorNoIntegratedAuth, "Integrated authentication is not available",
                                "libcurl was built without SPNEGO (Negotiate)");
    }
    integratedAuth_ = true;
    return Outcome::success();
}

std::string HttpTransport::servicePath(const std::string& service) const {
    char* escaped = curl_easy_escape(handle_, service.c_str(), static_cast<int>(service.size()));
    if (escaped == nullptr) throw std::bad_alloc();
    std::string path = "/v1/services/" + std::string(escaped);
    curl_free(escaped);
    return path;
}

// libcurl hands the body over decompressed: the limit holds for what the
// connector keeps, whatever the server sent.
size_t HttpTransport::collect(char* data, size_t size, size_t count, void* target) {
    auto* reply = static_cast<Reply*>(target);
    std::size_t bytes = size * count;
    if (bytes > reply->bodyLimit - reply->body.size()) {
        reply->tooLarge = true;
        return 0;  // ends the transfer
    }
    // An exception must not cross libcurl: a reply that cannot be held ends the transfer.
    try {
        reply->body.append(data, bytes);
    } catch (const std::exception&) {
        reply->notHeld = true;
        return 0;
    }
    return bytes;
}

size_t HttpTransport::takeHeader(char* data, size_t size, size_t count, void* target) {
    auto* headers = static_cast<ReplyHeaders*>(target);
    std::size_t bytes = size * count;
    try {
        return headers->take(std::string_view(data, bytes)) ? bytes : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void HttpTransport::setAuthentication(const Request& request, HeaderList& headers) {
    if (!request.authenticate) return;
    if (integratedAuth_) {
        curl_easy_setopt(handle_, CURLOPT_HTTPAUTH, CURLAUTH_NEGOTIATE);
        curl_easy_setopt(handle_, CURLOPT_USERPWD, ":");
        return;
    }
    if (!credentials_.present()) return;
    // Basic, made here so that the password is in no buffer of libcurl's
    // beyond the request it goes with. Every buffer is sized first, so that
    // no growth leaves a copy behind, and wiped once the header list has it.
    const std::string& user = credentials_.user();
    const std::string& password = credentials_.password();
    std::string pair;
    pair.reserve(user.size() + 1 + password.size());
    pair.append(user).append(1, ':').append(password);
    std::string encoded = zxprotocol::base64Encode(pair);
    wipeText(pair);
    static constexpr std::string_view prefix = "Authorization: Basic ";
    std::string header;
    header.reserve(prefix.size() + encoded.size());
    header.append(prefix).append(encoded);
    wipeText(encoded);
    try {
        headers.add(header);
    } catch (...) {
        wipeText(header);
        throw;
    }
    wipeText(header);
}

void HttpTransport::setCommonOptions(const Request& request, Deadline deadline) {
    long left = static_cast<long>(std::max<int64_t>(remaining(deadline).count(), 1));
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, left);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, left);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(handle_, CURLOPT_NOPROXY, noProxy_.c_str());
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, compress_ ? "gzip" : nullptr);
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, "zxsrv-connector/1");
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.extraCaFile.empty()) {
        curl_easy_setopt(handle_, CURLOPT_CAINFO, settings_.extraCaFile.c_str());
        if (!systemCaPath_.empty()) curl_easy_setopt(handle_, CURLOPT_CAPATH, systemCaPath_.c_str());
    }
    std::string url = baseUrl_ + request.path;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());  // libcurl copies it
}

Outcome HttpTransport::perform(const Request& request, Deadline deadline, Reply& reply) {
    if (baseUrl_.empty()) return Outcome::failure(connectorOutOfOrder, "No connection is open");
    Outcome checked = finishPendingCheck(deadline);  // the handle is the check's until it ends
    if (!checked.ok()) return checked;
    Exchange exchange(settings_.limits, compress_);
    CURLcode code = begin(request, deadline, exchange, true);
    if (code == CURLE_OK) code = drive(deadline, std::nullopt).value_or(CURLE_OPERATION_TIMEDOUT);
    return end(code, exchange, deadline, reply);
}

CURLcode HttpTransport::begin(const Request& request, Deadline deadline, Exchange& exchange, bool libcurlTimers) {
    curl_easy_reset(handle_);  // keeps the connection
    errorBuffer_[0] = '\0';
    setCommonOptions(request, deadline);
    if (!libcurlTimers) {
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, 0L);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, 0L);
    }

    exchange.reply.bodyLimit = settings_.limits.replyBytes;
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &HttpTransport::collect);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &exchange.reply);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &HttpTransport::takeHeader);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &exchange.headers);

    HeaderList& headers = exchange.list;
    setAuthentication(request, headers);
    headers.add("Accept: application/json");
    headers.add("Expect:");
    if (request.blockId != nullptr) headers.add("Block-Id: " + *request.blockId);
    if (request.body != nullptr) {
        headers.add("Content-Type: application/json");
        if (request.compressed) headers.add("Content-Encoding: gzip");
        curl_easy_setopt(handle_, CURLOPT_POST, 1L);
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else {
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.list());
    return curl_multi_add_handle(multi_, handle_) == CURLM_OK ? CURLE_OK : CURLE_FAILED_INIT;
}

Outcome HttpTransport::end(CURLcode code, Exchange& exchange, Deadline deadline, Reply& reply) {
    // Removed mid-transfer, the connection is closed: it is out of step.
    curl_multi_remove_handle(multi_, handle_);
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    reply = std::move(exchange.reply);
    reply.headerRefusal = exchange.headers.refusal();
    reply.headersEnded = exchange.headers.ended();
    reply.headerBeyondLimit = exchange.headers.beyondLimit();
    if (code != CURLE_OK) return transportFailure(code, reply, deadline);
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.retryAfter = exchange.headers.retryAfter();
    if (reply.status < 200 || (reply.status >= 300 && reply.status < 400) || reply.status > 599) {
        return Outcome::failure(connectorBadReply, badReplyMessage,
                                "the server answered HTTP " + std::to_string(reply.status));
    }
    return Outcome::success();
}

// libcurl gives the local port once the TCP connection is made (or a kept
// one is taken), before a TLS handshake on it; 0 while it is being made.
bool HttpTransport::connectionMade() const {
    long localPort = 0;
    return curl_easy_getinfo(handle_, CURLINFO_LOCAL_PORT, &localPort) == CURLE_OK && localPort > 0;
}

std::optional<CURLcode> HttpTransport::drive(Deadline deadline, std::optional<Deadline> answerWait) {
    const StopSignal* stop = stopSignal();
    curl_waitfd stopWait{stop != nullptr ? stop->descriptor() : -1, CURL_WAIT_POLLIN, 0};
    while (true) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        int queued = 0;
        std::optional<CURLcode> result;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) result = message->data.result;
        }
        if (result) return result;
        if (stopRaised(stop)) return CURLE_ABORTED_BY_CALLBACK;
        const Deadline now = Clock::now();
        if (now >= deadline) return CURLE_OPERATION_TIMEDOUT;
        Deadline wakeUp = std::min(deadline, now + longestPoll);
        if (answerWait && now >= *answerWait && connectionMade()) return std::nullopt;  // under way still
        if (answerWait && now < *answerWait) wakeUp = std::min(wakeUp, *answerWait);
        auto wait = std::chrono::ceil<Milliseconds>(wakeUp - now);
        if (curl_multi_poll(multi_, stop != nullptr ? &stopWait : nullptr, stop != nullptr ? 1 : 0,
                            static_cast<int>(std::max<int64_t>(wait.count(), 1)), nullptr) != CURLM_OK) {
            return CURLE_RECV_ERROR;
        }
    }
}

Outcome HttpTransport::transportFailure(CURLcode code, const Reply& reply, Deadline deadline) const {
    if (code == CURLE_ABORTED_BY_CALLBACK && stopRaised(stopSignal())) return stoppedOutcome();
    std::string detail = errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : curl_easy_strerror(code);
    if (!reply.headerRefusal.empty()) {
        return Outcome::failure(connectorBadReply, reply.headerBeyondLimit ? beyondLimitMessage : badReplyMessage,
                                reply.headerRefusal);
    }
    if (isTlsFailure(code)) {
        long verifyResult = 0;
        curl_easy_getinfo(handle_, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        return tlsFailure(code, verifyResult, settings_.extraCaFile, detail);
    }
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return Outcome::failure(connectorTimedOut, timedOutMessage, detail);
        case CURLE_OUT_OF_MEMORY:
            if (reply.headersEnded) return Outcome::failure(connectorBadReply, badReplyMessage, "no memory to hold the reply");
            // libcurl holds a header line up to CURL_MAX_HTTP_HEADER before it hands it over.
            if (settings_.limits.headerBytes < CURL_MAX_HTTP_HEADER) {
                return Outcome::failure(connectorBadReply, beyondLimitMessage,
                                        "the reply's headers are beyond " + std::to_string(settings_.limits.headerBytes) +
                                            " bytes (" + headerBytesVariable + ")");
            }
            return Outcome::failure(connectorBadReply, beyondLimitMessage,
                                    "a line of the reply's headers is beyond " + std::to_string(CURL_MAX_HTTP_HEADER) +
                                        " bytes, the longest libcurl holds");
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme is checked before: the reply is not HTTP/1.x
        case CURLE_BAD_CONTENT_ENCODING: return Outcome::failure(connectorBadReply, badReplyMessage, detail);
        case CURLE_WRITE_ERROR:
            if (reply.tooLarge) {
                return Outcome::failure(connectorBadReply, beyondLimitMessage,
                                        "the reply's body is beyond " + std::to_string(settings_.limits.replyBytes) +
                                            " bytes (" + replyBytesVariable + ")");
            }
            if (reply.notHeld) return Outcome::failure(connectorBadReply, badReplyMessage, "no memory to hold the reply");
            return Outcome::failure(connectorBadReply, badReplyMessage, detail);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: {
            // A connection that broke under the request: timed out after all
            // when the deadline is gone, else lost.
            if (remaining(deadline).count() == 0) return Outcome::failure(connectorTimedOut, timedOutMessage, detail);
            Outcome outcome = Outcome::failure(connectorUnreachable, "The connection to the server broke", detail);
            outcome.connectionLost = true;
            return outcome;
        }
        default: return Outcome::failure(connectorUnreachable, unreachableMessage, detail);
    }
}

Outcome HttpTransport::refusal(const Reply& reply) {
    zxprotocol::ErrorReply error;
    Outcome outcome;
    if (zxprotocol::decodeJson(reply.body, error, zxprotocol::DecodeLimits{})) {
        outcome = Outcome::failure(static_cast<int32_t>(reply.status), error.message, error.detail);
    } else {
        outcome = Outcome::failure(static_cast<int32_t>(reply.status),
                                   "The server refused the request with HTTP " + std::to_string(reply.status),
                                   excerpt(reply.body));
    }
    outcome.retryAfter = reply.retryAfter;
    return outcome;
}

}  // namespace zxconnectors

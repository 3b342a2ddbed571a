// The HTTP form of the protocol through libcurl: JSON bodies, Basic
// credentials (or Negotiate), gzip both ways.
//
// - One easy handle, in a multi handle of its own, for the transport's life,
//   so one connection is kept and reused from the information connection to
//   the run connection and across blocks. The multi handle's poll also
//   watches the stop signal (stop_signal.h): a request under way when it is
//   raised is given up at once, and its connection closed.
// - open sends GET /v1/version without credentials: any HTTP reply, 401
//   too, shows the server is there. Every later request carries the
//   credentials. An open before the time-out is set (openBeforeTimeOut)
//   fails as open does when the server cannot be reached, but once the
//   connection is made it waits a second at most for the answer: a check
//   still unanswered then is left under way, and the next request waits for
//   it, within its own deadline, before it goes.
// - The plain connector speaks what the URL's scheme says (http, or https
//   with TLS); the TLS connector always speaks TLS: an http:// URL is taken
//   as https:// to the same host and port.
// - TLS always verifies the server's certificate and host name. A file of
//   extra trusted certificates (ZXSRV_CA_FILE, read when the connector is
//   made) is given to libcurl as its CA file, and the system's certificate
//   directory as its CA path, so the system's trust stays as it is.
// - Compression (ZXSRV_COMPRESSION: "always", "never", else automatic):
//   bodies are compressed when they cross a network, that is unless the
//   server is on a loopback address (127.0.0.0/8, ::1, localhost), where
//   compressing only costs time. A compressed connection sends a run request
//   body above compressThreshold bytes gzip-compressed until the server
//   answers 415 (it cannot read gzip); the body is then sent again
//   uncompressed, and every later body too. It accepts gzip replies.
// - Replies are held within the limits (client_limits.h), checked as they
//   arrive: the headers line by line (reply_headers.h), the body as
//   libcurl hands it over, decompressed, and its rows, values, fields and
//   depth as it is decoded.
// - Basic credentials go in an Authorization header of the transport's own,
//   made for each request and wiped after it, so that libcurl keeps no copy
//   of the password between requests.
#ifndef ZXCONNECTORS_HTTP_TRANSPORT_H
#define ZXCONNECTORS_HTTP_TRANSPORT_H

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "connectors/client_limits.h"
#include "connectors/credentials.h"
#include "connectors/transport.h"
#include "protocol/decode_limits.h"

namespace zxconnectors {

enum class TlsUse { asTheSchemeSays, always };
enum class Compression { automatic, always, never };

// The policy ZXSRV_COMPRESSION names.
Compression compressionFromEnvironment();

struct HttpSettings {
    TlsUse tls = TlsUse::asTheSchemeSays;
    std::string extraCaFile;                  // "" for none
    Compression compression = Compression::automatic;
    std::size_t compressThreshold = 1024;     // request bodies above this are compressed
    ClientLimits limits;                      // what a reply may hold
};

class HeaderList;

class HttpTransport final : public Transport {
public:
    HttpTransport(const Credentials& credentials, HttpSettings settings);
    ~HttpTransport() override;
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    Outcome open(std::string_view url, int64_t port, Deadline deadline) override;
    Outcome openBeside(std::string_view url, int64_t port, Deadline deadline) override;
    Outcome openBeforeTimeOut(std::string_view url, int64_t port, Deadline deadline) override;
    Outcome readVersion(zxprotocol::ServerVersion& version, Deadline deadline) override;
    Outcome describe(const std::string& service, zxprotocol::ServiceDescription& description,
                     Deadline deadline) override;
    Outcome run(const std::string& service, const std::string& blockId, const zxprotocol::RunRequest& request,
                RowRange rows, zxprotocol::RunReply& reply, Deadline deadline) override;
    Outcome useIntegratedAuth() override;
    int lostConnectionResends() const noexcept override { return 3; }

private:
    Outcome settleAddress(std::string_view url, int64_t port);
    struct Request {
        std::string path;
        const std::string* body = nullptr;
        bool compressed = false;
        const std::string* blockId = nullptr;
        bool authenticate = true;
    };
    // The start of every open: the address settled, the last check's
    // version dropped, and the check request (GET /v1/version, no credentials).
    Outcome beginCheck(std::string_view url, int64_t port, Request& check);
    struct Reply {
        long status = 0;
        std::string body;
        std::optional<Milliseconds> retryAfter;
        std::size_t bodyLimit = 0;  // the body's bytes, decompressed, stop the transfer past this
        bool tooLarge = false;
        bool notHeld = false;        // the memory for the body could not be had
        std::string headerRefusal;   // why the headers stopped the transfer; "" when they did not
        bool headersEnded = false;   // the blank line after the headers came
        bool headerBeyondLimit = false;  // the headers' refusal is of a limit
    };

    struct Exchange;

    // One request, from start to end (after the check left under way, if any).
    Outcome perform(const Request& request, Deadline deadline, Reply& reply);
    // Sets the request up on the easy handle and adds it to the multi handle.
    // Without libcurl's timers only the deadlines given to drive() bound it.
    CURLcode begin(const Request& request, Deadline deadline, Exchange& exchange, bool libcurlTimers);
    // Runs the transfer until it ends (its code), the stop signal is raised
    // (CURLE_ABORTED_BY_CALLBACK) or the deadline passes
    // (CURLE_OPERATION_TIMEDOUT); given an answer wait, nothing once that has
    // passed with the connection made and the transfer still under way.
    std::optional<CURLcode> drive(Deadline deadline, std::optional<Deadline> answerWait);
    // Takes the request off the multi handle and tells how it went.
    Outcome end(CURLcode code, Exchange& exchange, Deadline deadline, Reply& reply);
    bool connectionMade() const;
    // The check an early open left under way, waited for; success when there is none.
    Outcome finishPendingCheck(Deadline deadline);
    void dropPendingCheck() noexcept;
    void keepCheckedVersion(const Outcome& outcome, const Reply& reply);
    void setCommonOptions(const Request& request, Deadline deadline);
    void setAuthentication(const Request& request, HeaderList& headers);
    Outcome transportFailure(CURLcode code, const Reply& reply, Deadline deadline) const;
    static Outcome refusal(const Reply& reply);
    // The message in a successful reply's body; the refusal of any other
    // reply; a bad reply when the body does not read (what names the message).
    template <class Message>
    Outcome decoded(const Reply& reply, Message& message, const std::string& what) const;
    static size_t collect(char* data, size_t size, size_t count, void* target);
    static size_t takeHeader(char* data, size_t size, size_t count, void* target);
    std::string servicePath(const std::string& service) const;

    const Credentials& credentials_;
    HttpSettings settings_;
    zxprotocol::DecodeLimits decodeLimits_;  // what a reply may hold
    CURL* handle_ = nullptr;
    CURLM* multi_ = nullptr;
    std::string baseUrl_;
    bool integratedAuth_ = false;
    std::optional<zxprotocol::ServerVersion> openedVersion_;  // what the open's check read, once
    std::unique_ptr<Exchange> pendingCheck_;  // the check of an early open, still under way
    bool compress_ = true;  // this connection's bodies travel compressed
    bool gzipRefused_ = false;
    std::string noProxy_;
    std::string systemCaPath_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace zxconnectors

#endif

// zxsrvd, the reference data-management server, as a library: a catalog of
// built-in data services served over HTTP, HTTPS and the wireline form
// (docs/protocol.md). The zxsrvd program and the command-line host embed it;
// tests start it on ports chosen at run time.
#ifndef ZXSERVER_REFERENCE_SERVER_H
#define ZXSERVER_REFERENCE_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "server/access_log.h"

namespace zxserver {

struct ServerLimits {
    std::size_t bodyBytes = 64u << 20;     // a request body, after decompression
    std::size_t rowsPerBlock = 100000;     // rows of one run request
    std::size_t textLength = 32767;        // bytes of one value
    std::size_t valuesPerBlock = 10000000; // values of one run request (rows times inputs)
    std::size_t fieldsPerBlock = 4096;     // inputs of one run request
    std::size_t nestingDepth = 16;         // arrays and objects inside one another in a body
    std::size_t headerBytes = 64u << 10;   // an HTTP request line and its headers
    std::size_t helloBytes = 4096;         // a wireline frame before the client has authenticated
};

// What one peer may hold of the server, and how long a request may take to
// arrive. Times in seconds.
struct ConnectionLimits {
    std::size_t connections = 512;         // served at once, all peers together, per listener
    std::size_t connectionsPerPeer = 64;   // served at once for one peer address, per listener
    int headerSeconds = 10;                // from the start of a request to the end of its headers
    int bodySeconds = 120;                 // from the end of the headers to the end of the body
    int helloSeconds = 10;                 // from a wireline connection's start to its hello
    int frameSeconds = 120;                // from a wireline frame's first byte to its last
};

// Failed logins: after failuresAllowed failures of one user name or one
// peer address, further attempts for it are refused for a back-off that
// doubles with each failure, from backoffMilliseconds up to
// longestBackoffSeconds. A success clears the user's and the peer's count.
struct LoginLimits {
    int failuresAllowed = 5;
    int backoffMilliseconds = 1000;   // 0: no back-off
    int longestBackoffSeconds = 60;
    std::size_t trackedEntries = 10000;  // user names and peer addresses whose failures are counted at once
    int forgetSeconds = 900;  // failures this long past, with no back-off under way, are forgotten
};

struct ServerOptions {
    std::string listenAddress = "127.0.0.1";
    int httpPort = 21036;       // 0: a free port; -1: no HTTP listener
    int wirelinePort = 21037;   // 0: a free port; -1: no wireline listener
    int httpsPort = -1;         // 0: a free port; -1: no HTTPS listener (needs the two files)
    std::string certificateFile;
    std::string keyFile;
    // The operator's listener of GET /metrics, /healthz and /readyz, without
    // credentials (server/metrics_front.h): 0: a free port; -1: none. Its
    // address must be a loopback one.
    int metricsPort = -1;
    std::string metricsListenAddress = "127.0.0.1";
    zxprotocol::ServerVersion version{9, 1};
    std::string usersFile;      // empty: no users, everyone is served (loopback only)
    ServerLimits limits;
    ConnectionLimits connectionLimits;
    LoginLimits loginLimits;
    // Receives one line per request; never shows a credential. Called from
    // the serving threads, one call at a time.
    std::function<void(const std::string&)> accessLog;
    AccessLogFormat accessLogFormat = AccessLogFormat::text;  // key=value text, or one JSON object per line
    // A wireline connection with no request for this long is closed.
    int idleTimeoutSeconds = 300;
    // An HTTP connection with no request for this long is closed.
    int keepAliveSeconds = 5;
    // The longest wait for the next bytes of a request under way, and for
    // the peer to take the bytes of a reply.
    int readTimeoutSeconds = 30;
    // At a stop, the longest wait for the HTTP requests under way before
    // their connections are closed.
    int graceSeconds = 10;
};

class ReferenceServer {
public:
    explicit ReferenceServer(ServerOptions options);
    ~ReferenceServer();  // stops
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    // Binds the listeners and starts serving; false with a reason when a
    // port cannot be bound, the users file cannot be read, or a non-loopback
    // address is asked for without users. Ignores SIGPIPE in the process (a
    // peer that goes away must not end it). After stop() it can start again.
    bool start(std::string& reason);
    // Stops accepting, finishes the requests under way, closes every
    // connection (idle ones included) and joins every thread it started.
    void stop();

    // ---- Stopping in two steps, and reloading (zxsrvd's signals) ----
    // Closes every listener at once and turns the readiness check to "not
    // ready"; the requests under way go on until stop().
    void stopAccepting();
    // Reads the users file and the HTTPS certificate and key again: what
    // loads serves the logins and handshakes to come, what does not leaves
    // the old in place. One line to log for each (never a secret); a
    // server not running reloads nothing.
    std::vector<std::string> reload();

    // The ports bound (-1 for a listener that is off).
    int httpPort() const;
    int wirelinePort() const;
    int httpsPort() const;
    int metricsPort() const;

    // ---- For tests ----
    // The next count run requests (any wire form) fail with status (e.g. 503),
    // with a Retry-After of the given seconds when set.
    void failNextRuns(int count, int status, std::optional<int> retryAfterSeconds = std::nullopt);
    // The Block-Id of every run request received, in order (of the last
    // million or so, in a server that runs long).
    std::vector<std::string> blockIds() const;
    // Requests received, of every kind.
    int64_t requestCount() const;
    // The plain HTTP listener's connections being served now. A client sees
    // its connection end a moment before the server has let go of its place.
    std::size_t httpConnectionsServed() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zxserver

#endif

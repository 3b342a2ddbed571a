// An HTTP server on 127.0.0.1 (cpp-httplib) that speaks the protocol for one
// service, "pairs" (see test_service.h), and does what a test scripts:
// credentials to require, replies to give to the next run requests, limits
// that make it refuse a block with 413, and refusing gzip bodies with 415.
// It keeps every request it received.
#ifndef ZXTEST_SCRIPTED_HTTP_SERVER_H
#define ZXTEST_SCRIPTED_HTTP_SERVER_H

#include <httplib.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zxtest {

struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;  // as the server read it, decompressed
    httplib::Headers headers;
    int remotePort = 0;  // the client's end of the connection

    std::string header(const std::string& name) const;
};

struct CannedReply {
    CannedReply(int status, std::string body, std::string retryAfter = {})
        : status(status), body(std::move(body)), retryAfter(std::move(retryAfter)) {}
    int status;
    std::string body;
    std::string retryAfter;  // "" for none
};

class ScriptedHttpServer {
public:
    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const noexcept { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void requireCredentials(std::string user, std::string password);
    void refuseGzip() { set([&] { refuseGzip_ = true; }); }
    void limitRows(std::size_t rows) { set([&] { rowLimit_ = rows; }); }
    void limitTextBytes(std::size_t bytes) { set([&] { textLimit_ = bytes; }); }
    // The next run requests get these replies, in order, before the service answers again.
    void queueRunReplies(std::vector<CannedReply> replies);
    // Every request received, and the run requests alone.
    std::vector<SeenRequest> requests() const;
    std::vector<SeenRequest> runRequests() const;

private:
    template <class Change>
    void set(Change change) {
        std::lock_guard lock(mutex_);
        change();
    }
    void record(const httplib::Request& request);
    bool authorized(const httplib::Request& request, httplib::Response& response);
    void version(const httplib::Request& request, httplib::Response& response);
    void describe(const httplib::Request& request, httplib::Response& response);
    void run(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::deque<CannedReply> canned_;
    std::optional<std::string> expectedAuthorization_;
    bool refuseGzip_ = false;
    std::size_t rowLimit_ = 0;   // 0: none
    std::size_t textLimit_ = 0;  // 0: none
};

// The protocol's error body.
std::string errorBody(const std::string& message, const std::string& detail);

}  // namespace zxtest

#endif

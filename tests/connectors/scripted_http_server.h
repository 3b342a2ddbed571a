// An HTTP server on 127.0.0.1 (cpp-httplib) that speaks the protocol for one
// service, "pairs" (see test_service.h), and does what a test scripts:
// credentials to require, replies to give to the next run requests (or none:
// a request that is never answered), limits that make it refuse a block with
// 413, refusing gzip bodies with 415, and holding run requests until a number
// of them are under way at once. It keeps every request it received.
#ifndef ZXTEST_SCRIPTED_HTTP_SERVER_H
#define ZXTEST_SCRIPTED_HTTP_SERVER_H

#include <httplib.h>

#include <condition_variable>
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
    // A request that gets no answer while the server is there.
    static CannedReply none() { return CannedReply(0, ""); }
    int status;  // 0: no answer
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
    // Every run request waits until this many have been under way at once (or
    // the server stops, or a generous while has passed) before it is answered;
    // once they have, none waits.
    void holdRunsUntil(std::size_t together) { set([&] { together_ = together; }); }
    // The most run requests that were under way at once.
    std::size_t mostRunsAtOnce() const;
    // Every request received, and the run requests alone.
    std::vector<SeenRequest> requests() const;
    std::vector<SeenRequest> runRequests() const;
    // Stops listening and ends every connection; the server is gone.
    void stop();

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
    // Waits as holdRunsUntil says, counting the request as under way.
    void holdRun(std::unique_lock<std::mutex>& lock);
    // Waits, without answering, until the server stops.
    void withhold(std::unique_lock<std::mutex>& lock);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // runs under way, or the server stopping
    std::size_t together_ = 0;          // 0: no holding
    std::size_t underWay_ = 0;
    std::size_t mostAtOnce_ = 0;
    bool stopping_ = false;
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

/*
 * Answers version, service description and run requests over HTTP as a test has scripted. Each
 * handler first records the request, then checks its credentials, and only then composes a reply,
 * so refused requests are recorded too. Run requests pass further stages: holding, the gzip
 * refusal, queued replies, the limits, and at last the real answer. Handlers run on the HTTP
 * library's threads while the test changes the script from its own, so the script and the records
 * are shared under one mutex, and a condition variable wakes held requests when enough have come
 * or the server stops.
 */
#include "tests/connectors/scripted_http_server.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "protocol/json_codec.h"
#include "protocol/scram.h"
#include "tests/connectors/test_service.h"

namespace zxtest {

namespace {
// The base path is capture group 1, so a service name is group 2: "/base/v1/services/pairs" gives
// "/base" and "pairs". The inner group does not capture, which keeps that numbering.
constexpr const char* anyBase = "((?:/[^/]+)*)";  // requests may come under a base path
}

std::string SeenRequest::header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

std::string errorBody(const std::string& message, const std::string& detail) {
    return zxprotocol::encodeJson(zxprotocol::ErrorReply{message, detail});
}

ScriptedHttpServer::ScriptedHttpServer() {
    // Lets one connection carry up to 1000 requests, so that a shorter series is not split over
    // several connections by the server's own cap.
    server_.set_keep_alive_max_count(1000);
    server_.set_tcp_nodelay(true);
    server_.Get(std::string(anyBase) + "/v1/version",
                [this](const httplib::Request& request, httplib::Response& response) { version(request, response); });
    server_.Get(std::string(anyBase) + "/v1/services/([^/]+)",
                [this](const httplib::Request& request, httplib::Response& response) { describe(request, response); });
    server_.Post(std::string(anyBase) + "/v1/services/([^/]+)/run",
                 [this](const httplib::Request& request, httplib::Response& response) { run(request, response); });
    // The port is bound here, before the thread starts, so a failure can be thrown to the test and
    // port_ is fixed by the time anyone reads it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the scripted HTTP server cannot listen");
    // listen_after_bind blocks until the server stops, hence the thread; the constructor then
    // waits until the server is running.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

// Held requests must be woken before the join: withhold() has no time limit, and the listening
// thread cannot finish while a handler is still waiting. A second call, such as the destructor's
// after an explicit stop, finds nothing left to join.
void ScriptedHttpServer::stop() {
    {
        // Set under the mutex so that a handler between testing its condition and going to sleep
        // cannot miss the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::size_t ScriptedHttpServer::mostRunsAtOnce() const {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
}

// The caller holds the lock, and the wait gives it up so that other requests can get in and be
// counted. With together_ at 3, two requests wait and the third raises mostAtOnce_ to 3 and wakes
// them. That maximum never falls, so later requests pass straight through. The count is lowered by
// Ended in run(), not here.
void ScriptedHttpServer::holdRun(std::unique_lock<std::mutex>& lock) {
    ++underWay_;
    mostAtOnce_ = std::max(mostAtOnce_, underWay_);
    changed_.notify_all();
    // The limit only ends a wait that would otherwise never end: the test then fails on what it sees.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stopping_ || mostAtOnce_ >= together_; });
}

// The request still counts as under way while it waits here, and the mutex is free for others.
void ScriptedHttpServer::withhold(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return stopping_; });
}

void ScriptedHttpServer::requireCredentials(std::string user, std::string password) {
    std::string expected = "Basic " + zxprotocol::base64Encode(user + ":" + password);
    set([&] { expectedAuthorization_ = expected; });
}

// Replies are added behind those still queued, so repeated calls build one sequence.
void ScriptedHttpServer::queueRunReplies(std::vector<CannedReply> replies) {
    set([&] { canned_.insert(canned_.end(), replies.begin(), replies.end()); });
}

std::vector<SeenRequest> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// Goes through requests(), which locks and copies, so the filtering works on a snapshot without
// the mutex. The run route is the only one registered for POST, so the method alone tells run
// requests apart.
std::vector<SeenRequest> ScriptedHttpServer::runRequests() const {
    std::vector<SeenRequest> runs;
    for (const SeenRequest& request : requests()) {
        if (request.method == "POST") runs.push_back(request);
    }
    return runs;
}

void ScriptedHttpServer::record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    seen_.push_back(SeenRequest{request.method, request.path, request.body, request.headers, request.remote_port});
}

// When this returns false the 401 is already filled in and the caller only has to return. Without
// required credentials every request passes.
bool ScriptedHttpServer::authorized(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    if (!expectedAuthorization_ || request.get_header_value("Authorization") == *expectedAuthorization_) return true;
    response.status = 401;
    response.set_header("WWW-Authenticate", "Basic realm=\"test\"");
    response.set_content(errorBody("Credentials refused", "the user name or password is wrong"), "application/json");
    return false;
}

void ScriptedHttpServer::version(const httplib::Request& request, httplib::Response& response) {
    record(request);
    if (!authorized(request, response)) return;
    response.set_content(zxprotocol::encodeJson(zxprotocol::ServerVersion{9, 1}), "application/json");
}

void ScriptedHttpServer::describe(const httplib::Request& request, httplib::Response& response) {
    record(request);
    if (!authorized(request, response)) return;
    if (request.matches[2] != "pairs") {
        response.status = 404;
        response.set_content(errorBody("Unknown service", "no service is called " + request.matches[2].str()),
                             "application/json");
        return;
    }
    response.set_content(zxprotocol::encodeJson(pairsService()), "application/json");
}

void ScriptedHttpServer::run(const httplib::Request& request, httplib::Response& response) {
    record(request);
    if (!authorized(request, response)) return;
    // Locked only now, because record() and authorized() each lock this mutex themselves and it is
    // not recursive.
    std::unique_lock lock(mutex_);
    holdRun(lock);
    struct Ended {  // the request is no longer under way, however it ends
        std::unique_lock<std::mutex>& lock;
        std::size_t& underWay;
        // Some paths return with the lock released, so it is taken again for the count. As ended
        // is declared after lock, it is destroyed first, and lock then releases the mutex.
        ~Ended() {
            if (!lock.owns_lock()) lock.lock();
            --underWay;
        }
    } ended{lock, underWay_};
    if (stopping_) {  // the server went while the request was held: it is not answered
        response.status = 503;
        return;
    }
    // Comes before the queue, so a 415 uses up no queued reply and the client's next attempt still
    // gets the first one.
    if (refuseGzip_ && request.get_header_value("Content-Encoding") == "gzip") {
        response.status = 415;
        response.set_content(errorBody("Unsupported media type", "gzip bodies are not read here"), "application/json");
        return;
    }
    if (!canned_.empty()) {
        // Copied out before the pop destroys the element; a queued reply is used up even if the
        // request's body is malformed, as nothing has been decoded yet.
        CannedReply canned = canned_.front();
        canned_.pop_front();
        if (canned.status == 0) {
            withhold(lock);
            response.status = 503;  // as the server goes; the connection is shut under it
            return;
        }
        response.status = canned.status;
        if (!canned.retryAfter.empty()) response.set_header("Retry-After", canned.retryAfter);
        response.set_content(canned.body, "application/json");
        return;
    }
    // The limits are copied so that decoding and answering run without the mutex, and several
    // requests can be worked on at once.
    std::size_t rowLimit = rowLimit_;
    std::size_t textLimit = textLimit_;
    lock.unlock();
    zxprotocol::RunRequest run;
    std::string reason;
    if (!zxprotocol::decodeJson(request.body, run, reason)) {
        response.status = 400;
        response.set_content(errorBody("Malformed request", reason), "application/json");
        return;
    }
    // The limit itself is allowed: with a limit of 2, two rows pass and three get the 413.
    if (rowLimit > 0 && run.rows.rows() > rowLimit) {
        response.status = 413;
        response.set_content(errorBody("Too many rows", "at most " + std::to_string(rowLimit) + " rows per block"),
                             "application/json");
        return;
    }
    // A limit of 0 ends the loop before the first row, so nothing is scanned; otherwise the first
    // value over the limit, in bytes, refuses the whole block.
    for (std::size_t row = 0; textLimit > 0 && row < run.rows.rows(); ++row) {
        for (std::size_t column = 0; column < run.rows.columns(); ++column) {
            if (run.rows.view(row, column).size() > textLimit) {
                response.status = 413;
                response.set_content(errorBody("A value is too long",
                                               "a text holds at most " + std::to_string(textLimit) + " bytes"),
                                     "application/json");
                return;
            }
        }
    }
    response.set_content(zxprotocol::encodeJson(answerPairs(run)), "application/json");
}

}  // namespace zxtest

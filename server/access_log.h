// One access log line per request:
//   2024-03-05T14:30:00.125Z peer=127.0.0.1:40312 form=http request="POST /v1/services/echo/run" status=200 rows=3 ms=1 user=ann
// The request names the method and path (HTTP) or the frame type (wireline);
// rows is the number of rows in a run request; user is the name the request
// authenticated as, or tried to ("-" for none). Nothing else of a request
// is shown, least of all a credential; texts from the peer are cut and
// their control characters and quotes replaced. With AccessLogFormat::json
// each line is a JSON object instead (server/access_log_json.h).
#ifndef ZXSERVER_ACCESS_LOG_H
#define ZXSERVER_ACCESS_LOG_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace zxserver {

struct AccessRecord {
    std::string peer;     // address:port
    std::string form;     // http, https or wireline
    std::string request;  // "GET /v1/version", "run echo"
    int status = 0;
    std::size_t rows = 0;
    int64_t milliseconds = 0;
    std::string user;
    std::string service{};  // the service the request names, as the peer wrote it; empty for none
    std::size_t bytes = 0;  // of the reply: an HTTP body, or the wireline frames sent
    std::string event{};    // a line that is no request ("login back-off"): request holds what happened
};

enum class AccessLogFormat { text, json };

std::string formatAccessLine(const AccessRecord& record, std::chrono::system_clock::time_point when);
// "2024-03-05T14:30:00.125Z": UTC, to the millisecond.
std::string accessTimestamp(std::chrono::system_clock::time_point when);
// The service an HTTP path names (/v1/services/NAME and /v1/services/NAME/run); empty for any other path.
std::string serviceOfPath(std::string_view path);
// The text with control characters, quotes and backslashes as "?", cut to at most limit bytes.
std::string printable(std::string_view text, std::size_t limit = 200);

// Hands each line, in the format chosen, to the sink, one at a time.
class AccessLog {
public:
    explicit AccessLog(std::function<void(const std::string&)> sink, AccessLogFormat format = AccessLogFormat::text)
        : sink_(std::move(sink)), format_(format) {}
    bool enabled() const noexcept { return static_cast<bool>(sink_); }
    void write(const AccessRecord& record);

private:
    std::function<void(const std::string&)> sink_;
    const AccessLogFormat format_;
    std::mutex mutex_;
};

}  // namespace zxserver

#endif

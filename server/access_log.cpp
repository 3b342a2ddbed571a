/*
 * Builds one access log line per record and hands it to a sink. AccessLog::write takes the time
 * once, has the line formatted as text or JSON, and calls the sink under a mutex. The text form
 * passes peer, request and user through printable, so none of them can break the line or close the
 * quoted field.
 */
#include "server/access_log.h"

#include <cstdio>
#include <ctime>

#include "server/access_log_json.h"

namespace zxserver {

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (char character : text.substr(0, limit)) {
        auto byte = static_cast<unsigned char>(character);
        // Without the cast, bytes from 0x80 up would be negative where char is signed and become
        // "?"; as it is they pass unchanged.
        out += byte < 0x20 || byte == 0x7F || character == '"' || character == '\\' ? '?' : character;
    }
    return out;
}

std::string accessTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto sinceEpoch = when.time_since_epoch();
    std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(sinceEpoch).count());
    // 1709649000125 ms since the epoch leaves 125 here.
    auto millis = duration_cast<milliseconds>(sinceEpoch).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return stamp;
}

std::string serviceOfPath(std::string_view path) {
    constexpr std::string_view services = "/v1/services/";
    if (path.substr(0, services.size()) != services) return {};
    std::string_view name = path.substr(services.size());
    std::size_t slash = name.find('/');
    // "echo/run" has its slash at 4 and yields "echo"; "echo/stop" yields nothing.
    if (slash != std::string_view::npos && name.substr(slash) != "/run") return {};
    return std::string(name.substr(0, slash));
}

std::string formatAccessLine(const AccessRecord& record, std::chrono::system_clock::time_point when) {
    std::string user = record.user.empty() ? "-" : printable(record.user, 64);
    // The user stands unquoted, so a blank would look like the start of another field: "ann lee"
    // becomes "ann?lee".
    for (char& character : user) {
        if (character == ' ') character = '?';
    }
    return accessTimestamp(when) + " peer=" + printable(record.peer, 64) + " form=" + record.form + " request=\"" +
           printable(record.request) + "\" status=" + std::to_string(record.status) +
           " rows=" + std::to_string(record.rows) + " ms=" + std::to_string(record.milliseconds) + " user=" + user;
}

void AccessLog::write(const AccessRecord& record) {
    if (!sink_) return;
    auto now = std::chrono::system_clock::now();
    std::string line = format_ == AccessLogFormat::json ? formatAccessJson(record, now) : formatAccessLine(record, now);
    // Taken after formatting, so threads wait for each other at the sink alone.
    std::lock_guard lock(mutex_);
    sink_(line);
}

}  // namespace zxserver

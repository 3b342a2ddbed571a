// The access log as JSON Lines: one object per request, on one line.
//   {"time":"2024-03-05T14:30:00.125Z","peer":"127.0.0.1:40312","front":"http","user":"ann",
//    "request":"POST /v1/services/echo/run","event":null,"method":"POST","path":"/v1/services/echo/run",
//    "service":"echo","status":200,"rows":3,"bytes":181,"duration_ms":1}
// The fields are those of the text form (server/access_log.h), with the
// request also taken apart: method and path for the HTTP fronts, kind
// ("hello", "run" ...) for wireline, service. Every field is there in every
// line, null where it has nothing: user for none, request (and method and
// path) for a connection refused before a request was read, event for every
// request ("login back-off" for a line that tells a back-off began; its
// request says what happened). bytes is the reply's body (HTTP) or the
// frames sent (wireline).
//
// Texts from the peer are cut as in the text form, every byte that is not
// part of well-formed UTF-8 becomes U+FFFD, and everything beyond ASCII is
// written as \u escapes, so that each line is valid JSON of printable ASCII
// whatever the peer sent.
#ifndef ZXSERVER_ACCESS_LOG_JSON_H
#define ZXSERVER_ACCESS_LOG_JSON_H

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "server/access_log.h"

namespace zxserver {

std::string formatAccessJson(const AccessRecord& record, std::chrono::system_clock::time_point when);
// The text as well-formed UTF-8, cut to at most limit bytes between two
// characters: each byte of a malformed sequence becomes U+FFFD.
std::string wellFormedText(std::string_view text, std::size_t limit);

}  // namespace zxserver

#endif

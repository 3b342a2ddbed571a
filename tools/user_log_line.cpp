#include "tools/user_log_line.h"

#include <string_view>

#include "platform/messages.h"

namespace zxrun {

namespace {

// A text the module passes as " " when it has none.
bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

std::string userLogLine(const zxhost::LogEntry& entry) {
    if (!entry.numbered || entry.set != ::messageSet || entry.number != ::messageConnectorError ||
        entry.inserts.size() != 3) {
        return entry.line;
    }
    const std::string& prefix = entry.inserts[0];
    // The severity the host put before the prefix ("ERROR: ").
    size_t at = entry.line.find(prefix + ": ");
    if (at == std::string::npos) return entry.line;
    std::string line = entry.line.substr(0, at);
    const std::string& message = entry.inserts[1];
    const std::string& detail = entry.inserts[2];
    if (blank(message)) return line + "the connector failed and gave no reason";
    line += message;
    if (!blank(detail)) line += ": " + detail;
    return line;
}

}  // namespace zxrun

// The numbered messages and the free lines of a host log, as tests compare them.
#ifndef ZXTEST_LOGGED_MESSAGES_H
#define ZXTEST_LOGGED_MESSAGES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/message_log.h"

namespace zxtest {

struct Logged {
    int32_t number;
    std::vector<std::string> inserts;
    bool operator==(const Logged&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Logged& logged) {
    out << logged.number << "(";
    for (const std::string& insert : logged.inserts) out << '"' << insert << "\" ";
    return out << ")";
}

// Every numbered message of the log, in order.
inline std::vector<Logged> numberedMessages(const zxhost::MessageLog& log) {
    std::vector<Logged> messages;
    for (const zxhost::LogEntry& entry : log.entries()) {
        if (entry.numbered) messages.push_back(Logged{entry.number, entry.inserts});
    }
    return messages;
}

// The free lines of the log that are neither numbered messages nor the
// host's own reports (those carry a severity): the listing's lines.
inline std::vector<std::string> listingLines(const zxhost::MessageLog& log) {
    std::vector<std::string> lines;
    for (const zxhost::LogEntry& entry : log.entries()) {
        bool hostReport = entry.line.starts_with("ERROR: ") || entry.line.starts_with("WARNING: ") ||
                          entry.line.starts_with("NOTE: ");
        if (!entry.numbered && !hostReport) lines.push_back(entry.line);
    }
    return lines;
}

}  // namespace zxtest

#endif

// The numbered messages of a host log, as tests compare them.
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

}  // namespace zxtest

#endif

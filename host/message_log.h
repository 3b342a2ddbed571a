// The stand-in host's log: every numbered message is kept as a record (set,
// number, inserts) and rendered as a readable line from the catalog; free
// lines are kept as they are formatted. No entry shows a password: a URL's
// user information is masked in every text value, and registered secrets
// are replaced wherever they appear.
//
// Safe for calls on several threads at once: each entry is formatted,
// recorded and handed to the sink under one mutex, so entries keep the
// order of their sink calls and a line is never shown half. The sink is
// called on the logging thread with that mutex held: it must not log.
// entries() hands out the list itself, to be read once no call is logging.
//
// What a thread logs while a QuietThread lives on it is dropped: neither
// recorded nor handed to the sink.
#ifndef ZXHOST_MESSAGE_LOG_H
#define ZXHOST_MESSAGE_LOG_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/log_format.h"

namespace zxhost {

struct LogEntry {
    bool numbered = false;             // a numbered message, or a free line
    int32_t set = 0;                   // numbered messages: the set
    int32_t number = 0;                // numbered messages: the number
    std::vector<std::string> inserts;  // the values as shown, in order
    std::string line;                  // the rendered line, with its severity prefix
};

class MessageLog {
public:
    // Numbered message; the inserts are read as the catalog's format says.
    void logNumbered(int32_t set, int32_t number, FormatValues& inserts);
    // Free line in the log formatter's format.
    void logLine(const char* format, FormatValues& values);
    // Free line of the host's own, with the prefix of severity (1 note, 2
    // warning, 3 error).
    void logHostLine(int severity, std::string_view text);

    const std::vector<LogEntry>& entries() const noexcept { return entries_; }
    // Numbers of the numbered messages, in order.
    std::vector<int32_t> numbers() const;
    // The numbered messages of one number.
    std::vector<LogEntry> withNumber(int32_t number) const;
    // Every rendered line, each ending in a newline.
    std::string text() const;
    void clear() noexcept;

    // Called with every entry as it is logged.
    void setSink(std::function<void(const LogEntry&)> sink);
    // A text that must never be shown; replaced by "***" wherever it appears.
    void addSecret(std::string secret);
    // text as a log line would show it: the user information of its URLs
    // and every secret masked. For texts a host shows beside its log.
    std::string masked(std::string_view text) const;
    // Overwrites the secrets' bytes and forgets them, once nothing that could
    // show them is to be logged, so that the log keeps no copy in memory.
    void wipeSecrets() noexcept;

private:
    // Both with mutex_ held.
    std::string shown(std::string_view text) const;
    void append(LogEntry entry);

    mutable std::mutex mutex_;  // guards everything below
    std::vector<LogEntry> entries_;
    std::vector<std::string> secrets_;
    std::function<void(const LogEntry&)> sink_;
};

// Drops what its thread logs, to every log, while it lives: for a look-ahead
// that calls routines a run calls again later, whose messages the run's own
// calls give. Nests; the thread's state before it is put back when it goes.
class QuietThread {
public:
    QuietThread() noexcept;
    ~QuietThread();
    QuietThread(const QuietThread&) = delete;
    QuietThread& operator=(const QuietThread&) = delete;

private:
    bool wasQuiet_;
};

// text with the user information of every URL in it masked.
std::string maskUrlUserInfo(std::string_view text);

}  // namespace zxhost

#endif

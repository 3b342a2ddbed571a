/*
 * Renders messages into log entries, masks what must not be shown, and keeps the entries in order.
 * The three log methods take the mutex, build an entry with formatLog or from plain text, and pass
 * it to append, which drops it on a quiet thread or else stores it and calls the sink. Masking
 * goes through shown, which first masks the user information of URLs and then the registered
 * secrets, so a secret has to be added before the first line that could hold it.
 */
#include "host/message_log.h"

#include <cctype>
#include <utility>

#include "host/message_catalog.h"
#include "platform/url_user_info.h"

namespace zxhost {

namespace {

thread_local bool threadIsQuiet = false;  // a QuietThread lives on this thread

bool isSpace(char character) { return std::isspace(static_cast<unsigned char>(character)) != 0; }

// The URL that has "://" at separator: from its scheme to the first blank.
std::string_view urlAround(std::string_view text, std::size_t separator) {
    std::size_t start = separator;
    while (start > 0) {
        unsigned char before = static_cast<unsigned char>(text[start - 1]);
        if (!(std::isalnum(before) || before == '+' || before == '-' || before == '.')) break;
        --start;
    }
    std::size_t end = separator + 3;
    while (end < text.size() && !isSpace(text[end])) ++end;
    return text.substr(start, end - start);
}

}  // namespace

// Saves the earlier state so that guards nest: an outer one saves false, an inner one true, and
// the inner one's end leaves the thread quiet. Guards must therefore end in reverse order, on the
// thread that made them.
QuietThread::QuietThread() noexcept : wasQuiet_(std::exchange(threadIsQuiet, true)) {}

QuietThread::~QuietThread() { threadIsQuiet = wasQuiet_; }

std::string maskUrlUserInfo(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t separator = text.find("://"); separator != std::string_view::npos;
         separator = text.find("://", separator + 3)) {
        std::string_view url = urlAround(text, separator);
        // url is a view into text, so the difference of the pointers is its offset there.
        std::size_t urlStart = static_cast<std::size_t>(url.data() - text.data());
        // A URL starting inside the part already written is passed over; otherwise the unsigned
        // length computed below could wrap around.
        if (urlStart < copied) continue;
        zxsrv::UserInfoSpan userInfo = zxsrv::findUserInfo(url);
        if (!userInfo.present) continue;
        // The offsets of findUserInfo count from the start of the URL, so urlStart is added to
        // place them in text.
        out += text.substr(copied, urlStart + userInfo.secretStart - copied);
        out += zxsrv::maskedSecret;
        copied = urlStart + userInfo.end;
    }
    out += text.substr(copied);
    return out;
}

void MessageLog::addSecret(std::string secret) {
    std::lock_guard lock(mutex_);
    // An empty secret would be found at every position, and the loop in shown would insert masks
    // without end.
    if (!secret.empty()) secrets_.push_back(std::move(secret));
}

void MessageLog::wipeSecrets() noexcept {
    std::lock_guard lock(mutex_);
    for (std::string& secret : secrets_) {
        volatile char* bytes = secret.data();  // volatile: the stores are not dropped as dead
        for (std::size_t index = 0; index < secret.size(); ++index) bytes[index] = 0;
    }
    secrets_.clear();
}

std::string MessageLog::shown(std::string_view text) const {
    std::string result = maskUrlUserInfo(text);
    for (const std::string& secret : secrets_) {
        // The search resumes behind the inserted mask, so a secret that occurs in the mask itself,
        // such as "*", cannot be replaced over and over.
        for (std::size_t at = result.find(secret); at != std::string::npos;
             at = result.find(secret, at + zxsrv::maskedSecret.size())) {
            result.replace(at, secret.size(), zxsrv::maskedSecret);
        }
    }
    return result;
}

std::string MessageLog::masked(std::string_view text) const {
    // shown takes no lock itself. The log methods call shown and not masked, because they already
    // hold this mutex and it is not recursive.
    std::lock_guard lock(mutex_);
    return shown(text);
}

void MessageLog::logNumbered(int32_t set, int32_t number, FormatValues& inserts) {
    std::lock_guard lock(mutex_);
    LogEntry entry;
    entry.numbered = true;
    entry.set = set;
    entry.number = number;
    auto format = messageFormat(set, number);
    // Without a format the kinds of the inserts are unknown, so none is read. The entry still
    // counts as numbered and appears in numbers().
    if (!format) {
        entry.line = "ERROR: message " + std::to_string(set) + "-" + std::to_string(number) +
                     " is not in the message catalog.";
        append(std::move(entry));
        return;
    }
    FormattedText formatted = formatLog(*format, inserts, [this](std::string_view text) { return shown(text); });
    entry.inserts = std::move(formatted.values);
    entry.line = std::string(severityPrefix(formatted.severity)) + formatted.text;
    append(std::move(entry));
}

void MessageLog::logLine(const char* format, FormatValues& values) {
    std::lock_guard lock(mutex_);
    FormattedText formatted = formatLog(format != nullptr ? format : "", values,
                                        [this](std::string_view text) { return shown(text); });
    LogEntry entry;
    entry.inserts = std::move(formatted.values);
    // Masked once more as a whole: the filter above sees only the text values, while a URL or
    // secret may also stand in the format itself.
    entry.line = shown(std::string(severityPrefix(formatted.severity)) + formatted.text);
    append(std::move(entry));
}

void MessageLog::logHostLine(int severity, std::string_view text) {
    std::lock_guard lock(mutex_);
    LogEntry entry;
    // The text is not a format here: a percent sign in it stays as it is.
    entry.line = shown(std::string(severityPrefix(severity)) + std::string(text));
    append(std::move(entry));
}

void MessageLog::append(LogEntry entry) {
    // Checked only after formatting, so the values of a dropped message have been read all the
    // same.
    if (threadIsQuiet) return;
    entries_.push_back(std::move(entry));
    // The sink gets a reference into entries_, which a later entry may invalidate when the list
    // grows; a sink that keeps the entry must copy it.
    if (sink_) sink_(entries_.back());
}

void MessageLog::clear() noexcept {
    std::lock_guard lock(mutex_);
    // The secrets and the sink stay in place.
    entries_.clear();
}

void MessageLog::setSink(std::function<void(const LogEntry&)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

std::vector<int32_t> MessageLog::numbers() const {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> result;
    for (const LogEntry& entry : entries_) {
        if (entry.numbered) result.push_back(entry.number);
    }
    return result;
}

std::vector<LogEntry> MessageLog::withNumber(int32_t number) const {
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> result;
    for (const LogEntry& entry : entries_) {
        // Free lines carry number 0, so the flag is needed to keep them out when 0 is asked for.
        if (entry.numbered && entry.number == number) result.push_back(entry);
    }
    return result;
}

std::string MessageLog::text() const {
    std::lock_guard lock(mutex_);
    std::string result;
    for (const LogEntry& entry : entries_) result += entry.line + '\n';
    return result;
}

}  // namespace zxhost

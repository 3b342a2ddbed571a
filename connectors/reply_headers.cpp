/*
 * Reads a reply's header lines one at a time and decides whether the transfer may go on. take
 * counts each line against the header limit, tells status lines and blank lines apart from fields,
 * and passes a field's trimmed name and value to takeField, which checks the length and the
 * encoding and keeps Retry-After. The first refusal is final: its text is stored, and every later
 * call of take returns false.
 */
#include "connectors/reply_headers.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>

#include "connectors/client_limits.h"
#include "protocol/escaped_text.h"

namespace zxconnectors {

namespace {

// The longest Retry-After kept, in seconds (a day): a wait longer than any
// time-out is given up at once, so larger values need not be told apart.
constexpr int64_t longestRetryAfterSeconds = 86400;

std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Header names and codings compare without regard to case. The casts matter because tolower is
// undefined for negative char values.
bool sameName(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits as a number, saturating at the largest size.
std::size_t saturatedNumber(std::string_view digits) {
    std::size_t value = 0;
    for (char digit : digits) {
        std::size_t next = static_cast<std::size_t>(digit - '0');
        // Tests before multiplying, so value * 10 + next cannot wrap. If the largest size were
        // 255, 25 followed by 5 would pass as 255, while 25 followed by 6 would saturate, 25 being
        // above (255 - 6) / 10 = 24.
        if (value > (std::numeric_limits<std::size_t>::max() - next) / 10) return std::numeric_limits<std::size_t>::max();
        value = value * 10 + next;
    }
    return value;
}

}  // namespace

std::optional<Milliseconds> parseRetryAfter(std::string_view text) {
    std::string_view value = trimmed(text);
    if (value.empty()) return std::nullopt;
    if (allDigits(value)) {
        // "120" gives 120000 ms; "999999" is cut to 86400 seconds. Saturation keeps a very long
        // number from wrapping to a short wait.
        auto seconds = static_cast<int64_t>(std::min<std::size_t>(saturatedNumber(value), longestRetryAfterSeconds));
        return Milliseconds{seconds * 1000};
    }
    // curl_getdate reads a C text: a value holding a NUL is no date.
    if (value.find('\0') != std::string_view::npos) return std::nullopt;
    std::string date(value);
    time_t when = curl_getdate(date.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    time_t now = std::time(nullptr);
    int64_t seconds = when > now ? std::min<int64_t>(static_cast<int64_t>(when - now), longestRetryAfterSeconds) : 0;
    return Milliseconds{seconds * 1000};
}

bool ReplyHeaders::take(std::string_view line) {
    if (refused()) return false;
    // Compares with the room left instead of adding, which could overflow. With a limit of 100 and
    // 90 bytes taken, a line of 10 passes and one of 11 is refused.
    if (line.size() > headerLimit_ - std::min(bytes_, headerLimit_)) {
        return refuse("the reply's headers are beyond " + std::to_string(headerLimit_) + " bytes (" +
                      headerBytesVariable + ")",
                      true);
    }
    bytes_ += line.size();
    if (line.substr(0, 5) == "HTTP/") {
        // Only what belongs to one reply is reset here; bytes_ runs on over the whole transfer.
        retryAfter_.reset();  // the next reply starts
        ended_ = false;
        return true;
    }
    if (trimmed(line).empty()) {
        ended_ = true;
        return true;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;  // the blank line at the end, or a folded line
    return takeField(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
}

bool ReplyHeaders::takeField(std::string_view name, std::string_view value) {
    if (sameName(name, "Content-Length")) return checkLength(value);
    if (sameName(name, "Content-Encoding")) return checkEncoding(value);
    if (sameName(name, "Retry-After")) retryAfter_ = parseRetryAfter(value);
    return true;
}

bool ReplyHeaders::checkLength(std::string_view value) {
    if (!allDigits(value)) return true;  // libcurl refuses a length that is not one
    // A length too large for the type saturates instead of wrapping to a small number that would
    // pass the limit. A length equal to the limit is accepted.
    std::size_t length = saturatedNumber(value);
    if (length <= bodyLimit_) return true;
    return refuse("the reply's body is announced as " + std::string(value) + " bytes, beyond the limit of " +
                  std::to_string(bodyLimit_) + " bytes (" + replyBytesVariable + ")",
                  true);
}

// Checks each coding of a comma-separated list. In "gzip, br" with gzip accepted, the first coding
// passes, start moves to 5, and "br" is refused. Empty entries are skipped, and the last entry
// ends the loop by moving start past the size.
bool ReplyHeaders::checkEncoding(std::string_view value) {
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = std::min(value.find(',', start), value.size());
        std::string_view coding = trimmed(value.substr(start, comma - start));
        bool gzip = sameName(coding, "gzip") || sameName(coding, "x-gzip");
        if (!coding.empty() && !sameName(coding, "identity") && !(gzip && gzipAccepted_)) {
            return refuse("the reply's body is encoded as \"" + zxprotocol::escapedText(coding) +
                          "\", which the connector did not ask for",
                          false);
        }
        start = comma + 1;
    }
    return true;
}

// The reason must not be empty, since refused() goes by the text alone. Returns false so that a
// check can return the refusal directly.
bool ReplyHeaders::refuse(std::string reason, bool beyondLimit) {
    refusal_ = std::move(reason);
    beyondLimit_ = beyondLimit;
    return false;
}

}  // namespace zxconnectors

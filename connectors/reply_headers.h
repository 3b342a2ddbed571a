// The header lines of an HTTP reply as libcurl hands them to its header
// callback, one line at a time, read before any byte of the body:
//
// - every line counts towards the header limit, status lines and the blank
//   lines that end each header block included, over every reply of the
//   transfer (libcurl keeps them all); past the limit the transfer stops;
// - a Content-Length beyond the body limit stops the transfer before the
//   body is read (a compressed body is never shorter than its length says,
//   so this refuses nothing the body limit would let through);
// - a Content-Encoding other than identity, or gzip when gzip was asked
//   for, stops it: the body could not be read;
// - Retry-After, as delta-seconds or an HTTP date, is kept for a resend.
//
// A status line starts the next reply (an interim 1xx one, or one of an
// authentication round): what was kept of the one before is forgotten.
#ifndef ZXCONNECTORS_REPLY_HEADERS_H
#define ZXCONNECTORS_REPLY_HEADERS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/outcome.h"

namespace zxconnectors {

class ReplyHeaders {
public:
    ReplyHeaders(std::size_t headerLimit, std::size_t bodyLimit, bool gzipAccepted) noexcept
        : headerLimit_(headerLimit), bodyLimit_(bodyLimit), gzipAccepted_(gzipAccepted) {}

    // Takes one line, its CR LF included; false when the transfer must stop
    // (refusal() says why).
    bool take(std::string_view line);

    const std::optional<Milliseconds>& retryAfter() const noexcept { return retryAfter_; }
    // Whether the blank line that ends a reply's headers has come: before
    // it, a transfer that fails for want of memory failed on a header line
    // too long for libcurl to hold (it hands over only whole lines).
    bool ended() const noexcept { return ended_; }
    bool refused() const noexcept { return !refusal_.empty(); }
    const std::string& refusal() const noexcept { return refusal_; }
    // Whether the refusal is of a limit (the headers' bytes, the announced
    // length), rather than of a body that could not be read.
    bool beyondLimit() const noexcept { return beyondLimit_; }

private:
    bool takeField(std::string_view name, std::string_view value);
    bool checkLength(std::string_view value);
    bool checkEncoding(std::string_view value);
    bool refuse(std::string reason, bool beyondLimit);

    std::size_t headerLimit_;
    std::size_t bodyLimit_;
    bool gzipAccepted_;
    std::size_t bytes_ = 0;
    bool ended_ = false;
    std::optional<Milliseconds> retryAfter_;
    std::string refusal_;
    bool beyondLimit_ = false;
};

// Retry-After as delta-seconds or an HTTP date (a date past gives 0);
// nothing for a value that is neither.
std::optional<Milliseconds> parseRetryAfter(std::string_view value);

}  // namespace zxconnectors

#endif

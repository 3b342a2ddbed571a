// The connector's handling of HTTP reply headers (connectors/reply_headers.h)
// over arbitrary header blocks, cut into lines as libcurl hands them over:
// the header byte limit, Content-Length against the body limit,
// Content-Encoding, Retry-After. The first bytes choose the limits and
// whether gzip was asked for; the rest is the header block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/escaped_text.h"
#include "connectors/reply_headers.h"

namespace {

// A refusal is one line of printable text: escaped, it reads the same.
void checkRefusal(const zxconnectors::ReplyHeaders& headers) {
    if (headers.refused() && zxprotocol::escapedText(headers.refusal()) != headers.refusal()) __builtin_trap();
}

void checkRetryAfter(const zxconnectors::ReplyHeaders& headers) {
    const auto& wait = headers.retryAfter();
    if (wait && (wait->count() < 0 || wait->count() > int64_t{86400} * 1000)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    std::size_t headerLimit = std::size_t{1} << (data[0] % 20);  // 1 byte to 512 KiB
    std::size_t bodyLimit = std::size_t{1} << (data[1] % 40);
    bool gzipAccepted = (data[2] & 1) != 0;
    std::string_view block(reinterpret_cast<const char*>(data) + 3, size - 3);

    zxconnectors::ReplyHeaders headers(headerLimit, bodyLimit, gzipAccepted);
    std::size_t taken = 0;
    bool stopped = false;
    while (!block.empty()) {
        std::size_t end = block.find('\n');
        std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
        block.remove_prefix(line.size());
        bool going = headers.take(line);
        if (stopped && going) __builtin_trap();  // a stopped transfer stays stopped
        if (going != !headers.refused()) __builtin_trap();
        if (going) taken += line.size();
        stopped = stopped || !going;
        checkRefusal(headers);
        checkRetryAfter(headers);
    }
    if (taken > headerLimit) __builtin_trap();  // never more than the limit is let through
    // The parser of Retry-After alone, on the whole input as one value.
    auto wait = zxconnectors::parseRetryAfter(std::string_view(reinterpret_cast<const char*>(data), size));
    if (wait && wait->count() < 0) __builtin_trap();
    return 0;
}

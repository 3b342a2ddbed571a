// The connector's reading of HTTP reply headers, line by line as libcurl
// hands them over: the header byte limit over every reply of a transfer,
// Content-Length against the body limit, Content-Encoding, Retry-After.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "connectors/reply_headers.h"
#include "tests/support/named_cases.h"

namespace {

using zxconnectors::Milliseconds;
using zxconnectors::ReplyHeaders;
using zxtest::PrintTo;

// One reply, fed line by line to a fresh ReplyHeaders, and the exact refusal it should end with.
struct HeaderCase {
    const char* name;
    std::vector<std::string> lines;
    bool gzipAccepted;
    const char* refusal;  // "" when every line is taken
};

class ReplyHeadersTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReplyHeadersTest, TakesOrRefusesTheBlock) {
    const HeaderCase& test = GetParam();
    ReplyHeaders headers(100, 1000, test.gzipAccepted);  // 100 header bytes, 1000 body bytes
    bool going = true;
    // The short circuit stops feeding at the first refused line, as a transfer would stop there;
    // the refusal compared below is therefore the first one.
    for (const std::string& line : test.lines) going = going && headers.take(line);
    EXPECT_EQ(headers.refusal(), test.refusal);
    EXPECT_EQ(going, std::string(test.refusal).empty());
    if (!going) {
        // Even a harmless line must be refused after a refusal, so the refused state has to be
        // remembered and not worked out anew for each line.
        EXPECT_FALSE(headers.take("X: after\r\n")) << "a stopped transfer stays stopped";
    }
}

// A length of exactly 1000 passes and 1001 does not, so the body limit is inclusive. A length too
// big for 64 bits is quoted digit for digit. In LinesPastTheHeaderLimit the lines count 17, 47 and
// 47 bytes with their line ends, 111 in all. Four interim replies of 25 bytes make 100, and the
// final status line brings 117, which shows that the count is not restarted per reply. In "gzip,
// br" the first coding is accepted and only the second is named, its control byte written as an
// escape.
INSTANTIATE_TEST_SUITE_P(
    Headers, ReplyHeadersTest,
    ::testing::Values(
        HeaderCase{"WithinTheLimits", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n", "\r\n"}, false, ""},
        HeaderCase{"LengthBeyondTheBody",
                   {"HTTP/1.1 200 OK\r\n", "content-length:  1001 \r\n"},
                   false,
                   "the reply's body is announced as 1001 bytes, beyond the limit of 1000 bytes (ZXSRV_MAX_REPLY_BYTES)"},
        HeaderCase{"LengthPastEveryNumber",
                   {"HTTP/1.1 200 OK\r\n", "Content-Length: 99999999999999999999999999\r\n"},
                   false,
                   "the reply's body is announced as 99999999999999999999999999 bytes, beyond the limit of 1000 bytes "
                   "(ZXSRV_MAX_REPLY_BYTES)"},
        HeaderCase{"LinesPastTheHeaderLimit",
                   {"HTTP/1.1 200 OK\r\n", "X-A: " + std::string(40, 'a') + "\r\n", "X-B: " + std::string(40, 'b') + "\r\n"},
                   false,
                   "the reply's headers are beyond 100 bytes (ZXSRV_MAX_HEADER_BYTES)"},
        HeaderCase{"InterimRepliesCountToo",
                   {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 100 Continue\r\n",
                    "\r\n", "HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"},
                   false,
                   "the reply's headers are beyond 100 bytes (ZXSRV_MAX_HEADER_BYTES)"},
        HeaderCase{"GzipAskedFor", {"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip\r\n"}, true, ""},
        HeaderCase{"GzipNotAskedFor",
                   {"HTTP/1.1 200 OK\r\n", "Content-Encoding: GZIP\r\n"},
                   false,
                   "the reply's body is encoded as \"GZIP\", which the connector did not ask for"},
        HeaderCase{"AnotherCodingBehindGzip",
                   {"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip, br\x1b\r\n"},
                   true,
                   "the reply's body is encoded as \"br\\x1b\", which the connector did not ask for"},
        HeaderCase{"IdentityIsNoCoding", {"HTTP/1.1 200 OK\r\n", "Content-Encoding: identity\r\n"}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Two replies pass through one object, as when a refused login is followed by another answer. The
// 9 seconds of the 401 must not survive: the 503 says 3, padded with spaces, which gives 3000 ms.
TEST(ReplyHeaders, RetryAfterIsTheFinalReplysOwn) {
    ReplyHeaders headers(65536, 1000, false);
    for (const char* line : {"HTTP/1.1 401 Unauthorized\r\n", "Retry-After: 9\r\n", "\r\n", "HTTP/1.1 503 Busy\r\n",
                             "Retry-After:  3 \r\n", "\r\n"}) {
        ASSERT_TRUE(headers.take(line));
    }
    EXPECT_EQ(headers.retryAfter(), std::optional<Milliseconds>(3000));
    EXPECT_TRUE(headers.ended());
    // A status line alone starts a new reply, so it must clear both the wait and the ended state
    // before any other header arrives.
    ASSERT_TRUE(headers.take("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(headers.retryAfter(), std::nullopt) << "a later reply without one has none";
    EXPECT_FALSE(headers.ended());
}

// A header value and the wait it stands for; nullopt means the value is not usable, which differs
// from a wait of zero.
struct RetryAfterCase {
    const char* name;
    const char* value;
    std::optional<Milliseconds> wait;
};

class RetryAfterTest : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterTest, ReadsSecondsOrADate) {
    EXPECT_EQ(zxconnectors::parseRetryAfter(GetParam().value), GetParam().wait);
}

// Seconds become milliseconds, so 120 gives 120000. A number too big for 64 bits is capped at a
// day, 24 * 60 * 60 * 1000 = 86400000 ms. A date already past means no wait at all, not an
// unreadable value, and being years back it gives zero whatever the clock says today. Negative
// numbers, words and blanks give nothing.
INSTANTIATE_TEST_SUITE_P(
    Headers, RetryAfterTest,
    ::testing::Values(RetryAfterCase{"Seconds", "120", Milliseconds{120000}},
                      RetryAfterCase{"HugeSecondsAreADay", "99999999999999999999", Milliseconds{86400000}},
                      RetryAfterCase{"DatePast", "Wed, 21 Oct 2015 07:28:00 GMT", Milliseconds{0}},
                      RetryAfterCase{"Negative", "-5", std::nullopt},
                      RetryAfterCase{"Words", "soon", std::nullopt},
                      RetryAfterCase{"Empty", "  ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Checks the access log's text form: one line per record, with fixed field names and the peer's
 * texts made harmless to the line's layout. Most tests call the formatter directly with a chosen
 * time; the last goes through the log object and its sink, which may be missing.
 */
#include "server/access_log.h"

#include <gtest/gtest.h>

namespace {

TEST(AccessLog, LineHoldsEveryFieldInOrder) {
    zxserver::AccessRecord record{"127.0.0.1:4242", "wireline", "run echo", 503, 17, 12, "ann"};
    // Milliseconds since 1970; the final 125 is the fraction .125 in the line.
    auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709649000125));
    EXPECT_EQ(zxserver::formatAccessLine(record, when),
              "2024-03-05T14:30:00.125Z peer=127.0.0.1:4242 form=wireline request=\"run echo\" status=503 rows=17 "
              "ms=12 user=ann");
}

TEST(AccessLog, PeerTextsCannotForgeFieldsOrLines) {
    zxserver::AccessRecord record{"::1:1", "http", "GET /a\"\nb\\c\x7f", 404, 0, 0, "bob smith\r\nuser=root"};
    std::string line = zxserver::formatAccessLine(record, std::chrono::system_clock::time_point());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // Quote, line feed, backslash and DEL each become one question mark. A blank stays in the
    // quoted request but is replaced in the unquoted user, where it would start a new field.
    EXPECT_NE(line.find("request=\"GET /a??b?c?\""), std::string::npos) << line;
    EXPECT_NE(line.find(" user=bob?smith??user=root"), std::string::npos) << line;
    EXPECT_EQ(zxserver::printable(std::string(500, 'x')).size(), 200u);
}

TEST(AccessLog, NoUserShowsAsADash) {
    zxserver::AccessRecord record{"p", "https", "GET /v1/version", 200, 0, 0, ""};
    std::string line = zxserver::formatAccessLine(record, std::chrono::system_clock::time_point());
    // 7 is the length of " user=-", so the dash must end the line.
    EXPECT_EQ(line.substr(line.size() - 7), " user=-");
    EXPECT_EQ(line.rfind("1970-01-01T00:00:00.000Z ", 0), 0u) << line;
}

TEST(AccessLog, WritesToTheSinkOnlyWhenThereIsOne) {
    std::vector<std::string> lines;
    zxserver::AccessLog log([&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(log.enabled());
    log.write({"p", "http", "GET /", 200, 0, 0, ""});
    ASSERT_EQ(lines.size(), 1u);
    zxserver::AccessLog silent(nullptr);
    EXPECT_FALSE(silent.enabled());
    silent.write({"p", "http", "GET /", 200, 0, 0, ""});  // no sink, nothing happens
}

}  // namespace

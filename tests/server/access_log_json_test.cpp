// The access log's JSON form: each line read back by RapidJSON's parser,
// with encoding validation, for texts a hostile peer chooses (quotes,
// control bytes, malformed UTF-8), for every kind of line; and zxsrvd run
// with --access-log-format json over a hostile service name and failed
// logins.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "protocol/scram.h"
#include "protocol/utf8_check.h"
#include "protocol/wireline.h"
#include "server/access_log.h"
#include "server/access_log_json.h"
#include "tests/server/server_fixture.h"
#include "tests/server/wireline_client.h"
#include "tests/support/child_process.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

// Expected texts below hold one of these for each byte that could not be read, not one for a whole
// broken sequence.
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

// The line parsed; a failure names the offset and the reason.
::testing::AssertionResult parsed(const std::string& line, rapidjson::Document& document) {
    // The flag makes RapidJSON check the encoding of the texts it reads; without it, malformed
    // UTF-8 inside a text would pass through unnoticed. Giving the size makes the parse cover the
    // whole line, so anything left after the object is a parse error too.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
    if (document.HasParseError()) {
        return ::testing::AssertionFailure() << "not JSON at " << document.GetErrorOffset() << " ("
                                             << rapidjson::GetParseError_En(document.GetParseError()) << "): " << line;
    }
    // A bare number or text is JSON as well, but the tests look members up by name, which needs an
    // object.
    if (!document.IsObject()) return ::testing::AssertionFailure() << "not an object: " << line;
    // Stricter than JSON, which allows DEL and well-formed UTF-8 unescaped: the writer has to
    // escape both. A line break fails here too, so the line must come without its end.
    for (char character : line) {
        // Where char is signed, 0xC3 would otherwise be reported as -61 instead of 195.
        auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte > 0x7E) {
            return ::testing::AssertionFailure() << "byte " << int(byte) << " is not printable ASCII: " << line;
        }
    }
    return ::testing::AssertionSuccess();
}

// A member's text, or nothing for null (and for a member that is not there).
std::optional<std::string> textOf(const rapidjson::Value& object, const char* name) {
    auto member = object.FindMember(name);
    // Null and missing read alike so that one list of expected texts serves both fronts: a
    // wireline line has no "path" at all, an HTTP line may have a null one. Where the difference
    // matters, keysOf tells them apart.
    if (member == object.MemberEnd() || member->value.IsNull()) return std::nullopt;
    // A number or an object in place of a text gives a marker that matches none of the expected
    // texts, so the comparison fails and shows it.
    if (!member->value.IsString()) return "(not a text)";
    // The length keeps NUL bytes, which a C string would end at; the ControlBytes case has one.
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// The names in the order of the line. RapidJSON keeps a repeated name as a further member, so a
// duplicate shows up here, while FindMember would give just one of the two.
std::vector<std::string> keysOf(const rapidjson::Value& object) {
    std::vector<std::string> keys;
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        keys.emplace_back(member->name.GetString());
    }
    return keys;
}

// A fixed time for the formatter, so that the "time" field can be compared with a constant.
const auto epoch = std::chrono::system_clock::time_point();

// ---- Texts a peer chooses ----

struct HostileCase {
    const char* name;
    std::string text;      // sent as the user, the service and in the request
    std::string expected;  // read back
};

class HostileText : public ::testing::TestWithParam<HostileCase> {};

// Puts one hostile text in three places of a record, formats it and reads it back. For a, 0xFF, b
// the path must come back as /v1/services/a, U+FFFD, b: the fixed part untouched, the bad byte
// replaced, the rest kept.
TEST_P(HostileText, GivesValidJsonOfPrintableAsciiThatReadsBack) {
    const HostileCase& hostile = GetParam();
    // The values stand in the record's order: peer, form, request, status, rows, milliseconds,
    // user, service, and then bytes, left out here.
    zxserver::AccessRecord record{"127.0.0.1:1", "http", "GET /v1/services/" + hostile.text, 404, 0, 0, hostile.text,
                                  hostile.text};
    rapidjson::Document document;
    ASSERT_TRUE(parsed(zxserver::formatAccessJson(record, epoch), document));
    EXPECT_EQ(textOf(document, "user"), hostile.expected);
    EXPECT_EQ(textOf(document, "service"), hostile.expected);
    EXPECT_EQ(textOf(document, "path"), "/v1/services/" + hostile.expected);
    EXPECT_EQ(textOf(document, "request"), "GET /v1/services/" + hostile.expected);
    // 13 is the length of httpKeys below. A text that broke out of its quotes and added a "status"
    // of its own would make it 14, even though that name is already there.
    EXPECT_EQ(keysOf(document).size(), 13u) << "a text from the peer made or hid a field";
}

// The first cases must come back unchanged, since escaping is undone by the parser; the malformed
// ones come back with U+FFFD. ControlBytes gives its length, 7, because a plain literal would stop
// at the NUL. AStrayByte is split into two literals because the b would otherwise be read as a
// further hex digit of \xff. ASurrogate is three bytes in the shape of a character, but UTF-8 does
// not allow surrogates, so each byte is replaced and three marks are expected.
INSTANTIATE_TEST_SUITE_P(
    Texts, HostileText,
    ::testing::Values(
        HostileCase{"QuotesAndBackslashes", R"(a"b\"c\\)", R"(a"b\"c\\)"},
        HostileCase{"LineBreaksAndAForgedField", "x\r\n{\"status\":200}", "x\r\n{\"status\":200}"},
        HostileCase{"ControlBytes", std::string("\x1b[2J\x07\x7f\0z", 7), std::string("\x1b[2J\x07\x7f\0z", 7)},
        HostileCase{"AStrayByte", "a\xff" "b", "a" + replacement + "b"},
        HostileCase{"ACutSequence", "a\xe2\x82", "a" + replacement + replacement},
        HostileCase{"AnOverlongSlash", "\xc0\xaf", replacement + replacement},
        HostileCase{"ASurrogate", "\xed\xa0\x80", replacement + replacement + replacement},
        HostileCase{"BeyondTheLastCodePoint", "\xf4\x90\x80\x80", replacement + replacement + replacement + replacement},
        HostileCase{"WellFormedBeyondAscii", "caf\xc3\xa9 \xe2\x80\xae \xf0\x9f\x90\x8d",
                    "caf\xc3\xa9 \xe2\x80\xae \xf0\x9f\x90\x8d"}));

// The limit counts bytes of the text given, not characters and not bytes of the result: with a
// limit of 3, a, 0xFF, b, c keeps its first three bytes and comes out as five, since U+FFFD takes
// three.
struct CutCase {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
};

class CutText : public ::testing::TestWithParam<CutCase> {};

// Checks the cut text against the expected one and, apart from that, for well-formed UTF-8, so an
// expected text that itself ended inside a character would not slip through.
TEST_P(CutText, EndsBetweenCharacters) {
    std::string cut = zxserver::wellFormedText(GetParam().text, GetParam().limit);
    EXPECT_EQ(cut, GetParam().expected);
    EXPECT_TRUE(zxprotocol::isWellFormedUtf8(cut));
}

// A character split by the limit is dropped, not replaced: ab and a two-byte character make 4
// bytes, a limit of 3 would leave half of the last one, and "ab" remains. In AfterAWholeCharacter
// the same limit falls just behind the two-byte character, which stays.
INSTANTIATE_TEST_SUITE_P(
    Limits, CutText,
    ::testing::Values(CutCase{"Short", "abc", 8, "abc"}, CutCase{"Ascii", std::string(300, 'x'), 200, std::string(200, 'x')},
                      CutCase{"InsideATwoByteCharacter", "ab\xc3\xa9", 3, "ab"},
                      CutCase{"InsideAFourByteCharacter", "a\xf0\x9f\x90\x8d", 4, "a"},
                      CutCase{"AfterAWholeCharacter", "a\xc3\xa9z", 3, "a\xc3\xa9"},
                      CutCase{"AStrayByteBeforeTheCut", "a\xff" "bc", 3, "a" + replacement + "b"}));

// ---- The fields of every kind of line ----

const std::vector<std::string> httpKeys = {"time",    "peer", "front",   "user",   "request", "event",      "method",
                                           "path",    "service", "status", "rows", "bytes", "duration_ms"};
// The twelve names of a wireline line: "kind" stands where an HTTP line has "method" and "path".
// The order counts, as the vectors are compared element by element.
const std::vector<std::string> wirelineKeys = {"time",    "peer",   "front", "user",  "request",    "event", "kind",
                                               "service", "status", "rows",  "bytes", "duration_ms"};

// One record and what its line must say. The numbers, peer and front are compared with the record
// itself, so only the texts taken from the request, the user, the event and the service are
// listed.
struct LineCase {
    const char* name;
    zxserver::AccessRecord record;
    // The texts expected, in the order of parts below; nothing for null.
    std::vector<std::optional<std::string>> expected;
};
// The index here is also the index into a case's expected texts. A name added or moved needs the
// same change in each Texts list below, or the loop compares the wrong field or reads past the
// list's end.
const std::vector<const char*> parts = {"user", "request", "event", "method", "path", "kind", "service"};

class AccessJsonLine : public ::testing::TestWithParam<LineCase> {};

// Formats the record and checks the line in three steps: the names and their order, the texts by
// way of parts, then the fields copied from the record.
TEST_P(AccessJsonLine, TakesTheRequestApart) {
    const zxserver::AccessRecord& record = GetParam().record;
    rapidjson::Document document;
    ASSERT_TRUE(parsed(zxserver::formatAccessJson(record, epoch), document));
    // Both "http" and "https" take the HTTP names. This also proves that a field without a value
    // is written as null and not left out, which textOf could not tell.
    EXPECT_EQ(keysOf(document), record.form == "wireline" ? wirelineKeys : httpKeys);
    for (std::size_t index = 0; index < parts.size(); ++index) {
        EXPECT_EQ(textOf(document, parts[index]), GetParam().expected[index]) << parts[index];
    }
    EXPECT_EQ(textOf(document, "time"), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(textOf(document, "peer"), record.peer);
    EXPECT_EQ(textOf(document, "front"), record.form);
    // The typed getters require numbers: a status written as a text "404" would not do.
    EXPECT_EQ(document["status"].GetInt(), record.status);
    EXPECT_EQ(document["rows"].GetUint64(), record.rows);
    EXPECT_EQ(document["bytes"].GetUint64(), record.bytes);
    EXPECT_EQ(document["duration_ms"].GetInt64(), record.milliseconds);
}

// The line written when a login back-off begins. The event is what marks it: with it set, the
// request text is kept whole but method, path, kind and service are expected to be null on both
// fronts.
zxserver::AccessRecord backoffRecord(const char* form) {
    zxserver::AccessRecord record{"10.0.0.9:5", form, "login back-off: 5 failed logins of this user", 429, 0, 0, "ann"};
    record.event = "login back-off";
    return record;
}

using Texts = std::vector<std::optional<std::string>>;
const std::nullopt_t none = std::nullopt;

// An HTTP request is split at its first blank, so "GET /v1/services/a b" gives the path
// "/v1/services/a b", blank included. A wireline request's first word is its kind: "run my
// service" gives "run", and "hello" is its own kind. An empty user and the request "-", used when
// no request line was read, become null.
INSTANTIATE_TEST_SUITE_P(
    Lines, AccessJsonLine,
    ::testing::Values(
        LineCase{"HttpRun",
                 {"127.0.0.1:40312", "http", "POST /v1/services/echo/run", 200, 3, 7, "ann", "echo", 181},
                 Texts{"ann", "POST /v1/services/echo/run", none, "POST", "/v1/services/echo/run", none, "echo"}},
        LineCase{"HttpsPathWithABlank",
                 {"[::1]:2", "https", "GET /v1/services/a b", 404, 0, 0, "", "a b", 90},
                 Texts{none, "GET /v1/services/a b", none, "GET", "/v1/services/a b", none, "a b"}},
        LineCase{"RefusedBeforeTheRequestLine",
                 {"127.0.0.1:3", "http", "-", 408, 0, 0, ""},
                 Texts{none, none, none, none, none, none, none}},
        LineCase{"WirelineRunOfANameWithBlanks",
                 {"127.0.0.1:4", "wireline", "run my service", 200, 2, 1, "bob", "my service", 64},
                 Texts{"bob", "run my service", none, none, none, "run", "my service"}},
        LineCase{"WirelineHello",
                 {"127.0.0.1:5", "wireline", "hello", 401, 0, 0, "mallory"},
                 Texts{"mallory", "hello", none, none, none, "hello", none}},
        LineCase{"WirelineConnectionRefused",
                 {"127.0.0.1:6", "wireline", "connection", 503, 0, 0, ""},
                 Texts{none, "connection", none, none, none, "connection", none}},
        LineCase{"HttpBackoff", backoffRecord("http"),
                 Texts{"ann", "login back-off: 5 failed logins of this user", "login back-off", none, none, none,
                       none}},
        LineCase{"WirelineBackoff", backoffRecord("wireline"),
                 Texts{"ann", "login back-off: 5 failed logins of this user", "login back-off", none, none, none,
                       none}}));

struct PathCase {
    const char* name;
    const char* path;
    const char* service;
};

class ServiceOfPath : public ::testing::TestWithParam<PathCase> {};

// An empty result means that the path names no service.
TEST_P(ServiceOfPath, IsTheNameOfADescribeOrARunOnly) {
    EXPECT_EQ(zxserver::serviceOfPath(GetParam().path), GetParam().service);
}

// Two shapes give a name: /v1/services/NAME and /v1/services/NAME/run. Any other ending, such as
// /fields, gives nothing even though a name stands in the middle, and so does an empty name after
// the last slash.
INSTANTIATE_TEST_SUITE_P(Paths, ServiceOfPath,
                         ::testing::Values(PathCase{"Describe", "/v1/services/date_parse", "date_parse"},
                                           PathCase{"Run", "/v1/services/echo/run", "echo"},
                                           PathCase{"Catalog", "/v1/services", ""},
                                           PathCase{"CatalogWithASlash", "/v1/services/", ""},
                                           PathCase{"DeeperPath", "/v1/services/echo/fields", ""},
                                           PathCase{"OtherEndpoint", "/v1/version", ""},
                                           PathCase{"LookAlike", "/v2/services/echo", ""}));

TEST(AccessLogJson, TheLogWritesTheFormatItWasGiven) {
    std::vector<std::string> lines;
    // Both logs below share this sink, so lines[0] is the JSON line and lines[1] the text line.
    auto sink = [&](const std::string& line) { lines.push_back(line); };
    zxserver::AccessRecord record{"p:1", "http", "GET /v1/version", 200, 0, 0, "ann"};
    zxserver::AccessLog(sink, zxserver::AccessLogFormat::json).write(record);
    zxserver::AccessLog(sink).write(record);
    // Stops the test here if a line is missing, since both are indexed next.
    ASSERT_EQ(lines.size(), 2u);
    rapidjson::Document document;
    EXPECT_TRUE(parsed(lines[0], document));
    // write stamps the line with a time of its own, so the search begins at the peer behind it.
    EXPECT_NE(lines[1].find(" peer=p:1 form=http request=\"GET /v1/version\""), std::string::npos)
        << "the text form stays the default: " << lines[1];
}

// ---- zxsrvd --access-log-format json, over the wire ----

std::string readText(const std::string& path) {
    // A file that cannot be opened gives an empty text. The search for passwords would then find
    // nothing, but the line counts at the end of the test would fail.
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Encodes every byte, letters too, so no character needs a rule of its own: q is 0x71 and becomes
// %71, 0xFF becomes %FF.
std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char character : text) {
        // The byte must be unsigned: a negative char shifted right would index before the table.
        auto byte = static_cast<unsigned char>(character);
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

// Runs the real program, sends it the same hostile name over both fronts, fails three logins,
// stops it and then reads all it wrote to its error output.
TEST(ZxsrvdJsonLog, EveryLineOfAHostileRunIsJsonWithoutACredential) {
    zxtest::ScratchDirectory directory;
    std::string users = zxtest::writeUsersFile(directory, {{"ann", "apple-pie"}});
    zxtest::ChildSetup setup;
    // Port 0 lets the system choose free ports, so the real ones are read from the program's first
    // line. Two failures start the back-off, and a minute of it is long enough for the next
    // attempt to fall inside.
    setup.arguments = {"--http-port", "0", "--wireline-port", "0", "--users", users, "--access-log-format", "json",
                       "--login-failures", "2", "--login-backoff-ms", "60000"};
    setup.errorFile = directory.file("stderr");
    zxtest::ChildProcess program(ZXSRVD_PATH, setup);
    auto listening = program.line();
    ASSERT_TRUE(listening) << readText(setup.errorFile);
    int httpPort = 0, wirelinePort = 0;
    // sscanf returns how many values it read; 2 means both ports are known.
    ASSERT_EQ(std::sscanf(listening->c_str(), "zxsrvd listening: http=%d wireline=%d", &httpPort, &wirelinePort), 2)
        << *listening;

    const std::string hostile = std::string("q\"uo\\te\n{\"user\":\"root\"}\x1b[31m\x7f\xff\xfe caf\xc3\xa9");
    // What the log should give back: 0xFF and 0xFE each become U+FFFD and the rest stays. The name
    // is far shorter than 200 bytes, so nothing is cut.
    const std::string shown = zxserver::wellFormedText(hostile, 200);
    {
        zxtest::WirelineClient wireline(wirelinePort);
        auto welcome = wireline.greet("ann", "apple-pie");
        ASSERT_TRUE(welcome && welcome->type == zxprotocol::FrameType::welcome);
        ASSERT_TRUE(wireline.send(zxprotocol::FrameType::describeRequest, zxprotocol::encodeText(hostile)));
        EXPECT_EQ(zxtest::errorIn(wireline.receive()).status, 404);
    }
    httplib::Client http("127.0.0.1", httpPort);
    http.set_basic_auth("ann", "apple-pie");
    // Sent raw, the line break in the name would end the request line early.
    auto described = http.Get("/v1/services/" + percentEncoded(hostile));
    ASSERT_TRUE(described);
    EXPECT_EQ(described->status, 404);
    http.set_basic_auth("ann", "wrong-guess");
    // Attempts 1 and 2 are the two failures allowed and get 401; the third finds the back-off
    // begun and gets 429.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto refused = http.Get("/v1/version");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, attempt < 2 ? 401 : 429) << "attempt " << attempt + 1;
    }
    program.signal(SIGTERM);
    // The log is read after the program has ended, so its last lines are there too.
    ASSERT_EQ(program.exitStatus(), std::optional<int>(0));

    std::string log = readText(setup.errorFile);
    EXPECT_EQ(log.find("apple-pie"), std::string::npos) << "a password is in the log";
    EXPECT_EQ(log.find("wrong-guess"), std::string::npos) << "a password is in the log";
    int hostileLines = 0, refusals = 0, backoffs = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("zxsrvd: ", 0) == 0) continue;  // the server's own lines: settings, stop; not the access log
        rapidjson::Document document;
        ASSERT_TRUE(parsed(line, document));
        // A null service reads as nothing and equals no text, so lines without a service are
        // passed over.
        if (textOf(document, "service") == shown) {
            ++hostileLines;
            EXPECT_EQ(textOf(document, "user"), "ann");
            EXPECT_EQ(document["status"].GetInt(), 404) << line;
        }
        // Counts the two failed logins; the third attempt was answered with 429 and is not among
        // them.
        if (document["status"].GetInt() == 401) {
            ++refusals;
            EXPECT_EQ(textOf(document, "user"), "ann") << line;
            EXPECT_EQ(textOf(document, "path"), "/v1/version") << line;
        }
        if (textOf(document, "event") == "login back-off") {
            ++backoffs;
            EXPECT_EQ(textOf(document, "user"), "ann") << line;
            EXPECT_EQ(textOf(document, "front"), "http") << line;
        }
    }
    EXPECT_EQ(hostileLines, 2) << "the describe over wireline and over HTTP\n" << log;
    EXPECT_EQ(refusals, 2) << log;
    EXPECT_EQ(backoffs, 2) << "one line for the user and one for the peer, when the back-off began\n" << log;
}

}  // namespace

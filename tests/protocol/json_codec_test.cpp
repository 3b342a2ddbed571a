#include "protocol/json_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

zxprotocol::RunRequest sampleRequest() {
    zxprotocol::RunRequest request;
    request.inputs = {{"NAME", zxprotocol::typeString, 400}, {"N", zxprotocol::typeInteger, 32}};
    request.rows.reset(2);
    request.rows.appendRow({"Ann \"Quote\" \\ Smith", "1"});
    request.rows.appendRow({std::nullopt, ""});
    request.rows.appendRow({"héllo\n\t\x01", std::nullopt});
    request.macros = {{"CASE", "upper"}, {"EMPTY", ""}};
    return request;
}

zxprotocol::RunReply sampleReply() {
    zxprotocol::RunReply reply;
    reply.outputs = {"X", "Y", "Z"};
    reply.rows.reset(3);
    reply.rows.appendRow({"1.5", std::nullopt, "true"});
    reply.rows.appendRow({"", "日本", "false"});
    return reply;
}

zxprotocol::ServiceDescription sampleDescription() {
    return {"echo", {{"S1", 0, 64}, {"D1", 5, 8}}, {{"S1", 0, 64}, {"B1", 1, -1}}};
}

template <class Message>
Message decoded(const std::string& body) {
    Message message;
    std::string reason;
    EXPECT_TRUE(zxprotocol::decodeJson(body, message, reason)) << reason << ": " << body;
    return message;
}

TEST(JsonCodec, EveryMessageReadsBackAsWritten) {
    EXPECT_EQ(decoded<zxprotocol::ServerVersion>(zxprotocol::encodeJson(zxprotocol::ServerVersion{9, 1})),
              (zxprotocol::ServerVersion{9, 1}));
    EXPECT_EQ(decoded<zxprotocol::ServiceDescription>(zxprotocol::encodeJson(sampleDescription())), sampleDescription());
    EXPECT_EQ(decoded<zxprotocol::RunRequest>(zxprotocol::encodeJson(sampleRequest())), sampleRequest());
    EXPECT_EQ(decoded<zxprotocol::RunReply>(zxprotocol::encodeJson(sampleReply())), sampleReply());
    zxprotocol::ErrorReply error{"Unknown service", "no service is called nosuch"};
    EXPECT_EQ(decoded<zxprotocol::ErrorReply>(zxprotocol::encodeJson(error)), error);
}

TEST(JsonCodec, WritesTheDocumentedShapes) {
    EXPECT_EQ(zxprotocol::encodeJson(zxprotocol::ServerVersion{9, 1}), R"({"major":9,"minor":1})");
    EXPECT_EQ(zxprotocol::encodeJson(zxprotocol::ErrorReply{"M", "D"}), R"({"error":{"message":"M","detail":"D"}})");
    zxprotocol::RunReply reply;
    reply.outputs = {"X"};
    reply.rows.reset(1);
    reply.rows.appendRow({"a"});
    reply.rows.appendRow({std::nullopt});
    EXPECT_EQ(zxprotocol::encodeJson(reply), R"({"outputs":["X"],"rows":[["a"],[null]]})");
}

TEST(JsonCodec, ReadsAbsentMacrosAndAbsentDetail) {
    auto request = decoded<zxprotocol::RunRequest>(R"({"inputs":[{"name":"A","type":0,"length":1}],"rows":[["x"]]})");
    EXPECT_TRUE(request.macros.empty());
    EXPECT_EQ(request.rows.rows(), 1u);
    auto error = decoded<zxprotocol::ErrorReply>(R"({"error":{"message":"M"}})");
    EXPECT_EQ(error.detail, "");
}

TEST(JsonCodec, RowsWithoutColumnsAreCounted) {
    auto request = decoded<zxprotocol::RunRequest>(R"({"inputs":[],"rows":[[],[],[]]})");
    EXPECT_EQ(request.rows.rows(), 3u);
    EXPECT_EQ(request.rows.columns(), 0u);
}

// Every prefix of a valid body: refused with a reason, never read past (the
// prefix is copied to a buffer of its own size, without a terminator, so
// that AddressSanitizer sees any read beyond it).
template <class Message>
void refuseEveryPrefix(const std::string& body) {
    for (std::size_t length = 0; length < body.size(); ++length) {
        std::unique_ptr<char[]> copy(new char[length == 0 ? 1 : length]);
        std::copy(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length), copy.get());
        Message message;
        std::string reason;
        EXPECT_FALSE(zxprotocol::decodeJson(std::string_view(copy.get(), length), message, reason)) << length;
        EXPECT_FALSE(reason.empty()) << length;
    }
}

TEST(JsonCodec, TruncatedBodiesAreRefusedWithAReason) {
    refuseEveryPrefix<zxprotocol::ServerVersion>(zxprotocol::encodeJson(zxprotocol::ServerVersion{9, 1}));
    refuseEveryPrefix<zxprotocol::ServiceDescription>(zxprotocol::encodeJson(sampleDescription()));
    refuseEveryPrefix<zxprotocol::RunRequest>(zxprotocol::encodeJson(sampleRequest()));
    refuseEveryPrefix<zxprotocol::RunReply>(zxprotocol::encodeJson(sampleReply()));
    refuseEveryPrefix<zxprotocol::ErrorReply>(zxprotocol::encodeJson(zxprotocol::ErrorReply{"m", "d"}));
}

struct MalformedRequest {
    const char* name;
    std::string body;
    const char* reasonPart;
};

class JsonRunRequestMalformed : public ::testing::TestWithParam<MalformedRequest> {};

TEST_P(JsonRunRequestMalformed, IsRefusedWithAReason) {
    zxprotocol::RunRequest request;
    std::string reason;
    EXPECT_FALSE(zxprotocol::decodeJson(GetParam().body, request, reason));
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, JsonRunRequestMalformed,
    ::testing::Values(
        MalformedRequest{"Empty", "", "not JSON"},
        MalformedRequest{"NotAnObject", "[1,2]", "not a JSON object"},
        MalformedRequest{"TrailingGarbage", R"({"inputs":[],"rows":[]} x)", "not JSON"},
        MalformedRequest{"InputsMissing", R"({"rows":[]})", "\"inputs\""},
        MalformedRequest{"InputNotAnObject", R"({"inputs":[3],"rows":[]})", "inputs[0]"},
        MalformedRequest{"TypeNotAnInteger", R"({"inputs":[{"name":"A","type":"0","length":1}],"rows":[]})", "\"type\""},
        MalformedRequest{"LengthBeyond32Bits", R"({"inputs":[{"name":"A","type":0,"length":4294967296}],"rows":[]})",
                         "\"length\""},
        MalformedRequest{"LengthAsReal", R"({"inputs":[{"name":"A","type":0,"length":1.5}],"rows":[]})", "\"length\""},
        MalformedRequest{"NameMissing", R"({"inputs":[{"type":0,"length":1}],"rows":[]})", "\"name\""},
        MalformedRequest{"RowsMissing", R"({"inputs":[]})", "\"rows\""},
        MalformedRequest{"RowTooShort", R"({"inputs":[{"name":"A","type":0,"length":1}],"rows":[[]]})", "row 0"},
        MalformedRequest{"RowNotAnArray", R"({"inputs":[{"name":"A","type":0,"length":1}],"rows":["x"]})", "row 0"},
        MalformedRequest{"ValueANumber", R"({"inputs":[{"name":"A","type":0,"length":1}],"rows":[["a"],[5]]})",
                         "row 1, value 0"},
        MalformedRequest{"MacrosNotAnArray", R"({"inputs":[],"rows":[],"macros":{}})", "\"macros\""},
        MalformedRequest{"MacroWithoutValue", R"({"inputs":[],"rows":[],"macros":[{"name":"A"}]})", "macros[0]"},
        MalformedRequest{"InvalidUtf8", "{\"inputs\":[],\"rows\":[[\"\xC3\x28\"]]}", "not JSON"},
        MalformedRequest{"DeepNesting", std::string(100000, '[') + std::string(100000, ']'), "not a JSON object"}));

// Every control character, at every place in a text long enough for
// block-wise scanning: written escaped (raw ones are not JSON) and read back;
// sent raw, it is refused wherever it stands.
TEST(JsonCodec, ControlCharactersAreEscapedAndRawOnesRefused) {
    for (int control = 1; control < 0x20; ++control) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(40, 'q');
            text[at] = static_cast<char>(control);
            zxprotocol::RunReply reply;
            reply.outputs = {"X"};
            reply.rows.reset(1);
            reply.rows.appendRow({text});
            std::string body = zxprotocol::encodeJson(reply);
            ASSERT_TRUE(std::none_of(body.begin(), body.end(), [](char byte) { return byte >= 0 && byte < 0x20; }))
                << control << " at " << at;
            EXPECT_EQ(decoded<zxprotocol::RunReply>(body), reply) << control << " at " << at;

            std::string raw = R"({"outputs":["X"],"rows":[[")" + text + R"("]]})";
            zxprotocol::RunReply refused;
            std::string reason;
            EXPECT_FALSE(zxprotocol::decodeJson(raw, refused, reason)) << control << " at " << at;
        }
    }
}

TEST(JsonCodec, RunReplyRowsMustMatchTheOutputs) {
    zxprotocol::RunReply reply;
    std::string reason;
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"outputs":["A","B"],"rows":[["x"]]})", reply, reason));
    EXPECT_NE(reason.find("row 0"), std::string::npos) << reason;
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"outputs":[1],"rows":[]})", reply, reason));
    EXPECT_NE(reason.find("output name"), std::string::npos) << reason;
    zxprotocol::ErrorReply error;
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"message":"flat"})", error, reason));
    EXPECT_NE(reason.find("\"error\""), std::string::npos) << reason;
}

TEST(JsonCodec, DescriptionCarriesTheOneRowPerInputRowPromise) {
    zxprotocol::ServiceDescription promising = sampleDescription();
    promising.oneRowPerInputRow = true;
    std::string body = zxprotocol::encodeJson(promising);
    EXPECT_NE(body.find(R"("oneRowPerInputRow":true)"), std::string::npos) << body;
    EXPECT_EQ(decoded<zxprotocol::ServiceDescription>(body), promising);
    // Absent, as older servers write it: no promise.
    auto older = decoded<zxprotocol::ServiceDescription>(R"({"name":"s","inputs":[],"outputs":[]})");
    EXPECT_FALSE(older.oneRowPerInputRow);
    zxprotocol::ServiceDescription description;
    std::string reason;
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"name":"s","inputs":[],"outputs":[],"oneRowPerInputRow":1})",
                                        description, reason));
    EXPECT_NE(reason.find("oneRowPerInputRow"), std::string::npos) << reason;
}

// The members of an object may come in any order: rows before the inputs
// (outputs) take the width of their first row, checked against them at the end.
TEST(JsonCodec, MembersReadInAnyOrder) {
    EXPECT_EQ(decoded<zxprotocol::RunRequest>(
                  R"({"macros":[{"name":"CASE","value":"upper"},{"name":"EMPTY","value":""}],)"
                  R"("rows":[["Ann \"Quote\" \\ Smith","1"],[null,""],["h\u00e9llo\n\t\u0001",null]],)"
                  R"("inputs":[{"length":400,"type":0,"name":"NAME"},{"name":"N","type":2,"length":32}]})"),
              sampleRequest());
    EXPECT_EQ(decoded<zxprotocol::RunReply>(
                  R"({"rows":[["1.5",null,"true"],["","\u65e5\u672c","false"]],"outputs":["X","Y","Z"]})"),
              sampleReply());
    auto noRows = decoded<zxprotocol::RunRequest>(R"({"rows":[],"inputs":[{"name":"A","type":0,"length":1}]})");
    EXPECT_EQ(noRows.rows.columns(), 1u);
    EXPECT_EQ(noRows.rows.rows(), 0u);

    zxprotocol::RunRequest request;
    std::string reason;
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"rows":[["a"]],"inputs":[{"name":"A","type":0,"length":1},)"
                                        R"({"name":"B","type":0,"length":1}]})",
                                        request, reason));
    EXPECT_NE(reason.find("row 0 does not hold 2 values"), std::string::npos) << reason;
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"rows":[["a"],["b","c"]],"inputs":[]})", request, reason));
    EXPECT_NE(reason.find("row 1 does not hold 1 values"), std::string::npos) << reason;
}

// Members nobody reads are skipped, whatever they hold; a member given twice
// counts once, the first time (the rows are not built twice).
TEST(JsonCodec, SkipsUnknownMembersAndReadsTheFirstOfTwins) {
    auto request = decoded<zxprotocol::RunRequest>(
        R"({"inputs":[{"name":"A","type":0,"length":1,"note":{"x":[1,2.5,true,null]}}],"rows":[["a"]],)"
        R"("rows":[["b"],["c"]],"inputs":[],"extra":[{"rows":[[]]}],"macros":[{"name":"M","value":"v","x":[]}]})");
    EXPECT_EQ(request.inputs, (std::vector<zxprotocol::Field>{{"A", 0, 1}}));
    ASSERT_EQ(request.rows.rows(), 1u);
    EXPECT_EQ(request.rows.view(0, 0), "a");
    EXPECT_EQ(request.macros, (std::vector<zxprotocol::Macro>{{"M", "v"}}));
    auto error = decoded<zxprotocol::ErrorReply>(R"({"error":{"message":"M","detail":{"not":"a text"}},"x":1})");
    EXPECT_EQ(error, (zxprotocol::ErrorReply{"M", ""}));
}

struct RefusedBody {
    const char* name;
    std::string body;
    const char* reasonPart;
};

class JsonRunReplyRefused : public ::testing::TestWithParam<RefusedBody> {};

TEST_P(JsonRunReplyRefused, WithAReason) {
    zxprotocol::RunReply reply;
    zxprotocol::DecodeResult result = zxprotocol::decodeJson(GetParam().body, reply, zxprotocol::DecodeLimits{});
    EXPECT_EQ(result.outcome, zxprotocol::DecodeOutcome::malformed) << result.reason;
    EXPECT_NE(result.reason.find(GetParam().reasonPart), std::string::npos) << result.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, JsonRunReplyRefused,
    ::testing::Values(
        // The bytes after a NUL would otherwise go unread.
        RefusedBody{"NulAfterTheBody", std::string(R"({"outputs":[],"rows":[]})") + '\0' + "[1]", "NUL byte"},
        RefusedBody{"NulWithinAText", std::string(R"({"outputs":["A"],"rows":[["a)") + '\0' + R"("]]})", "not JSON"},
        RefusedBody{"LoneSurrogateEscape", R"({"outputs":["A"],"rows":[["\udc00"]]})", "not well-formed UTF-8"},
        RefusedBody{"LoneSurrogateInAName", R"({"outputs":["\udfff"],"rows":[]})", "output name"},
        RefusedBody{"IllFormedBytes", "{\"outputs\":[\"A\"],\"rows\":[[\"\xED\xA0\x80\"]]}", "not JSON"},
        RefusedBody{"RowsMissing", R"({"outputs":[]})", "\"rows\""},
        RefusedBody{"OutputsMissing", R"({"rows":[]})", "\"outputs\""},
        RefusedBody{"RowNotAnArray", R"({"outputs":["A"],"rows":[{}]})", "row 0"},
        RefusedBody{"ValueAnArray", R"({"outputs":["A"],"rows":[[[]]]})", "row 0, value 0"},
        RefusedBody{"TooManyValues", R"({"outputs":["A"],"rows":[["a","b"]]})", "row 0 does not hold 1 values"}));

}  // namespace

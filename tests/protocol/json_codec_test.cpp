/*
 * Checks the JSON form of the protocol's messages in both directions: what is written, what is
 * read back, and which bodies are refused and why. Most tests build a message or a body with a
 * small helper, pass it through encodeJson() or decodeJson(), and compare the result with a
 * message or with exact text. The later part puts single bytes and escapes at every place of texts
 * up to 48 places long, and then looks at reusing a message and at how much room its table takes.
 * Refusals are checked by a part of the reason text, so rewording a reason can break tests here.
 */
#include "protocol/json_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

// Brings together what is easily lost on the way through JSON: quotes, a backslash, control
// characters, letters beyond ASCII, and an empty macro value. MembersReadInAnyOrder compares a
// body written out by hand with this request, so a change here needs the same change there.
zxprotocol::RunRequest sampleRequest() {
    zxprotocol::RunRequest request;
    request.inputs = {{"NAME", zxprotocol::typeString, 400}, {"N", zxprotocol::typeInteger, 32}};
    request.rows.reset(2);
    request.rows.appendRow({"Ann \"Quote\" \\ Smith", "1"});
    // A null and an empty text stand side by side because they must stay different: one is written
    // as null, the other as "".
    request.rows.appendRow({std::nullopt, ""});
    request.rows.appendRow({"héllo\n\t\x01", std::nullopt});
    request.macros = {{"CASE", "upper"}, {"EMPTY", ""}};
    return request;
}

// Also written out by hand in MembersReadInAnyOrder, so the two have to change together.
zxprotocol::RunReply sampleReply() {
    zxprotocol::RunReply reply;
    reply.outputs = {"X", "Y", "Z"};
    reply.rows.reset(3);
    reply.rows.appendRow({"1.5", std::nullopt, "true"});
    reply.rows.appendRow({"", "日本", "false"});
    return reply;
}

// The third part of a field is its length; the -1 makes sure that a negative one survives the way
// there and back.
zxprotocol::ServiceDescription sampleDescription() {
    return {"echo", {{"S1", 0, 64}, {"D1", 5, 8}}, {{"S1", 0, 64}, {"B1", 1, -1}}};
}

// Decodes a body that is meant to be valid. It uses EXPECT_TRUE because GoogleTest's ASSERT macros
// return without a value and so cannot stand in a function that returns one; after a failure the
// caller goes on with whatever the message holds.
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
    // Compares whole texts, so the order of the members and the absence of blanks between them are
    // fixed here as well as the names. Reading back alone would not notice a change to either.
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
    // Without columns there is no value from which rows could be counted, so the table has to keep
    // the number of rows by itself: three empty arrays are three rows.
    auto request = decoded<zxprotocol::RunRequest>(R"({"inputs":[],"rows":[[],[],[]]})");
    EXPECT_EQ(request.rows.rows(), 3u);
    EXPECT_EQ(request.rows.columns(), 0u);
}

// Every prefix of a valid body: refused with a reason, never read past (the
// prefix is copied to a buffer of its own size, without a terminator, so
// that AddressSanitizer sees any read beyond it).
template <class Message>
void refuseEveryPrefix(const std::string& body) {
    // Stops one short of the full body. Each body is an object whose last byte is the closing
    // brace, so every shorter piece leaves it open and cannot be valid.
    for (std::size_t length = 0; length < body.size(); ++length) {
        // For length 0 one byte is still allocated, but the view passed to the decoder has length
        // 0, so that byte must not be read.
        std::unique_ptr<char[]> copy(new char[length == 0 ? 1 : length]);
        std::copy(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length), copy.get());
        Message message;
        std::string reason;
        // The length is given explicitly because the copy has no terminator from which it could be
        // found.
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
    // A part of the reason that names the place of the fault, such as the member, the index of the
    // input, or the row and value, so a refusal for another cause fails the test.
    const char* reasonPart;
};

class JsonRunRequestMalformed : public ::testing::TestWithParam<MalformedRequest> {};

TEST_P(JsonRunRequestMalformed, IsRefusedWithAReason) {
    zxprotocol::RunRequest request;
    std::string reason;
    EXPECT_FALSE(zxprotocol::decodeJson(GetParam().body, request, reason));
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
}

// Rows and inputs are counted from 0 in the reasons: in [["a"],[5]] the number is "row 1, value
// 0". 4294967296 is 2 to the power of 32, one more than 32 bits can hold. In the UTF-8 case C3
// opens a two-byte sequence, but 28 is an opening parenthesis and cannot continue it. The 100000
// nested arrays get the same reason as [1,2], since the body is not an object.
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
    // Runs from 1 to 31; NUL is left out because it has tests of its own below.
    for (int control = 1; control < 0x20; ++control) {
        // 40 characters cover two blocks of 16 and a rest of 8, so each control character is tried
        // in full blocks and in the remainder.
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(40, 'q');
            text[at] = static_cast<char>(control);
            zxprotocol::RunReply reply;
            reply.outputs = {"X"};
            reply.rows.reset(1);
            reply.rows.appendRow({text});
            std::string body = zxprotocol::encodeJson(reply);
            // Where char is signed, the bytes of UTF-8 beyond ASCII are negative; the test for
            // byte >= 0 keeps them from being counted as control characters.
            ASSERT_TRUE(std::none_of(body.begin(), body.end(), [](char byte) { return byte >= 0 && byte < 0x20; }))
                << control << " at " << at;
            EXPECT_EQ(decoded<zxprotocol::RunReply>(body), reply) << control << " at " << at;

            // Put together by hand, because encodeJson() would escape the control character.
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
    // One value for two outputs: the width of a row comes from the list of outputs, and row 0 is
    // the first that breaks it.
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"outputs":["A","B"],"rows":[["x"]]})", reply, reason));
    EXPECT_NE(reason.find("row 0"), std::string::npos) << reason;
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"outputs":[1],"rows":[]})", reply, reason));
    EXPECT_NE(reason.find("output name"), std::string::npos) << reason;
    zxprotocol::ErrorReply error;
    // The message has to stand inside an "error" object; at the top level it is an unknown member,
    // and the missing "error" is what the reason names.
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
    // The number 1 is not taken for true: a promise of the wrong type refuses the body, while an
    // absent one merely reads as false.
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
    // An empty list of rows has no first row to give a width, so the one column must come from the
    // inputs that follow.
    auto noRows = decoded<zxprotocol::RunRequest>(R"({"rows":[],"inputs":[{"name":"A","type":0,"length":1}]})");
    EXPECT_EQ(noRows.rows.columns(), 1u);
    EXPECT_EQ(noRows.rows.rows(), 0u);

    zxprotocol::RunRequest request;
    std::string reason;
    // The first row sets a width of 1 and is accepted for the time being; the two inputs read
    // later ask for 2, and the reason then names row 0.
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"rows":[["a"]],"inputs":[{"name":"A","type":0,"length":1},)"
                                        R"({"name":"B","type":0,"length":1}]})",
                                        request, reason));
    EXPECT_NE(reason.find("row 0 does not hold 2 values"), std::string::npos) << reason;
    // Here the second row already differs from the first, so the reason speaks of 1 value, the
    // width of row 0, and not of the 0 values that the empty inputs would ask for.
    EXPECT_FALSE(zxprotocol::decodeJson(R"({"rows":[["a"],["b","c"]],"inputs":[]})", request, reason));
    EXPECT_NE(reason.find("row 1 does not hold 1 values"), std::string::npos) << reason;
}

// Members nobody reads are skipped, whatever they hold; a member given twice
// counts once, the first time (the rows are not built twice).
TEST(JsonCodec, SkipsUnknownMembersAndReadsTheFirstOfTwins) {
    // The second "rows" and the second "inputs" are both ignored: one row "a" and one input "A"
    // remain. The "rows" inside "extra" belongs to another object and must not be mistaken for the
    // member of the request.
    auto request = decoded<zxprotocol::RunRequest>(
        R"({"inputs":[{"name":"A","type":0,"length":1,"note":{"x":[1,2.5,true,null]}}],"rows":[["a"]],)"
        R"("rows":[["b"],["c"]],"inputs":[],"extra":[{"rows":[[]]}],"macros":[{"name":"M","value":"v","x":[]}]})");
    EXPECT_EQ(request.inputs, (std::vector<zxprotocol::Field>{{"A", 0, 1}}));
    ASSERT_EQ(request.rows.rows(), 1u);
    EXPECT_EQ(request.rows.view(0, 0), "a");
    EXPECT_EQ(request.macros, (std::vector<zxprotocol::Macro>{{"M", "v"}}));
    // A detail that is not a text reads as absent instead of refusing the body, so the message of
    // the error still gets through.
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
    // This form of decodeJson() takes limits and returns an outcome with the reason, so the test
    // can require that the body counts as malformed and not merely that it failed.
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

// ---- Texts at every place ----
//
// The text scans work 16 bytes at a time: every byte that needs an escape,
// and some that must stay as they are, at every place of texts long enough
// for three blocks, and at the end of texts of every length up to them.

// The places a byte is put at: every one of a 48-byte text, and the last
// one of every shorter text.
std::vector<std::string> textsWith(const std::string& bytes) {
    // Gives 95 texts: 48 with the bytes at each place of the long text, and 47 shorter ones that
    // end with them.
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < 48; ++at) {
        std::string text(48, 'q');
        // Replaces a single q, so a sequence of several bytes makes the text longer: four bytes in
        // place of one give 51.
        text.replace(at, 1, bytes);
        texts.push_back(text);
    }
    for (std::size_t length = 1; length < 48; ++length) texts.push_back(std::string(length - 1, 'q') + bytes);
    return texts;
}

// The text goes in as it is, without escaping, so the caller decides whether the body holds raw
// bytes or escapes.
std::string replyBody(const std::string& text) { return R"({"outputs":["X"],"rows":[[")" + text + R"("]]})"; }

// The message that replyBody() describes when its text needs no escape; the two must keep the same
// single output X and single row.
zxprotocol::RunReply replyOf(const std::string& text) {
    zxprotocol::RunReply reply;
    reply.outputs = {"X"};
    reply.rows.reset(1);
    reply.rows.appendRow({text});
    return reply;
}

struct EscapedByte {
    const char* name;
    std::string byte;
    const char* escape;  // as written
};

class JsonTextEscapes : public ::testing::TestWithParam<EscapedByte> {};

TEST_P(JsonTextEscapes, AreWrittenExactlyAndReadBackAtEveryPlace) {
    for (const std::string& text : textsWith(GetParam().byte)) {
        std::string expected = text;
        // The first match is the right one, since textsWith() puts the byte in once and fills the
        // rest with q.
        expected.replace(expected.find(GetParam().byte), GetParam().byte.size(), GetParam().escape);
        std::string body = zxprotocol::encodeJson(replyOf(text));
        EXPECT_EQ(body, replyBody(expected)) << text.size();
        EXPECT_EQ(decoded<zxprotocol::RunReply>(body), replyOf(text)) << text.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonTextEscapes,
    ::testing::Values(EscapedByte{"Quote", "\"", "\\\""}, EscapedByte{"Backslash", "\\", "\\\\"},
                      EscapedByte{"Nul", std::string(1, '\0'), "\\u0000"}, EscapedByte{"Tab", "\t", "\\t"},
                      EscapedByte{"LineFeed", "\n", "\\n"}, EscapedByte{"Backspace", "\b", "\\b"},
                      EscapedByte{"Byte01", "\x01", "\\u0001"}, EscapedByte{"Byte19", "\x19", "\\u0019"},
                      EscapedByte{"Byte1A", "\x1A", "\\u001A"}, EscapedByte{"Byte1F", "\x1F", "\\u001F"}));

struct PlainBytes {
    const char* name;
    std::string bytes;
};

class JsonPlainBytes : public ::testing::TestWithParam<PlainBytes> {};

// Bytes next to the escaped ones (the blank after the controls, DEL, a
// slash) and every length of UTF-8 sequence go as they are, even where a
// sequence straddles two blocks.
TEST_P(JsonPlainBytes, AreWrittenAsTheyAreAndReadBackAtEveryPlace) {
    // At place 15 a three-byte sequence takes bytes 15 to 17 of the text, so it begins in one
    // block of 16 and ends in the next.
    for (const std::string& text : textsWith(GetParam().bytes)) {
        std::string body = zxprotocol::encodeJson(replyOf(text));
        EXPECT_EQ(body, replyBody(text)) << text.size();
        EXPECT_EQ(decoded<zxprotocol::RunReply>(body), replyOf(text)) << text.size();
    }
}

// The blank is 0x20, the first byte after the control characters, and shows an escape range that
// reaches one too far. DEL and the slash may be escaped in JSON but need not be, and the exact
// comparison requires them unescaped.
INSTANTIATE_TEST_SUITE_P(Bytes, JsonPlainBytes,
                         ::testing::Values(PlainBytes{"Blank", " "}, PlainBytes{"Delete", "\x7F"},
                                           PlainBytes{"Slash", "/"}, PlainBytes{"TwoByteUtf8", "\xC3\xA9"},
                                           PlainBytes{"ThreeByteUtf8", "\xE6\x97\xA5"},
                                           PlainBytes{"FourByteUtf8", "\xF0\x9F\x98\x80"}));

struct ReadEscape {
    const char* name;
    const char* escape;  // as sent
    std::string byte;    // as read
};

class JsonReadEscapes : public ::testing::TestWithParam<ReadEscape> {};

// Escapes other writers use too, read at every place.
TEST_P(JsonReadEscapes, AreReadAtEveryPlace) {
    for (const std::string& sent : textsWith(GetParam().escape)) {
        std::string text = sent;
        text.replace(text.find(GetParam().escape), std::string_view(GetParam().escape).size(), GetParam().byte);
        EXPECT_EQ(decoded<zxprotocol::RunReply>(replyBody(sent)), replyOf(text)) << sent;
    }
}

// Hex digits in lower case and needless escapes, as for a slash or the letter A, are valid JSON
// although encodeJson() spells these differently. The pair d83d and de00 joins to 10000 + (3d
// shifted left by 10) + 200 in hex, which is 1F600, or F0 9F 98 80 in UTF-8.
INSTANTIATE_TEST_SUITE_P(Escapes, JsonReadEscapes,
                         ::testing::Values(ReadEscape{"Slash", "\\/", "/"}, ReadEscape{"FormFeed", "\\f", "\f"},
                                           ReadEscape{"CarriageReturn", "\\r", "\r"},
                                           ReadEscape{"LowerCaseHex", "\\u001a", "\x1A"},
                                           ReadEscape{"Letter", "\\u0041", "A"},
                                           ReadEscape{"SurrogatePair", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"}));

// A raw NUL ends the body for the reader: wherever it stands in a text, the
// body is refused.
TEST(JsonCodec, RawNulIsRefusedAtEveryPlace) {
    for (const std::string& text : textsWith(std::string(1, '\0'))) {
        zxprotocol::RunReply reply;
        std::string reason;
        EXPECT_FALSE(zxprotocol::decodeJson(replyBody(text), reply, reason)) << text.size();
        EXPECT_NE(reason.find("not JSON"), std::string::npos) << reason;
    }
}

// ---- Room ----

zxprotocol::RunRequest requestOfRows(std::size_t width, const std::vector<std::string>& texts) {
    zxprotocol::RunRequest request;
    for (std::size_t column = 0; column < width; ++column) {
        request.inputs.push_back({"C" + std::to_string(column), zxprotocol::typeString, 64});
    }
    request.rows.reset(width);
    for (const std::string& text : texts) {
        request.rows.addRow();
        for (std::size_t column = 0; column < width; ++column) {
            // Every third column is left as addRow() made it, so with a width of 6 columns 2 and 5
            // get no text, while widths of 1 and 2 have no such gap.
            if (column % 3 != 2) request.rows.set(column, text);
        }
    }
    return request;
}

// A message decoded into again holds only the last body, whatever the one
// before held (rows, width, macros) and whether it decoded or not.
TEST(JsonCodec, AMessageDecodedAgainHoldsOnlyTheLastBody) {
    std::vector<std::string> many(2000, "a value of some length");
    // The order matters, as each request follows one of another shape: 2000 rows of six columns,
    // then a single value, then rows without columns, then one with macros, then a very long
    // value. Anything left over from the one before would break the comparison.
    const std::vector<zxprotocol::RunRequest> requests = {
        requestOfRows(6, many), requestOfRows(1, {"x"}), requestOfRows(0, {"", "", ""}), sampleRequest(),
        requestOfRows(4, {std::string(5000, 'w'), "", "y"})};
    // Declared outside the loop on purpose, so the same message takes every body in turn,
    // including the one that is refused at its third row after two good ones.
    zxprotocol::RunRequest request;
    for (const zxprotocol::RunRequest& expected : requests) {
        std::string reason;
        ASSERT_TRUE(zxprotocol::decodeJson(zxprotocol::encodeJson(expected), request, reason)) << reason;
        EXPECT_EQ(request, expected);
        // A body refused half-way leaves nothing that the next one shows.
        EXPECT_FALSE(zxprotocol::decodeJson(R"({"inputs":[],"rows":[[],[],["x"]]})", request, reason));
    }
}

// The room made after the first row comes from the rest of the body: rows
// much longer or much shorter than the first are all read.
TEST(JsonCodec, RowsUnlikeTheFirstAreReadWhole) {
    // The first shape starts with an empty text and goes on to 3000 characters, so room judged by
    // the first row is too small; the second starts with the long text and has eight short rows
    // after it, more than the first row would suggest.
    std::vector<std::vector<std::string>> shapes = {
        {"", std::string(3000, 'l'), std::string(3000, 'm'), "tail"},
        {std::string(3000, 'f'), "", "a", "b", "c", "d", "e", "f", "g"},
    };
    for (const auto& texts : shapes) {
        zxprotocol::RunRequest request = requestOfRows(3, texts);
        EXPECT_EQ(decoded<zxprotocol::RunRequest>(zxprotocol::encodeJson(request)), request);
    }
}

struct RoomCase {
    const char* name;
    zxprotocol::DecodeLimits limits;
    std::string body;
    std::size_t mostBytes;  // of room the table may hold after reading it
};

class JsonRoom : public ::testing::TestWithParam<RoomCase> {};

// The room a decoder makes for the rows is bounded by the limits, however
// short the first row is next to the rest of the body.
TEST_P(JsonRoom, IsBoundedByTheLimits) {
    zxprotocol::RunRequest request;
    zxprotocol::DecodeResult result = zxprotocol::decodeJson(GetParam().body, request, GetParam().limits);
    // The body must still be read in full: the limits hold down the room made in advance, and
    // these bodies stay within them.
    EXPECT_TRUE(result) << result.reason;
    EXPECT_LE(request.rows.capacityBytes(), GetParam().mostBytes);
}

// Sets only the two limits that bear on the table and leaves the others at their defaults.
zxprotocol::DecodeLimits limitsOf(std::size_t rows, std::size_t values) {
    zxprotocol::DecodeLimits limits;
    limits.rows = rows;
    limits.values = values;
    return limits;
}

// Short rows followed by a long member nobody reads.
std::string shortRowsThenFiller(std::size_t width, std::size_t rows) {
    // The first null stands without a comma and the loop adds the rest, so a width of 2 gives
    // [null,null]; the width has to be at least 1.
    std::string row = "[null";
    for (std::size_t column = 1; column < width; ++column) row += ",null";
    row += "]";
    std::string inputs;
    for (std::size_t column = 0; column < width; ++column) {
        inputs += std::string(column == 0 ? "" : ",") + R"({"name":"C)" + std::to_string(column) +
                  R"(","type":0,"length":1})";
    }
    std::string rowList = row;
    for (std::size_t index = 1; index < rows; ++index) rowList += "," + row;
    // The filler comes after the rows, so when the first row has been read more than a megabyte of
    // body is still to come. A guess of the row count from that remainder would be far too high.
    return R"({"inputs":[)" + inputs + R"(],"rows":[)" + rowList + R"(],"filler":")" + std::string(1 << 20, 'z') +
           R"("})";
}

// The bounds allow 8 bytes for each value. The first case has 3 rows of one column under a limit
// of 4 rows, which gives 4 * 8 = 32 bytes. In the second, 8 values over two columns make 4 rows,
// well below its limit of 1000 rows, which gives 4 * 2 * 8 = 64 bytes.
INSTANTIATE_TEST_SUITE_P(
    Bodies, JsonRoom,
    ::testing::Values(
        // Without the limits, a megabyte after rows of 6 bytes would make room for some 170,000 rows.
        RoomCase{"ByTheRowLimit", limitsOf(4, 1000), shortRowsThenFiller(1, 3), 4 * 8},
        RoomCase{"ByTheValueLimit", limitsOf(1000, 8), shortRowsThenFiller(2, 4), 4 * 2 * 8}));

}  // namespace

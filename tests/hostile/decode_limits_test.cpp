// The decoders under attack: bodies and payloads built to make a decoder
// (the server's, for requests; a connector's, for replies) hold or walk far
// more than its limits allow. Each is refused as it is read, at the first
// token past the limit, as beyond that limit and naming it; the same at the
// limit decodes. Then the reference server over both wire forms: such a
// request is answered 413 (or 400) with the limit named, and the server
// goes on serving; and the connectors against hostile servers of our own:
// such a reply is one that cannot be understood.
#include <httplib.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "connectors/service_connector.h"
#include "protocol/decode_limits.h"
#include "protocol/json_codec.h"
#include "protocol/wireline.h"
#include "tests/connectors/connector_driver.h"
#include "tests/connectors/loopback_peer.h"
#include "tests/server/server_fixture.h"
#include "tests/server/wireline_client.h"
#include "tests/support/named_cases.h"

namespace {

using zxprotocol::DecodeLimit;
using zxprotocol::DecodeLimits;
using zxprotocol::DecodeOutcome;
using zxprotocol::DecodeResult;
using zxprotocol::FrameType;
using zxtest::PrintTo;

// As arrays a million levels make a body of 1,000,000 bytes, as objects one of 5,000,000, since
// each opened object takes five bytes. Both run far past a depth limit of 16, so a decoder that
// recursed once per level would go a million calls deep.
constexpr std::size_t attackLevels = 1000000;

// Writes the value as four bytes, highest first: u32(4) gives 00 00 00 04. The hand-built wireline
// payloads below use it for counts, text lengths and field numbers, so they can claim counts that
// no encoder would be asked to write.
std::string u32(uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

// Arrays inside one another, opened and never closed: a decoder that
// parsed the whole body before looking at its depth would find it
// malformed, one that checks as it reads finds it too deep.
std::string openArrays(std::size_t levels) { return std::string(levels, '['); }
// Each level adds the five bytes of an opened object whose member "a" waits for its value, so the
// reserve is exact. Zero levels give an empty text.
std::string openObjects(std::size_t levels) {
    std::string body;
    body.reserve(levels * 5);
    for (std::size_t level = 0; level < levels; ++level) body += "{\"a\":";
    return body;
}

using BodyDecoder = std::function<DecodeResult(std::string_view, const DecodeLimits&)>;

// Binds the message type so that cases for different messages fit one table. The message decoded
// into lives only for the call; the cases judge the result and its reason, not what was read.
template <class Message>
BodyDecoder json() {
    return [](std::string_view body, const DecodeLimits& limits) {
        Message message;
        return zxprotocol::decodeJson(body, message, limits);
    };
}

// ---- Nesting ----

struct NestingCase {
    const char* name;
    std::string body;
    BodyDecoder decode;
    // The limit in the result is compared only when this is beyondLimit; a malformed case is
    // judged by its outcome and reason alone.
    DecodeOutcome outcome;
    // Must occur somewhere in the reason. The rest of the reason may change without breaking the
    // case.
    const char* reasonPart;
};

// Runs each body under a default DecodeLimits, so the expected texts depend on the default depth.
class DeepNesting : public ::testing::TestWithParam<NestingCase> {};

// The outcome tells a body that is too deep from one that has the wrong shape before depth
// matters. Both must come with a reason, since an empty one could not hold the expected part.
TEST_P(DeepNesting, IsRefusedAtTheDepthLimitWithAReason) {
    DecodeResult result = GetParam().decode(GetParam().body, DecodeLimits{});
    EXPECT_EQ(result.outcome, GetParam().outcome) << result.reason;
    if (GetParam().outcome == DecodeOutcome::beyondLimit) {
        EXPECT_EQ(result.limit, DecodeLimit::nestingDepth);
    }
    EXPECT_NE(result.reason.find(GetParam().reasonPart), std::string::npos) << result.reason;
}

// The 16 is the nestingDepth of a default DecodeLimits. If that default changes, this text and the
// connector test that looks for the same words must change with it.
const char* const tooDeep = "beyond the limit of 16 levels";

// Where the messages hold no arrays or objects, the first one is refused
// as malformed; where any value may stand (a member nobody reads), the depth
// limit refuses it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DeepNesting,
    ::testing::Values(
        NestingCase{"RequestMemberNobodyReads", R"({"inputs":[],"rows":[],"extra":)" + openArrays(attackLevels),
                    json<zxprotocol::RunRequest>(), DecodeOutcome::beyondLimit, tooDeep},
        NestingCase{"RequestObjectsInAMemberNobodyReads", R"({"inputs":[],"extra":)" + openObjects(attackLevels),
                    json<zxprotocol::RunRequest>(), DecodeOutcome::beyondLimit, tooDeep},
        NestingCase{"RequestRows", R"({"inputs":[],"rows":)" + openArrays(attackLevels),
                    json<zxprotocol::RunRequest>(), DecodeOutcome::malformed, "row 0, value 0 is neither"},
        NestingCase{"RequestInputs", R"({"inputs":)" + openArrays(attackLevels), json<zxprotocol::RunRequest>(),
                    DecodeOutcome::malformed, "inputs[0]: an entry of \"inputs\" is not an object"},
        NestingCase{"RequestInAField", R"({"inputs":[{"name":"A","type":0,"length":1,"extra":)" +
                                           openArrays(attackLevels),
                    json<zxprotocol::RunRequest>(), DecodeOutcome::beyondLimit, tooDeep},
        NestingCase{"ReplyMemberNobodyReads", R"({"outputs":["X"],"extra":)" + openArrays(attackLevels),
                    json<zxprotocol::RunReply>(), DecodeOutcome::beyondLimit, tooDeep},
        NestingCase{"ReplyRows", R"({"outputs":["X"],"rows":)" + openArrays(attackLevels),
                    json<zxprotocol::RunReply>(), DecodeOutcome::malformed, "row 0, value 0 is neither"},
        NestingCase{"ReplyOutputs", R"({"outputs":)" + openArrays(attackLevels), json<zxprotocol::RunReply>(),
                    DecodeOutcome::malformed, "an output name is not"},
        NestingCase{"DescriptionInAField", R"({"name":"echo","inputs":[)" + openObjects(attackLevels),
                    json<zxprotocol::ServiceDescription>(), DecodeOutcome::beyondLimit, tooDeep},
        NestingCase{"DescriptionMemberNobodyReads", R"({"name":"echo","extra":)" + openArrays(attackLevels),
                    json<zxprotocol::ServiceDescription>(), DecodeOutcome::beyondLimit, tooDeep},
        NestingCase{"VersionMemberNobodyReads", R"({"major":9,"minor":1,"build":)" + openArrays(attackLevels),
                    json<zxprotocol::ServerVersion>(), DecodeOutcome::beyondLimit, tooDeep},
        NestingCase{"ErrorDetail", R"({"error":{"message":"m","detail":)" + openObjects(attackLevels),
                    json<zxprotocol::ErrorReply>(), DecodeOutcome::beyondLimit, tooDeep},
        NestingCase{"ArraysAtTheRoot", openArrays(attackLevels), json<zxprotocol::RunRequest>(),
                    DecodeOutcome::malformed, "not a JSON object"},
        NestingCase{"ClosedArraysAtTheRoot", openArrays(attackLevels) + std::string(attackLevels, ']'),
                    json<zxprotocol::RunReply>(), DecodeOutcome::malformed, "not a JSON object"}));

// The depth counts every array and object, the body's own included: a
// member nobody reads may nest to the limit, not one level more.
TEST(NestingLimit, CountsEveryLevelUpToTheLimit) {
    // Three different limits show that the decoder goes by the limit it is given and not by a
    // fixed depth. With limit 4, the body's object and three arrays decode, and the object with
    // four arrays is refused.
    for (std::size_t limit : {4u, 16u, 100u}) {
        DecodeLimits limits;
        limits.nestingDepth = limit;
        auto bodyNesting = [](std::size_t levels) {
            // The body's object and levels - 1 arrays in a member.
            return R"({"inputs":[],"rows":[],"extra":)" + openArrays(levels - 1) + std::string(levels - 1, ']') + "}";
        };
        // One request serves both decodes. The second starts from whatever the first left in it,
        // which does no harm here because only the results are checked.
        zxprotocol::RunRequest request;
        DecodeResult atLimit = zxprotocol::decodeJson(bodyNesting(limit), request, limits);
        EXPECT_TRUE(atLimit) << limit << ": " << atLimit.reason;
        DecodeResult past = zxprotocol::decodeJson(bodyNesting(limit + 1), request, limits);
        EXPECT_EQ(past.outcome, DecodeOutcome::beyondLimit) << limit << ": " << past.reason;
        // The reason must give the limit in force, such as "limit of 4 levels", so that whoever
        // reads the refusal knows which setting was passed.
        EXPECT_NE(past.reason.find("limit of " + std::to_string(limit) + " levels"), std::string::npos) << past.reason;
    }
}

// Every message nests three deep at most, so a limit of three reads them all.
TEST(NestingLimit, EveryMessageReadsWithinThreeLevels) {
    // The run request is one that needs all three levels: the body's object, the "inputs" array
    // and each field's object. Every optional part is filled in below, because an empty list would
    // not reach its full depth.
    DecodeLimits limits;
    limits.nestingDepth = 3;
    zxprotocol::RunRequest request;
    request.inputs = {{"A", 0, 8}};
    // The width is set before rows are appended, and each appended row must then hold that many
    // values, here one.
    request.rows.reset(1);
    request.rows.appendRow({"x"});
    request.macros = {{"CASE", "upper"}};
    zxprotocol::RunReply reply;
    reply.outputs = {"A"};
    reply.rows.reset(1);
    reply.rows.appendRow({"y"});
    zxprotocol::ServiceDescription description{"echo", {{"A", 0, 8}}, {{"B", 1, 8}}, true};

    // Comparing the decoded message with the original shows that nothing was dropped to stay
    // within the limit, which a successful result alone would not show.
    zxprotocol::RunRequest requestBack;
    EXPECT_TRUE(zxprotocol::decodeJson(zxprotocol::encodeJson(request), requestBack, limits));
    EXPECT_EQ(requestBack, request);
    zxprotocol::RunReply replyBack;
    EXPECT_TRUE(zxprotocol::decodeJson(zxprotocol::encodeJson(reply), replyBack, limits));
    EXPECT_EQ(replyBack, reply);
    zxprotocol::ServiceDescription descriptionBack;
    EXPECT_TRUE(zxprotocol::decodeJson(zxprotocol::encodeJson(description), descriptionBack, limits));
    EXPECT_EQ(descriptionBack, description);
    zxprotocol::ErrorReply error;
    // The error reply is only decoded, not compared; the point here is that its nested object
    // stays within the depth.
    EXPECT_TRUE(zxprotocol::decodeJson(zxprotocol::encodeJson(zxprotocol::ErrorReply{"m", "d"}), error, limits));

    // The counterpart that shows three is needed: the same request, encoded the same way, goes
    // past a limit of two as soon as an entry inside one of its lists is opened.
    limits.nestingDepth = 2;
    EXPECT_EQ(zxprotocol::decodeJson(zxprotocol::encodeJson(request), requestBack, limits).limit,
              DecodeLimit::nestingDepth);
}

// ---- Rows, values, fields, macros and texts ----

// A block of rows x width values, each a text of textLength bytes, with macros.
zxprotocol::RunRequest block(std::size_t rows, std::size_t width, std::size_t textLength = 1, std::size_t macros = 0) {
    // Fields are named F0, F1 and so on, each with a declared length of 8 whatever textLength is.
    // A text of 9 or 17 bytes is therefore longer than its field declares, yet the cases that send
    // one expect the limit on text bytes to be reported.
    zxprotocol::RunRequest request;
    for (std::size_t column = 0; column < width; ++column) request.inputs.push_back({"F" + std::to_string(column), 0, 8});
    // The width goes in before any row is added. With width 0 the loop below still adds its rows,
    // so block(5, 0) holds five rows and no values, which only a limit on rows can catch.
    request.rows.reset(width);
    for (std::size_t row = 0; row < rows; ++row) {
        // The row has to be added before its values are set: set takes only a column and so fills
        // the row added last.
        request.rows.addRow();
        for (std::size_t column = 0; column < width; ++column) request.rows.set(column, std::string(textLength, 'x'));
    }
    // Names differ (M0, M1, ...), so a refusal of too many macros cannot be mistaken for one about
    // a repeated name.
    for (std::size_t macro = 0; macro < macros; ++macro) request.macros.push_back({"M" + std::to_string(macro), "v"});
    return request;
}

// Builds the reply out of a run request of the same shape, so requests and replies past a limit
// hold the same names and values and differ only in the message that carries them.
zxprotocol::RunReply results(std::size_t rows, std::size_t width, std::size_t textLength = 1) {
    zxprotocol::RunRequest request = block(rows, width, textLength);
    zxprotocol::RunReply reply;
    for (const zxprotocol::Field& field : request.inputs) reply.outputs.push_back(field.name);
    reply.rows = request.rows;
    return reply;
}

// Takes the field lists from blocks without rows, so inputs and outputs both start at F0 and share
// names. The default name of four bytes stays within the eight that smallLimits() allows; only a
// case that passes nameLength goes beyond it.
zxprotocol::ServiceDescription description(std::size_t inputs, std::size_t outputs, std::size_t nameLength = 4) {
    zxprotocol::ServiceDescription described;
    described.name = std::string(nameLength, 's');
    described.inputs = block(0, inputs).inputs;
    described.outputs = block(0, outputs).inputs;
    return described;
}

using CountDecoder = std::function<DecodeResult(std::size_t count, const DecodeLimits& limits)>;

// Turns a function that builds a message of a given count into a decoder of that count: build,
// encode, then decode under the limits. The encoder is given no limits, so a message past them can
// be produced at all. The function is captured by value because the returned decoder outlives this
// call.
CountDecoder jsonRequest(std::function<zxprotocol::RunRequest(std::size_t)> make) {
    return [make](std::size_t count, const DecodeLimits& limits) {
        zxprotocol::RunRequest request;
        return zxprotocol::decodeJson(zxprotocol::encodeJson(make(count)), request, limits);
    };
}
CountDecoder jsonReply(std::function<zxprotocol::RunReply(std::size_t)> make) {
    return [make](std::size_t count, const DecodeLimits& limits) {
        zxprotocol::RunReply reply;
        return zxprotocol::decodeJson(zxprotocol::encodeJson(make(count)), reply, limits);
    };
}
CountDecoder jsonDescription(std::function<zxprotocol::ServiceDescription(std::size_t)> make) {
    return [make](std::size_t count, const DecodeLimits& limits) {
        zxprotocol::ServiceDescription described;
        return zxprotocol::decodeJson(zxprotocol::encodeJson(make(count)), described, limits);
    };
}
// A wireline run request also carries a service and a block id. "echo" and "b" are short enough
// for the 8 byte text limit, so they never cause the refusal a case is looking for.
CountDecoder wirelineRequest(std::function<zxprotocol::RunRequest(std::size_t)> make) {
    return [make](std::size_t count, const DecodeLimits& limits) {
        std::string service, blockId;
        zxprotocol::RunRequest request;
        return zxprotocol::decodeRunRequest(zxprotocol::encodeRunRequest("echo", "b", make(count)), service, blockId,
                                            request, limits);
    };
}
// Unlike the request, the reply payload holds no service or block id: it is outputs and rows
// alone.
CountDecoder wirelineReply(std::function<zxprotocol::RunReply(std::size_t)> make) {
    return [make](std::size_t count, const DecodeLimits& limits) {
        zxprotocol::RunReply reply;
        return zxprotocol::decodeRunReply(zxprotocol::encodeRunReply(make(count)), reply, limits);
    };
}
// Encodes and decodes the payload alone, without a frame header, as the other wireline decoders
// here do.
CountDecoder wirelineDescription(std::function<zxprotocol::ServiceDescription(std::size_t)> make) {
    return [make](std::size_t count, const DecodeLimits& limits) {
        zxprotocol::ServiceDescription described;
        return zxprotocol::decodeDescribeReply(zxprotocol::encodeDescribeReply(make(count)), described, limits);
    };
}

// Small limits, so that the messages past them are small too.
DecodeLimits smallLimits() {
    // The numbers are chosen so that each limit can be passed while the others hold. Five rows of
    // one value pass only the row limit, since 5 is within 10 values; four rows of three values
    // pass only the value limit, since 12 is past 10 while 4 rows and 3 fields are allowed. The
    // nesting depth keeps its default. Changing one number means checking the counts in the cases
    // and the limit texts below.
    DecodeLimits limits;
    limits.rows = 4;
    limits.values = 10;
    limits.fields = 3;
    limits.textBytes = 8;
    limits.macros = 2;
    return limits;
}

struct LimitCase {
    const char* name;
    // The limit the result must name when count is one more than atLimit. It guards against a
    // message being refused for some other limit that it happens to pass as well.
    DecodeLimit limit;
    std::size_t atLimit;  // the count that is just within smallLimits()
    CountDecoder decode;  // a message holding count of what the limit counts
    const char* reasonPart;
};

// Each case is decoded twice under smallLimits(), with counts one apart, so the two messages
// differ in nothing else.
class CountLimits : public ::testing::TestWithParam<LimitCase> {};

// The first half would catch a decoder that refuses too early, the second one that refuses too
// late. For rows, 4 must decode and 5 must not.
TEST_P(CountLimits, AtTheLimitDecodesAndOnePastIsRefused) {
    const LimitCase& limitCase = GetParam();
    DecodeResult atLimit = limitCase.decode(limitCase.atLimit, smallLimits());
    EXPECT_EQ(atLimit.outcome, DecodeOutcome::decoded) << atLimit.reason;
    DecodeResult past = limitCase.decode(limitCase.atLimit + 1, smallLimits());
    EXPECT_EQ(past.outcome, DecodeOutcome::beyondLimit) << past.reason;
    EXPECT_EQ(past.limit, limitCase.limit) << past.reason;
    EXPECT_NE(past.reason.find(limitCase.reasonPart), std::string::npos) << past.reason;
}

// Fixes the width and leaves the number of rows as the count. With rowsOf(3) a count of 4 means 4
// rows and 12 values; with rowsOf(0) it means 4 rows and no values at all.
auto rowsOf(std::size_t width) {
    return [width](std::size_t rows) { return block(rows, width); };
}
auto replyRowsOf(std::size_t width) {
    return [width](std::size_t rows) { return results(rows, width); };
}

// These texts repeat the numbers of smallLimits() and have to change with them.
const char* const rowLimit = "limit of 4 rows per block";
const char* const valueLimit = "limit of 10 values per block";  // 3 rows of 3 values are within it, 4 are not
const char* const textLimit = "limit of 8 bytes per text";

// The count stands for something different in each case: rows, fields, macros, or the bytes of one
// text or name. Too many outputs count against the fields limit in both wire forms, but the
// wireline reply words it as "outputs" where the JSON one says "fields", so the expected texts
// differ.
INSTANTIATE_TEST_SUITE_P(
    Messages, CountLimits,
    ::testing::Values(
        LimitCase{"JsonRequestRows", DecodeLimit::rows, 4, jsonRequest(rowsOf(1)), rowLimit},
        LimitCase{"JsonRequestRowsWithoutColumns", DecodeLimit::rows, 4, jsonRequest(rowsOf(0)), rowLimit},
        LimitCase{"JsonRequestValues", DecodeLimit::values, 3, jsonRequest(rowsOf(3)), valueLimit},
        LimitCase{"JsonRequestInputs", DecodeLimit::fields, 3,
                  jsonRequest([](std::size_t fields) { return block(1, fields); }), "limit of 3 fields"},
        LimitCase{"JsonRequestValueText", DecodeLimit::textBytes, 8,
                  jsonRequest([](std::size_t bytes) { return block(1, 1, bytes); }), textLimit},
        LimitCase{"JsonRequestMacros", DecodeLimit::macros, 2,
                  jsonRequest([](std::size_t macros) { return block(1, 1, 1, macros); }), "limit of 2 macros"},
        LimitCase{"JsonReplyRows", DecodeLimit::rows, 4, jsonReply(replyRowsOf(1)), rowLimit},
        LimitCase{"JsonReplyValues", DecodeLimit::values, 3, jsonReply(replyRowsOf(3)), valueLimit},
        LimitCase{"JsonReplyOutputs", DecodeLimit::fields, 3,
                  jsonReply([](std::size_t outputs) { return results(1, outputs); }), "limit of 3 fields"},
        LimitCase{"JsonReplyValueText", DecodeLimit::textBytes, 8,
                  jsonReply([](std::size_t bytes) { return results(1, 1, bytes); }), textLimit},
        LimitCase{"JsonDescriptionInputs", DecodeLimit::fields, 3,
                  jsonDescription([](std::size_t inputs) { return description(inputs, 1); }), "limit of 3 fields"},
        LimitCase{"JsonDescriptionOutputs", DecodeLimit::fields, 3,
                  jsonDescription([](std::size_t outputs) { return description(1, outputs); }), "limit of 3 fields"},
        LimitCase{"JsonDescriptionName", DecodeLimit::textBytes, 8,
                  jsonDescription([](std::size_t bytes) { return description(1, 1, bytes); }), textLimit},
        LimitCase{"WirelineRequestRows", DecodeLimit::rows, 4, wirelineRequest(rowsOf(1)), rowLimit},
        LimitCase{"WirelineRequestRowsWithoutColumns", DecodeLimit::rows, 4, wirelineRequest(rowsOf(0)), rowLimit},
        LimitCase{"WirelineRequestValues", DecodeLimit::values, 3, wirelineRequest(rowsOf(3)), valueLimit},
        LimitCase{"WirelineRequestInputs", DecodeLimit::fields, 3,
                  wirelineRequest([](std::size_t fields) { return block(1, fields); }), "limit of 3 fields"},
        LimitCase{"WirelineRequestValueText", DecodeLimit::textBytes, 8,
                  wirelineRequest([](std::size_t bytes) { return block(1, 1, bytes); }), textLimit},
        LimitCase{"WirelineRequestMacros", DecodeLimit::macros, 2,
                  wirelineRequest([](std::size_t macros) { return block(1, 1, 1, macros); }), "limit of 2 macros"},
        LimitCase{"WirelineReplyRows", DecodeLimit::rows, 4, wirelineReply(replyRowsOf(1)), rowLimit},
        LimitCase{"WirelineReplyRowsWithoutColumns", DecodeLimit::rows, 4, wirelineReply(replyRowsOf(0)), rowLimit},
        LimitCase{"WirelineReplyValues", DecodeLimit::values, 3, wirelineReply(replyRowsOf(3)), valueLimit},
        LimitCase{"WirelineReplyOutputs", DecodeLimit::fields, 3,
                  wirelineReply([](std::size_t outputs) { return results(1, outputs); }), "limit of 3 outputs"},
        LimitCase{"WirelineReplyValueText", DecodeLimit::textBytes, 8,
                  wirelineReply([](std::size_t bytes) { return results(1, 1, bytes); }), textLimit},
        LimitCase{"WirelineDescriptionInputs", DecodeLimit::fields, 3,
                  wirelineDescription([](std::size_t inputs) { return description(inputs, 1); }),
                  "limit of 3 fields"},
        LimitCase{"WirelineDescriptionName", DecodeLimit::textBytes, 8,
                  wirelineDescription([](std::size_t bytes) { return description(1, 1, bytes); }),
                  "limit of 8 bytes per text"}));

// Bodies whose part past a limit is followed by bytes that are not JSON:
// refused as beyond the limit, which shows the decoder stopped at the
// first token past it instead of reading (and building) the whole body.
struct StopCase {
    const char* name;
    std::string body;
    BodyDecoder decode;
    // The one limit that must be reported even when the body passes two of them, as the wide first
    // row below does.
    DecodeLimit limit;
};

// Has no half at the limit, because these bodies can never decode: each ends in bytes that are not
// JSON. That side is covered by CountLimits.
class StopsAtTheLimit : public ::testing::TestWithParam<StopCase> {};

// Under smallLimits() a few tokens are enough to pass a limit, so the bodies stay readable.
TEST_P(StopsAtTheLimit, BeforeTheRestIsRead) {
    DecodeResult result = GetParam().decode(GetParam().body, smallLimits());
    EXPECT_EQ(result.outcome, DecodeOutcome::beyondLimit) << result.reason;
    EXPECT_EQ(result.limit, GetParam().limit) << result.reason;
}

// The parts given to it end in a comma, so the last copy is followed by a comma too and the
// decoder must expect another element where the garbage begins.
std::string repeated(std::string_view part, std::size_t count) {
    std::string out;
    for (std::size_t index = 0; index < count; ++index) out += part;
    return out;
}

// Declares one input and leaves the "rows" array open, so each ["a"] added after it has the right
// width and only the number of rows or the length of a text can be at fault.
const std::string oneInput = R"({"inputs":[{"name":"A","type":0,"length":8}],"rows":[)";
// The hex escape ends at the space, so the first byte is 0x01, a control character that no JSON
// token can begin with.
const std::string garbage = "\x01 not JSON at all";

// The wide first row holds 11 values, past both the 3 fields and the 10 values allowed. Fields is
// expected because the fourth value already passes that limit, long before the eleventh is
// reached. The row cases give five rows against a limit of 4, and the text case nine bytes against
// 8.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StopsAtTheLimit,
    ::testing::Values(
        StopCase{"RequestRows", oneInput + repeated(R"(["a"],)", 5) + garbage, json<zxprotocol::RunRequest>(),
                 DecodeLimit::rows},
        StopCase{"RequestRowsBeforeTheInputs", R"({"rows":[)" + repeated(R"(["a"],)", 5) + garbage,
                 json<zxprotocol::RunRequest>(), DecodeLimit::rows},
        StopCase{"RequestWideFirstRowBeforeTheInputs", R"({"rows":[[)" + repeated(R"("a",)", 11) + garbage,
                 json<zxprotocol::RunRequest>(), DecodeLimit::fields},
        StopCase{"RequestText", oneInput + R"(["123456789")" + garbage, json<zxprotocol::RunRequest>(),
                 DecodeLimit::textBytes},
        StopCase{"RequestInputs", R"({"inputs":[)" + repeated(R"({"name":"A","type":0,"length":8},)", 4) + garbage,
                 json<zxprotocol::RunRequest>(), DecodeLimit::fields},
        StopCase{"ReplyRows", R"({"outputs":["A"],"rows":[)" + repeated(R"(["a"],)", 5) + garbage,
                 json<zxprotocol::RunReply>(), DecodeLimit::rows},
        StopCase{"ReplyOutputs", R"({"outputs":[)" + repeated(R"("A",)", 4) + garbage, json<zxprotocol::RunReply>(),
                 DecodeLimit::fields}));

// A run reply of no outputs and 2^31 - 1 rows fits in a few bytes: rows
// without columns take none. The count alone is refused, before any row.
TEST(WirelineCounts, RowsWithoutColumnsAreBoundedByTheRowLimit) {
    // The number of rows comes first, then the number of columns. With the count of outputs in
    // front, the whole reply is 12 bytes.
    const std::string rows = u32(0x7FFFFFFF) + u32(0);
    zxprotocol::RunReply reply;
    DecodeResult replyResult = zxprotocol::decodeRunReply(u32(0) + rows, reply, DecodeLimits{});
    EXPECT_EQ(replyResult.outcome, DecodeOutcome::beyondLimit) << replyResult.reason;
    EXPECT_EQ(replyResult.limit, DecodeLimit::rows);
    EXPECT_NE(replyResult.reason.find("2147483647 rows"), std::string::npos) << replyResult.reason;
    // No row may have been added before the count was refused, or the refusal would come after the
    // memory or time it is meant to spare.
    EXPECT_EQ(reply.rows.rows(), 0u);

    std::string service, blockId;
    zxprotocol::RunRequest request;
    // In order: service, block id, number of inputs, number of macros, then rows and columns. Each
    // text follows its length, and the whole payload is 29 bytes.
    std::string payload = u32(4) + "echo" + u32(1) + "b" + u32(0) + u32(0) + rows;
    DecodeResult requestResult = zxprotocol::decodeRunRequest(payload, service, blockId, request, DecodeLimits{});
    EXPECT_EQ(requestResult.outcome, DecodeOutcome::beyondLimit) << requestResult.reason;
    EXPECT_EQ(requestResult.limit, DecodeLimit::rows);

    // Counts of fields, macros and outputs that fit the payload but not the limits.
    DecodeLimits limits = smallLimits();
    // A field is its name, its type and its length, 13 bytes here. Four of them are really present
    // and the payload's column count is 4 as well, so the only thing wrong is that 4 is past the
    // limit of 3 fields.
    std::string fields = repeated(u32(1) + "A" + u32(0) + u32(8), 4);
    DecodeResult tooManyFields = zxprotocol::decodeRunRequest(u32(4) + "echo" + u32(1) + "b" + u32(4) + fields +
                                                                  u32(0) + u32(0) + u32(4),
                                                              service, blockId, request, limits);
    EXPECT_EQ(tooManyFields.limit, DecodeLimit::fields) << tooManyFields.reason;
}

// ---- The reference server ----

class ServerDecodeLimits : public ::testing::Test {
protected:
    // Gives each test its own server with small limits, and a client for it. The server is started
    // first because its port is known only from the running server.
    void SetUp() override {
        zxserver::ServerOptions options = zxtest::freePortOptions(log);
        options.limits.bodyBytes = 4u << 20;  // room for the nested bodies
        // As in smallLimits(), each limit can be passed alone: 5 rows of 5 values keep to the rows
        // and fields allowed but make 25 values against 20, while 6 rows of one value pass only
        // the row limit.
        options.limits.rowsPerBlock = 5;
        options.limits.valuesPerBlock = 20;
        options.limits.fieldsPerBlock = 8;
        options.limits.textLength = 16;
        // Set here instead of left to the default, because the expected details name 16 levels.
        options.limits.nestingDepth = 16;
        server = zxtest::startServer(std::move(options));
        client = std::make_unique<httplib::Client>("127.0.0.1", server->httpPort());
        client->set_read_timeout(30, 0);  // a hang guard: answers come within milliseconds
        client->set_write_timeout(30, 0);
    }

    // Members are destroyed in reverse order: the client first, then the server, then the log. The
    // log must stay declared before the server, whose options are made from it.
    zxtest::AccessLines log;
    std::unique_ptr<zxserver::ReferenceServer> server;
    std::unique_ptr<httplib::Client> client;
};

struct HttpAttack {
    const char* name;
    std::string body;
    int status;
    // Compared whole, unlike detailPart, which only has to occur in the detail.
    const char* message;
    const char* detailPart;
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class ServerRefusesHttpBodies : public ServerDecodeLimits, public ::testing::WithParamInterface<HttpAttack> {};

// Checks the status, the message and the detail, then asks the same server for its version to show
// that the refused body did not stop it.
TEST_P(ServerRefusesHttpBodies, NamingTheLimitAndServingOn) {
    auto result = client->Post("/v1/services/echo/run", GetParam().body, "application/json");
    // A refusal has to arrive as an HTTP answer. A connection dropped halfway through the body
    // would fail here and not at the status.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, GetParam().status) << result->body;
    zxprotocol::ErrorReply error;
    ASSERT_TRUE(zxprotocol::decodeJson(result->body, error, DecodeLimits{})) << result->body;
    EXPECT_EQ(error.message, GetParam().message);
    EXPECT_NE(error.detail.find(GetParam().detailPart), std::string::npos) << error.detail;
    auto version = client->Get("/v1/version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);
}

// A well-formed body, so a refusal can only be about its size.
std::string jsonBlock(std::size_t rows, std::size_t width, std::size_t textLength = 1) {
    return zxprotocol::encodeJson(block(rows, width, textLength));
}

// A body past a limit gets 413 and a malformed one 400. The message also tells the limits apart:
// depth gives "Request too large", rows, values and fields "Block too large", a text "Value too
// long". The nested objects are cut to an eighth, 125,000 levels or 625,000 bytes, because a
// million levels would take 5,000,000 bytes, past the 4,194,304 allowed for a body, and the depth
// would not be what is tested.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ServerRefusesHttpBodies,
    ::testing::Values(
        HttpAttack{"NestedArrays", R"({"inputs":[],"rows":[],"x":)" + openArrays(attackLevels), 413,
                   "Request too large", "beyond the limit of 16 levels"},
        HttpAttack{"NestedArraysAsRows", R"({"inputs":[],"rows":)" + openArrays(attackLevels), 400, "Bad request",
                   "row 0, value 0 is neither a text nor null"},
        HttpAttack{"NestedObjects", R"({"inputs":[],"x":)" + openObjects(attackLevels / 8), 413, "Request too large",
                   "beyond the limit of 16 levels"},
        HttpAttack{"NestedArraysAtTheRoot", openArrays(attackLevels), 400, "Bad request", "not a JSON object"},
        HttpAttack{"TooManyRows", jsonBlock(6, 1), 413, "Block too large", "limit of 5 rows per block"},
        HttpAttack{"TooManyValues", jsonBlock(5, 5), 413, "Block too large", "limit of 20 values per block"},
        HttpAttack{"TooManyInputs", jsonBlock(1, 9), 413, "Block too large", "limit of 8 fields"},
        HttpAttack{"TextTooLong", jsonBlock(1, 1, 17), 413, "Value too long", "limit of 16 bytes per text"},
        HttpAttack{"RowOfTheWrongWidth", R"({"inputs":[],"rows":[["a"]]})", 400, "Bad request",
                   "the run request is malformed: row 0 does not hold 0 values"}));

// All requests go over one connection, so each round also depends on the server having left the
// connection in order after the round before.
TEST_F(ServerDecodeLimits, WirelineRequestsBeyondALimitAre413AndTheConnectionGoesOn) {
    zxtest::WirelineClient wireline(server->wirelinePort());
    ASSERT_TRUE(wireline.connected());
    // The greeting comes before any request, and the test goes on only once the server has
    // answered it with a welcome frame.
    auto welcome = wireline.greet();
    ASSERT_TRUE(welcome && welcome->type == FrameType::welcome);

    // Holds no status, since every one of these must be answered 413.
    struct Attack {
        const char* name;
        std::string payload;
        const char* message;
        const char* detailPart;
    };
    const Attack attacks[] = {
        {"RowsWithoutColumns", u32(4) + "echo" + u32(1) + "b" + u32(0) + u32(0) + u32(0x7FFFFFFF) + u32(0),
         "Block too large", "2147483647 rows, beyond the limit of 5 rows per block"},
        {"TooManyRows", zxprotocol::encodeRunRequest("echo", "b", block(6, 1)), "Block too large",
         "limit of 5 rows per block"},
        {"TooManyValues", zxprotocol::encodeRunRequest("echo", "b", block(5, 5)), "Block too large",
         "limit of 20 values per block"},
        {"TextTooLong", zxprotocol::encodeRunRequest("echo", "b", block(1, 1, 17)), "Value too long",
         "limit of 16 bytes per text"},
    };
    for (const Attack& attack : attacks) {
        ASSERT_TRUE(wireline.send(FrameType::runRequest, attack.payload)) << attack.name;
        zxprotocol::WirelineError error = zxtest::errorIn(wireline.receive(std::chrono::seconds(30)));
        EXPECT_EQ(error.status, 413) << attack.name;
        EXPECT_EQ(error.reply.message, attack.message) << attack.name;
        EXPECT_NE(error.reply.detail.find(attack.detailPart), std::string::npos) << attack.name << ": "
                                                                                << error.reply.detail;
        // A version request on the same connection shows that the refused payload was taken off
        // the stream in full. Had part of it been left unread, the server would take those bytes
        // for the next frame header.
        ASSERT_TRUE(wireline.send(FrameType::versionRequest)) << attack.name;
        auto version = wireline.receive(std::chrono::seconds(30));
        ASSERT_TRUE(version) << attack.name;
        EXPECT_EQ(version->type, FrameType::versionReply) << attack.name;
    }

    // A malformed one is 400, and the connection ends.
    ASSERT_TRUE(wireline.send(FrameType::runRequest, u32(4) + "echo" + u32(1) + "b" + u32(0) + u32(0) + u32(1) +
                                                         u32(1) + std::string(1, '\0')));
    // The payload just sent declares no inputs but one row of one column, so it is malformed and
    // not too large. It comes last because nothing more can be sent once the connection has ended.
    zxprotocol::WirelineError error = zxtest::errorIn(wireline.receive(std::chrono::seconds(30)));
    EXPECT_EQ(error.status, 400);
    EXPECT_TRUE(wireline.closedWithin(std::chrono::seconds(30)));
}

// ---- The connectors against hostile servers ----

// An HTTP server whose description of any service is a good one followed
// by a member of arrays nested millions deep.
TEST(ConnectorDecodeLimits, ADescriptionNestedMillionsDeepIsABadReply) {
    // Eight million arrays in one body. The members before them form a complete description, so a
    // connector that looked only at what it needs might accept it.
    const std::string nested = R"({"name":"s","inputs":[],"outputs":[],"x":)" + openArrays(8 * attackLevels);
    // The handler uses nested by reference, so nested must be declared before the peer and outlive
    // it.
    zxtest::LoopbackPeer peer([&](zxtest::PeerSocket& socket, int) {
        while (auto request = socket.readHttpRequest()) {
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a test for a prefix. The version gets a proper reply and any other request the
            // nested description.
            bool version = request->rfind("GET /v1/version", 0) == 0;
            // A failed write ends the handler quietly, since the connector may close the
            // connection before all eight million bytes are sent.
            if (!socket.write(zxtest::httpReply(200, version ? R"({"major":9,"minor":1})" : nested))) return;
        }
    });
    zxtest::ConnectorPointer connector(zxconnectors::createConnector(zxconnectors::ConnectorKind::plain, nullptr));
    ASSERT_NE(connector, nullptr);
    Connector* c = connector.get();
    // Opening must succeed, so that the bad reply expected below comes from the description and
    // not from reaching the server.
    ASSERT_EQ(c->infoOpen(c, peer.url().c_str(), 0), 0) << zxtest::infoErrorOf(c).detail;
    c->infoSetTimeout(c, 30);  // a hang guard
    int32_t inputs = -1, outputs = -1;
    EXPECT_EQ(c->infoGetColumnCounts(c, "s", &inputs, &outputs), connectorBadReply);
    // The connector is given no limits here, so the 16 in its detail is the depth it applies by
    // itself.
    EXPECT_NE(zxtest::infoErrorOf(c).detail.find("beyond the limit of 16 levels"), std::string::npos)
        << zxtest::infoErrorOf(c).detail;
}

// A wireline server that describes a service without outputs and answers
// every block with 2^31 - 1 rows without columns, in a few bytes.
class EndlessRowsPeer {
public:
    // The handler calls a static function and captures nothing, so it needs no part of the object,
    // which is still being built when the peer is created.
    EndlessRowsPeer() : peer_([](zxtest::PeerSocket& socket, int) { serve(socket); }) {}
    std::string url() const { return peer_.url("wireline"); }

private:
    // Serves one connection: reads a header, then its payload, and answers by the frame's type
    // alone. It ends when a read, the header or a write fails.
    static void serve(zxtest::PeerSocket& socket) {
        std::string header, payload;
        while (socket.read(header, zxprotocol::frameHeaderSize)) {
            uint32_t length = 0;
            FrameType type{};
            std::string reason;
            // The frame's length counts two bytes that were already read with the header, so
            // length - 2 remain. They are read although nobody uses them, because the next header
            // starts after them. The header must be decoded first, as it sets the length.
            if (!zxprotocol::decodeHeader(reinterpret_cast<const unsigned char*>(header.data()), length, type, reason) ||
                !socket.read(payload, length - 2)) {
                return;
            }
            if (!socket.write(answer(type))) return;
        }
    }
    // Answers the greeting, version and description properly, so the connector gets as far as
    // sending a block; only the run reply is out of bounds.
    static std::string answer(FrameType type) {
        switch (type) {
            case FrameType::hello: return zxprotocol::encodeFrame(FrameType::welcome, zxprotocol::encodeText(""));
            case FrameType::versionRequest:
                return zxprotocol::encodeFrame(FrameType::versionReply, zxprotocol::encodeVersionReply({9, 1}));
            case FrameType::describeRequest:
                // One input named "A" and no outputs. This agrees with the block the test sends
                // and with the run reply's zero outputs and columns, which leaves the row count as
                // the only thing to refuse.
                return zxprotocol::encodeFrame(FrameType::describeReply,
                                               zxprotocol::encodeDescribeReply({"s", {{"A", 0, 8}}, {}}));
            // Any other frame, the run request among them, gets these 12 bytes: no outputs,
            // 2147483647 rows, no columns.
            default: return zxprotocol::encodeFrame(FrameType::runReply, u32(0) + u32(0x7FFFFFFF) + u32(0));
        }
    }

    zxtest::LoopbackPeer peer_;
};

TEST(ConnectorDecodeLimits, AWirelineReplyOfEndlessRowsWithoutColumnsIsABadReply) {
    EndlessRowsPeer peer;
    zxtest::ConnectorPointer connector(zxconnectors::createConnector(zxconnectors::ConnectorKind::wireline, nullptr));
    ASSERT_NE(connector, nullptr);
    Connector* c = connector.get();
    // Opening has to work against this peer, or the test would end before a block is sent.
    ASSERT_EQ(c->runOpen(c, peer.url().c_str(), 0, "s", 1), 0) << zxtest::runErrorOf(c).detail;
    c->runSetTimeout(c, 30);  // a hang guard
    // The block matches the description, with one value "x" for the input "A", so the error cannot
    // come from the connector checking its own request.
    EXPECT_EQ(zxtest::sendBlock(c, {{"A", 0, 8}}, {{"x"}}), connectorBadReply);
    // The detail repeats the number of rows the server claimed, which shows that the reply was
    // refused for its count and not for some other fault.
    EXPECT_NE(zxtest::runErrorOf(c).detail.find("2147483647 rows"), std::string::npos) << zxtest::runErrorOf(c).detail;
}

}  // namespace

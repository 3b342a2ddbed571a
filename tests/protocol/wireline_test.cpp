/*
 * Pins down the bytes of the wireline format and how its decoders take damaged input. The round
 * trips encode a sample, decode it and compare; the frame layout is also compared with bytes put
 * together by hand through u32. The parameterised suites then feed decoders cut, lengthened or
 * contradictory bytes and expect false together with a reason that names the fault. A frame is
 * peeled in two steps, first decodeFrame for the header, then the decoder of the payload's own
 * type.
 */
#include "protocol/wireline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/support/named_cases.h"

namespace {

using zxprotocol::FrameType;
using zxtest::PrintTo;

// Writes the most significant byte first: 10 becomes 00 00 00 0A. It is kept apart from the
// encoders so that the expected bytes do not depend on them. The shift is signed because the loop
// ends when it drops below zero.
std::string u32(uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

// Holds the values that are easily confused on the wire: a missing value beside an empty text, a
// negative length, and a macro with empty name and value. The width of two is set before the rows,
// each of which has two values.
zxprotocol::RunRequest sampleRequest() {
    zxprotocol::RunRequest request;
    request.inputs = {{"S1", zxprotocol::typeString, 256}, {"N2", zxprotocol::typeInteger, -3}};
    request.rows.reset(2);
    request.rows.appendRow({"first", "1"});
    request.rows.appendRow({std::nullopt, ""});
    // The explicit length of 10 keeps the zero byte and the six letters after it; built from the
    // bare literal the string would end at "nul".
    request.rows.appendRow({std::string("nul\0inside", 10), std::nullopt});
    request.macros = {{"CASE", "upper"}, {"", ""}};
    return request;
}

// Puts a missing value and an empty text in different rows and columns, so that a decoder which
// mixes them up fails the comparison.
zxprotocol::RunReply sampleReply() {
    zxprotocol::RunReply reply;
    reply.outputs = {"A", "B"};
    reply.rows.reset(2);
    reply.rows.appendRow({"x", std::nullopt});
    reply.rows.appendRow({"", "yz"});
    return reply;
}

TEST(Wireline, FrameHeaderIsLengthVersionAndType) {
    std::string frame = zxprotocol::encodeFrame(FrameType::describeRequest, zxprotocol::encodeText("echo"));
    // The length counts everything after itself: one version byte, one type byte, four bytes of
    // text length and the four letters of "echo", which makes 10.
    EXPECT_EQ(frame, u32(10) + "\x01\x07" + u32(4) + "echo");
    zxprotocol::Frame decoded;
    std::string reason;
    ASSERT_TRUE(zxprotocol::decodeFrame(frame, decoded, reason)) << reason;
    EXPECT_EQ(decoded.type, FrameType::describeRequest);
    std::string name;
    ASSERT_TRUE(zxprotocol::decodeText(decoded.payload, name, reason)) << reason;
    EXPECT_EQ(name, "echo");
}

TEST(Wireline, EveryPayloadReadsBackAsWritten) {
    std::string reason;

    zxprotocol::ServerVersion version;
    ASSERT_TRUE(zxprotocol::decodeVersionReply(zxprotocol::encodeVersionReply({9, -1}), version, reason)) << reason;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The minor version of -1 shows that numbers keep their sign.
    EXPECT_EQ(version, (zxprotocol::ServerVersion{9, -1}));

    zxprotocol::ServiceDescription description{"echo", {{"S1", 0, 64}}, {{"S1", 0, 64}, {"B1", 1, 8}}};
    zxprotocol::ServiceDescription describedBack;
    ASSERT_TRUE(zxprotocol::decodeDescribeReply(zxprotocol::encodeDescribeReply(description), describedBack, reason));
    EXPECT_EQ(describedBack, description);

    std::string service, blockId;
    zxprotocol::RunRequest request;
    // The service name and the block id travel in the same payload, in front of the block, and
    // come back through their own parameters.
    ASSERT_TRUE(zxprotocol::decodeRunRequest(zxprotocol::encodeRunRequest("echo", "block-7", sampleRequest()), service,
                                             blockId, request, reason))
        << reason;
    EXPECT_EQ(service, "echo");
    EXPECT_EQ(blockId, "block-7");
    EXPECT_EQ(request, sampleRequest());

    zxprotocol::RunReply reply;
    ASSERT_TRUE(zxprotocol::decodeRunReply(zxprotocol::encodeRunReply(sampleReply()), reply, reason)) << reason;
    EXPECT_EQ(reply, sampleReply());

    zxprotocol::WirelineError error{503, {"Service unavailable", "later"}};
    zxprotocol::WirelineError errorBack;
    ASSERT_TRUE(zxprotocol::decodeErrorReply(zxprotocol::encodeErrorReply(error), errorBack, reason)) << reason;
    EXPECT_EQ(errorBack.status, 503);
    EXPECT_EQ(errorBack.reply, error.reply);
}

// Runs decode on a copy of exactly the given bytes, so that AddressSanitizer
// sees any read beyond them.
bool decodeExactly(const std::string& bytes, const std::function<bool(std::string_view, std::string&)>& decode,
                   std::string& reason) {
    // A std::string keeps a terminating zero behind its bytes, so reading one byte too far would
    // go unnoticed there. Behind this heap block such a read is caught. For empty input one char
    // is allocated, but the view still has length 0.
    std::unique_ptr<char[]> copy(new char[bytes.empty() ? 1 : bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return decode(std::string_view(copy.get(), bytes.size()), reason);
}

// One kind of message for the truncation test: a valid payload and a decoder that reports success
// and a reason and drops the decoded value.
struct PayloadKind {
    const char* name;
    std::string payload;
    std::function<bool(std::string_view, std::string&)> decode;
    // A prefix that is the message's older, shorter form and decodes too (0: none).
    std::size_t olderFormLength = 0;
};

class WirelineTruncated : public ::testing::TestWithParam<PayloadKind> {};

// The promise flag is true, so the payload ends in the flag's byte. The instantiation calls this
// twice, once for the payload and once for the length without that byte.
std::string describePayload() {
    return zxprotocol::encodeDescribeReply({"echo", {{"S1", 0, 64}}, {{"S1", 0, 64}}, true});
}

// First takes the payload whole, so that every later refusal is due to the missing bytes, then
// tries each length from 0 to one byte short. The last step adds a byte, since a decoder must also
// notice what is left over.
TEST_P(WirelineTruncated, EveryPrefixIsRefusedWithAReason) {
    const std::string& payload = GetParam().payload;
    std::string reason;
    ASSERT_TRUE(decodeExactly(payload, GetParam().decode, reason)) << reason;
    for (std::size_t length = 0; length < payload.size(); ++length) {
        // Without this a reason left from the previous length would hide a decoder that refuses
        // without giving one.
        reason.clear();
        // Zero stands for "no older form", so the first half of the condition keeps the empty
        // prefix from being taken for one.
        if (length > 0 && length == GetParam().olderFormLength) {
            EXPECT_TRUE(decodeExactly(payload.substr(0, length), GetParam().decode, reason)) << reason;
            continue;
        }
        EXPECT_FALSE(decodeExactly(payload.substr(0, length), GetParam().decode, reason)) << length;
        EXPECT_FALSE(reason.empty()) << length;
    }
    EXPECT_FALSE(decodeExactly(payload + "x", GetParam().decode, reason));
    EXPECT_NE(reason.find("after the message"), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, WirelineTruncated,
    ::testing::Values(
        PayloadKind{"Text", zxprotocol::encodeText("hello"),
                    [](std::string_view bytes, std::string& reason) {
                        std::string text;
                        return zxprotocol::decodeText(bytes, text, reason);
                    }},
        PayloadKind{"VersionReply", zxprotocol::encodeVersionReply({9, 1}),
                    [](std::string_view bytes, std::string& reason) {
                        zxprotocol::ServerVersion version;
                        return zxprotocol::decodeVersionReply(bytes, version, reason);
                    }},
        // Without its last byte (the one-row-per-input-row flag), a description
        // is as older servers send it.
        PayloadKind{"DescribeReply", describePayload(),
                    [](std::string_view bytes, std::string& reason) {
                        zxprotocol::ServiceDescription description;
                        return zxprotocol::decodeDescribeReply(bytes, description, reason);
                    },
                    describePayload().size() - 1},
        PayloadKind{"RunRequest", zxprotocol::encodeRunRequest("echo", "b", sampleRequest()),
                    [](std::string_view bytes, std::string& reason) {
                        std::string service, blockId;
                        zxprotocol::RunRequest request;
                        return zxprotocol::decodeRunRequest(bytes, service, blockId, request, reason);
                    }},
        PayloadKind{"RunReply", zxprotocol::encodeRunReply(sampleReply()),
                    [](std::string_view bytes, std::string& reason) {
                        zxprotocol::RunReply reply;
                        return zxprotocol::decodeRunReply(bytes, reply, reason);
                    }},
        PayloadKind{"ErrorReply", zxprotocol::encodeErrorReply({400, {"m", "d"}}),
                    [](std::string_view bytes, std::string& reason) {
                        zxprotocol::WirelineError error;
                        return zxprotocol::decodeErrorReply(bytes, error, reason);
                    }}));

// The bytes are a std::string and not a C string because headers hold zero bytes.
struct BadFrame {
    const char* name;
    std::string bytes;
    const char* reasonPart;
};

class WirelineBadFrame : public ::testing::TestWithParam<BadFrame> {};

TEST_P(WirelineBadFrame, IsRefusedWithAReason) {
    zxprotocol::Frame frame;
    std::string reason;
    EXPECT_FALSE(zxprotocol::decodeFrame(GetParam().bytes, frame, reason));
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
}

// The header has six bytes, and its length counts the version, the type and the payload, so 2 is
// the least and 1 is out of range. ShorterThanItsLength announces 8 where 2 + 4 = 6 follow;
// LongerThanItsLength announces 2 where 3 follow. The two type cases lie just outside the known
// types, at 0 and 13.
INSTANTIATE_TEST_SUITE_P(
    Frames, WirelineBadFrame,
    ::testing::Values(BadFrame{"Empty", "", "within its header"},
                      BadFrame{"PartOfAHeader", u32(2) + "\x01", "within its header"},
                      BadFrame{"OtherVersion", u32(2) + "\x02\x05", "version 2"},
                      BadFrame{"TypeZero", u32(2) + std::string("\x01\x00", 2), "unknown frame type 0"},
                      BadFrame{"TypeThirteen", u32(2) + "\x01\x0D", "unknown frame type 13"},
                      BadFrame{"LengthBelowTwo", u32(1) + "\x01\x05", "out of range"},
                      BadFrame{"LengthBeyondTheMaximum", u32(zxprotocol::maximumFrameLength + 1) + "\x01\x05",
                               "out of range"},
                      BadFrame{"ShorterThanItsLength", u32(8) + "\x01\x07" + u32(2), "header says 8"},
                      BadFrame{"LongerThanItsLength", u32(2) + "\x01\x05" + "x", "header says 2"}));

// The counterpart of LengthBeyondTheMaximum, one byte lower. Only the header is decoded, so the
// limit is tested without making a payload of that size.
TEST(Wireline, LargestFrameLengthIsAccepted) {
    const std::string bytes = u32(zxprotocol::maximumFrameLength) + "\x01\x09";
    ASSERT_EQ(bytes.size(), zxprotocol::frameHeaderSize);
    unsigned char header[zxprotocol::frameHeaderSize];
    std::copy_n(bytes.begin(), zxprotocol::frameHeaderSize, header);
    uint32_t length = 0;
    // Starts as zero, which is no known frame type, so the comparison below shows that
    // decodeHeader has set it.
    FrameType type{};
    std::string reason;
    EXPECT_TRUE(zxprotocol::decodeHeader(header, length, type, reason)) << reason;
    EXPECT_EQ(length, zxprotocol::maximumFrameLength);
    EXPECT_EQ(type, FrameType::runRequest);
}

struct BadPayload {
    const char* name;
    std::string payload;
    const char* reasonPart;
};

class WirelineBadRunRequest : public ::testing::TestWithParam<BadPayload> {};

TEST_P(WirelineBadRunRequest, IsRefusedBeforeAnythingLargeIsMade) {
    std::string service, blockId, reason;
    zxprotocol::RunRequest request;
    EXPECT_FALSE(zxprotocol::decodeRunRequest(GetParam().payload, service, blockId, request, reason));
    EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
}

// The start that valid run requests share: a service name and a block id, each as length and
// bytes. The cases append counts and fields to it and so reach the part they mean to spoil.
std::string head() { return u32(4) + "echo" + u32(1) + "b"; }

// After the head come the count of fields and the fields, the count of macros and the macros, the
// count of rows, the width, and the values, each behind a presence byte. The large counts have
// almost no bytes behind them and must be refused by comparison with what is left. PresenceByte
// builds one field "A", no macros and one row of width 1, then gives 7 as presence;
// WidthOtherThanTheInputs gives width 1 to a request without fields.
INSTANTIATE_TEST_SUITE_P(
    Payloads, WirelineBadRunRequest,
    ::testing::Values(
        BadPayload{"TextLongerThanTheFrame", u32(0xFFFFFFFF) + "echo", "ends before the bytes of a text"},
        BadPayload{"CountOfFieldsTooLarge", head() + u32(0x40000000), "too many fields"},
        BadPayload{"CountOfMacrosTooLarge", head() + u32(0) + u32(0x20000000), "too many macros"},
        BadPayload{"CountOfRowsTooLarge", head() + u32(0) + u32(0) + u32(0xFFFFFFFF) + u32(3), "too many rows"},
        BadPayload{"PresenceByteNeitherZeroNorOne",
                   head() + u32(1) + u32(1) + "A" + u32(0) + u32(1) + u32(0) + u32(1) + u32(1) + "\x07",
                   "presence byte"},
        BadPayload{"WidthOtherThanTheInputs", head() + u32(0) + u32(0) + u32(1) + u32(1) + std::string(1, '\0'),
                   "the inputs are 0"}));

TEST(Wireline, DescribeReplyCarriesTheOneRowPerInputRowPromise) {
    zxprotocol::ServiceDescription promising{"echo", {{"S1", 0, 64}}, {{"S1", 0, 64}}, true};
    std::string payload = zxprotocol::encodeDescribeReply(promising);
    zxprotocol::ServiceDescription described;
    std::string reason;
    ASSERT_TRUE(zxprotocol::decodeDescribeReply(payload, described, reason)) << reason;
    EXPECT_EQ(described, promising);
    EXPECT_EQ(payload.back(), '\x01');

    // Without the byte, as older servers send it: no promise.
    ASSERT_TRUE(zxprotocol::decodeDescribeReply(payload.substr(0, payload.size() - 1), described, reason)) << reason;
    // The variable still held true from the first decode, so this also shows that the decoder
    // clears the flag when the byte is absent and does not just leave it alone.
    EXPECT_FALSE(described.oneRowPerInputRow);

    // A flag byte of 2 is refused and not read as true, so the byte has exactly two valid values.
    payload.back() = '\x02';
    EXPECT_FALSE(zxprotocol::decodeDescribeReply(payload, described, reason));
    EXPECT_NE(reason.find("neither 0 nor 1"), std::string::npos) << reason;
}

}  // namespace

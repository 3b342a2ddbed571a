/*
 * Drives the assembler that turns a stream of bytes into frames, checking its stage, the number of
 * bytes it wants next and what it holds. A frame is read as a header first and then a payload, and
 * a finished frame has to be taken before the next header can be added. Most tests go through
 * feed(), which keeps each read within wanted(); others call add() directly to offer too much or
 * to skip a payload. A bad header leaves the assembler malformed until reset().
 */
#include "protocol/frame_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/named_cases.h"

namespace {

using zxprotocol::FrameAssembler;
using zxprotocol::FrameType;
using Stage = zxprotocol::FrameAssembler::Stage;
using zxtest::PrintTo;

// Builds a header by hand, so that lengths, versions and types outside the valid range can be sent
// too. The length counts the version and type bytes, so a frame without payload has length 2:
// header(2, 1, 5) gives the bytes 00 00 00 02 01 05.
std::string header(uint32_t length, uint8_t version, uint8_t type) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    out += static_cast<char>(version);
    out += static_cast<char>(type);
    return out;
}

// Feeds stream to the assembler in reads of at most piece bytes (and never
// more than it wants), collecting every frame completed on the way.
std::vector<zxprotocol::Frame> feed(FrameAssembler& assembler, std::string_view stream, std::size_t piece) {
    std::vector<zxprotocol::Frame> frames;
    while (!stream.empty() && assembler.stage() != Stage::malformed) {
        // The smallest of the three wins: the size of a read, what the assembler will accept, and
        // what is left of the stream. Going over wanted() would make add() refuse the whole piece.
        std::size_t count = std::min({piece, assembler.wanted(), stream.size()});
        EXPECT_GT(count, 0u);
        EXPECT_TRUE(assembler.add(stream.substr(0, count)));
        stream.remove_prefix(count);
        // The frame has to be taken at once, because a complete assembler wants 0 bytes and
        // refuses more; take() brings it back to the header stage for the next turn.
        if (assembler.stage() == Stage::complete) frames.push_back(assembler.take());
    }
    return frames;
}

struct SplitCase {
    const char* name;
    std::size_t piece;
};

class FrameAssemblerSplits : public testing::TestWithParam<SplitCase> {};

// However the bytes arrive, back-to-back frames come out whole and apart:
// wanted() never reaches into the next frame.
TEST_P(FrameAssemblerSplits, FramesComeOutWholeHoweverTheBytesArrive) {
    // Three full reads and 17 bytes more, so the payload needs at least four reads even when each
    // one is as large as wanted() allows, and the last is a short one.
    std::string big(3 * FrameAssembler::largestRead + 17, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so pieces
    // joined in the wrong order or a lost byte show up in the comparison.
    for (std::size_t index = 0; index < big.size(); ++index) big[index] = static_cast<char>(index * 7);
    std::string stream = zxprotocol::encodeFrame(FrameType::describeRequest, zxprotocol::encodeText("echo")) +
                         zxprotocol::encodeFrame(FrameType::versionRequest, "") +
                         zxprotocol::encodeFrame(FrameType::runRequest, big) +
                         zxprotocol::encodeFrame(FrameType::goodbye, "");
    FrameAssembler assembler;
    std::vector<zxprotocol::Frame> frames = feed(assembler, stream, GetParam().piece);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, FrameType::describeRequest);
    EXPECT_EQ(frames[0].payload, zxprotocol::encodeText("echo"));
    EXPECT_EQ(frames[1].type, FrameType::versionRequest);
    EXPECT_EQ(frames[1].payload, "");
    EXPECT_EQ(frames[2].type, FrameType::runRequest);
    EXPECT_EQ(frames[2].payload, big);
    EXPECT_EQ(frames[3].type, FrameType::goodbye);
    // Taking the last frame leaves no trace of it: the assembler waits for a header of which no
    // byte has come.
    EXPECT_EQ(assembler.stage(), Stage::header);
    EXPECT_FALSE(assembler.started());
}

// The last case offers more than wanted() gives, so there the assembler or the end of the stream
// sets the size of each read. The tests are named after the piece size because the case names hold
// blanks, which GoogleTest does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(Pieces, FrameAssemblerSplits,
                         testing::Values(SplitCase{"byte by byte", 1}, SplitCase{"seven at a time", 7},
                                         SplitCase{"as much as wanted", FrameAssembler::largestRead * 4}),
                         [](const auto& info) { return std::to_string(info.param.piece); });

TEST(FrameAssembler, AnnouncedLengthIsNeverReservedUpFront) {
    FrameAssembler assembler;
    // Only the header is sent. It announces the largest payload a frame can have, which is the
    // maximum length less the version and type bytes.
    ASSERT_TRUE(assembler.add(header(zxprotocol::maximumFrameLength, zxprotocol::wirelineVersion, 9)));
    ASSERT_EQ(assembler.stage(), Stage::payload);
    EXPECT_EQ(assembler.type(), FrameType::runRequest);
    EXPECT_EQ(assembler.announcedPayload(), zxprotocol::maximumFrameLength - 2);
    EXPECT_EQ(assembler.wanted(), FrameAssembler::largestRead);
    EXPECT_LT(assembler.payload().capacity(), 4096u);

    std::string chunk(1000, 'x');
    ASSERT_TRUE(assembler.add(chunk));
    EXPECT_EQ(assembler.payloadReceived(), 1000u);
    EXPECT_EQ(assembler.payload(), chunk);
    // What is held follows what has arrived, not what was announced.
    EXPECT_LT(assembler.payload().capacity(), 4 * FrameAssembler::largestRead);
    EXPECT_EQ(assembler.stage(), Stage::payload);
}

TEST(FrameAssembler, MoreThanWantedIsRefusedAndNothingTaken) {
    FrameAssembler assembler;
    std::string frame = zxprotocol::encodeFrame(FrameType::describeRequest, zxprotocol::encodeText("echo"));
    EXPECT_FALSE(assembler.add(frame));  // the header is wanted first, alone
    EXPECT_FALSE(assembler.started());
    ASSERT_TRUE(assembler.add(std::string_view(frame).substr(0, zxprotocol::frameHeaderSize)));
    // The whole payload and one byte more: the refusal must leave the count at 0, so that the same
    // payload without the extra byte is accepted two steps on.
    EXPECT_FALSE(assembler.add(frame.substr(zxprotocol::frameHeaderSize) + "!"));
    EXPECT_EQ(assembler.payloadReceived(), 0u);
    ASSERT_TRUE(assembler.add(std::string_view(frame).substr(zxprotocol::frameHeaderSize)));
    EXPECT_EQ(assembler.stage(), Stage::complete);
    EXPECT_EQ(assembler.wanted(), 0u);
    EXPECT_FALSE(assembler.add("x"));
}

TEST(FrameAssembler, SkippedPayloadIsCountedNotKeptAndTheNextFrameIsRead) {
    // Longer than two full reads, so that skipping has to go on over several calls of add().
    std::string payload(2 * FrameAssembler::largestRead + 5, 'p');
    std::string stream = zxprotocol::encodeFrame(FrameType::runRequest, payload) +
                         zxprotocol::encodeFrame(FrameType::versionRequest, "");
    FrameAssembler assembler;
    std::string_view rest = stream;
    ASSERT_TRUE(assembler.add(rest.substr(0, zxprotocol::frameHeaderSize)));
    rest.remove_prefix(zxprotocol::frameHeaderSize);
    ASSERT_TRUE(assembler.add(rest.substr(0, 3)));  // some kept before the decision
    rest.remove_prefix(3);
    // The three bytes already held are dropped here but stay counted, which is why
    // payloadReceived() still reaches the full payload size at the end.
    assembler.skipPayload();
    EXPECT_TRUE(assembler.skipping());
    EXPECT_EQ(assembler.payload(), "");
    while (assembler.stage() == Stage::payload) {
        std::size_t count = assembler.wanted();
        ASSERT_TRUE(assembler.add(rest.substr(0, count)));
        rest.remove_prefix(count);
        EXPECT_EQ(assembler.payload(), "");
    }
    ASSERT_EQ(assembler.stage(), Stage::complete);
    EXPECT_EQ(assembler.payloadReceived(), payload.size());
    // A skipped frame is taken like any other, with its type and an empty payload. Taking it also
    // ends the skipping, so the next payload is kept again.
    zxprotocol::Frame skipped = assembler.take();
    EXPECT_EQ(skipped.type, FrameType::runRequest);
    EXPECT_EQ(skipped.payload, "");
    EXPECT_FALSE(assembler.skipping());

    std::vector<zxprotocol::Frame> next = feed(assembler, rest, 100);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].type, FrameType::versionRequest);
}

struct BadHeaderCase {
    const char* name;
    std::string header;
    // A part of the reason text, enough to tell which check refused the header.
    const char* reasonHas;
};

class FrameAssemblerBadHeaders : public testing::TestWithParam<BadHeaderCase> {};

TEST_P(FrameAssemblerBadHeaders, AreRefusedWithAReasonAndWantNothingMore) {
    FrameAssembler assembler;
    // The 64 bytes after the header must stay unread, since feed() stops at the malformed stage.
    // It also expects true from each add() on the way, so the byte that completes the bad header
    // is still accepted and only the stage tells of the refusal.
    std::vector<zxprotocol::Frame> frames = feed(assembler, GetParam().header + std::string(64, 'z'), 1);
    EXPECT_TRUE(frames.empty());
    ASSERT_EQ(assembler.stage(), Stage::malformed);
    EXPECT_NE(assembler.reason().find(GetParam().reasonHas), std::string::npos) << assembler.reason();
    EXPECT_EQ(assembler.wanted(), 0u);
    EXPECT_FALSE(assembler.add("z"));
    assembler.reset();
    EXPECT_EQ(assembler.stage(), Stage::header);
    EXPECT_EQ(assembler.reason(), "");
}

// The valid lengths start at 2, for the version and type bytes alone, and end at the maximum, so 1
// and the maximum plus one are the nearest values outside.
INSTANTIATE_TEST_SUITE_P(
    Headers, FrameAssemblerBadHeaders,
    testing::Values(BadHeaderCase{"other_version", header(2, 2, 5), "version 2"},
                    BadHeaderCase{"length_below_version_and_type", header(1, 1, 5), "length 1"},
                    BadHeaderCase{"length_beyond_any_frame", header(zxprotocol::maximumFrameLength + 1, 1, 9),
                                  "out of range"},
                    BadHeaderCase{"unknown_type", header(2, 1, 99), "type 99"},
                    BadHeaderCase{"type_zero", header(2, 1, 0), "type 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

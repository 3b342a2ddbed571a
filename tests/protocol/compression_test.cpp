/*
 * Checks that gzip packing and unpacking give back the same bytes and that spoilt or oversized
 * bodies are refused. The tests pack bodies in memory, in places change or cut the result, and
 * unpack it under a limit on the output size. A refusal shows as a false return, and the tests of
 * damage and of the limit also look at the reason text.
 */
#include "protocol/compression.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string randomText(std::size_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::string text(size, '\0');
    for (char& character : text) character = static_cast<char>(generator());
    return text;
}

TEST(Gzip, RoundTripsEmptySmallRepetitiveAndRandomBodies) {
    for (const std::string& body : {std::string(), std::string("{\"major\":9}"), std::string(3 << 20, 'a'),
                                    randomText(200000)}) {
        std::string compressed = zxprotocol::gzipCompress(body);
        ASSERT_GE(compressed.size(), 18u);  // header and trailer
        EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x1F);
        EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0x8B);
        std::string out, reason;
        ASSERT_TRUE(zxprotocol::gzipDecompress(compressed, body.size(), out, reason)) << reason;
        EXPECT_EQ(out, body);
    }
}

TEST(Gzip, BombIsRefusedAtTheLimit) {
    std::string bomb = zxprotocol::gzipCompress(std::string(64 << 20, '\0'));
    // 64 MiB of zeros pack to less than the 1 MiB limit used below, so the refusal there must come
    // from counting the output, not the input.
    ASSERT_LT(bomb.size(), 1u << 20);
    std::string out, reason;
    EXPECT_FALSE(zxprotocol::gzipDecompress(bomb, 1 << 20, out, reason));
    EXPECT_NE(reason.find("beyond 1048576 bytes"), std::string::npos) << reason;
    EXPECT_LE(out.size(), (1u << 20) + (64u << 10)) << "it stopped soon after the limit";
}

TEST(Gzip, LimitOfExactlyTheSizeIsEnough) {
    std::string body(100000, 'z');
    std::string out, reason;
    EXPECT_TRUE(zxprotocol::gzipDecompress(zxprotocol::gzipCompress(body), body.size(), out, reason)) << reason;
    // One byte less, 99999 for a body of 100000, must already be refused, so the limit is
    // inclusive.
    EXPECT_FALSE(zxprotocol::gzipDecompress(zxprotocol::gzipCompress(body), body.size() - 1, out, reason));
}

TEST(Gzip, DamagedTruncatedAndForeignBodiesAreRefused) {
    std::string body = randomText(5000);
    std::string compressed = zxprotocol::gzipCompress(body);
    std::string damaged = compressed;
    // The middle byte lies in the compressed data, clear of the 10-byte header and the 8-byte
    // trailer.
    damaged[damaged.size() / 2] ^= 0x55;
    std::string wrongChecksum = compressed;
    wrongChecksum[wrongChecksum.size() - 6] ^= 0x01;  // the CRC-32 in the trailer
    for (const std::string& bad : {damaged, wrongChecksum, compressed.substr(0, compressed.size() - 1),
                                   compressed.substr(0, 10), std::string(), std::string("{\"plain\":\"json\"}")}) {
        std::string out, reason;
        EXPECT_FALSE(zxprotocol::gzipDecompress(bad, 1 << 20, out, reason)) << bad.size();
        EXPECT_FALSE(reason.empty());
    }
    // Every prefix is refused.
    for (std::size_t length = 0; length < compressed.size(); length += 97) {
        std::string out, reason;
        EXPECT_FALSE(zxprotocol::gzipDecompress(compressed.substr(0, length), 1 << 20, out, reason)) << length;
    }
}

}  // namespace

// The password's buffer: wiped when the run ends, when it grows and when it
// is moved on; the process non-dumpable while zxrun holds a password.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/secret_text.h"

namespace zxtest {
namespace {

using zxrun::SecretText;

bool allZero(const char* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](char byte) { return byte == 0; });
}

TEST(SecretTextTest, AWipedSecretLeavesOnlyZerosInItsBuffer) {
    SecretText secret("correct horse battery staple");
    const char* buffer = secret.bufferForTest();
    size_t capacity = secret.capacity();
    ASSERT_NE(buffer, nullptr);
    secret.wipe();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.view(), "");
    EXPECT_EQ(secret.bufferForTest(), buffer);  // the same memory, now zeros: not a fresh buffer
    EXPECT_TRUE(allZero(buffer, capacity));
}

// A moved secret hands its buffer on: the bytes are not copied anywhere.
TEST(SecretTextTest, AMoveHandsTheBufferOnWithoutACopy) {
    SecretText first("short");
    const char* buffer = first.bufferForTest();
    SecretText second(std::move(first));
    EXPECT_EQ(second.bufferForTest(), buffer);
    EXPECT_EQ(second, "short");
    EXPECT_EQ(first.bufferForTest(), nullptr);  // NOLINT: the moved-from state is what is checked
    SecretText third;
    third = std::move(second);
    EXPECT_EQ(third.bufferForTest(), buffer);
    EXPECT_EQ(third, "short");
}

// Growing moves the text into larger buffers (each old one wiped before it
// is freed, which cannot be read back safely): the text stays whole, and the
// last buffer ends wiped.
TEST(SecretTextTest, GrowingKeepsTheTextAndEndsWiped) {
    SecretText secret;
    std::string expected;
    for (int index = 0; index < 40; ++index) {
        std::string piece = "piece" + std::to_string(index) + ";";
        secret.append(piece);
        expected += piece;
    }
    EXPECT_EQ(secret, expected);
    EXPECT_GT(secret.capacity(), 64u);
    secret.popBack();
    expected.pop_back();
    EXPECT_EQ(secret, expected);
    EXPECT_EQ(std::string(secret.c_str()), expected);
    const char* buffer = secret.bufferForTest();
    size_t capacity = secret.capacity();
    secret.wipe();
    EXPECT_TRUE(allZero(buffer, capacity));
}

TEST(SecretTextTest, TheProcessIsNotDumpableWhileAPasswordIsHeld) {
    ASSERT_TRUE(zxrun::processDumpable());
    {
        zxrun::DumpingDisabled noDumps;
        EXPECT_FALSE(zxrun::processDumpable());
    }
    EXPECT_TRUE(zxrun::processDumpable());
}

}  // namespace
}  // namespace zxtest

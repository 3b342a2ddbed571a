#include "connectors/wiping_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace zxconnectors;

// What libcurl relies on of its allocator: realloc keeps the bytes it had
// whether the block moves or not, calloc clears, strdup copies, and null and
// zero sizes behave as the C library's do.
TEST(WipingAllocator, ReallocKeepsTheBytesWhetherItMovesOrNot) {
    const std::string text = "Authorization: Basic secret";
    char* block = static_cast<char*>(wipingMalloc(text.size() + 1));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, text.c_str(), text.size() + 1);
    for (std::size_t size : {std::size_t{8}, text.size() + 1, std::size_t{4096}, std::size_t{1} << 20}) {
        block = static_cast<char*>(wipingRealloc(block, size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(std::string(block, 8), text.substr(0, 8)) << size;
        if (size > text.size()) {
            block[text.size()] = 0;
            EXPECT_EQ(std::string(block), text) << size;
        }
    }
    wipingFree(block);
}

TEST(WipingAllocator, BehavesAsTheCLibraryAtTheEdges) {
    void* fresh = wipingRealloc(nullptr, 16);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(wipingRealloc(fresh, 0), nullptr);  // freed
    wipingFree(nullptr);

    auto* cleared = static_cast<unsigned char*>(wipingCalloc(64, 4));
    ASSERT_NE(cleared, nullptr);
    for (int index = 0; index < 256; ++index) ASSERT_EQ(cleared[index], 0) << index;
    wipingFree(cleared);

    char* copy = wipingStrdup("user:password");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "user:password");
    wipingFree(copy);
}

}  // namespace

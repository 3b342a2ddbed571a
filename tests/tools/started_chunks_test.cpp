// How many chunks have their calls started before their rows are read: the
// chunks the expected rows fill, but with an estimate not one that starts
// in its last 5 %, which an estimate a little high would leave empty.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tools/started_chunks.h"

namespace zxtest {
namespace {

using zxrun::ExpectedRows;

TEST(ChunksToStartAtOnce, AreTheChunksTheExpectedRowsFill) {
    struct Case {
        const char* title;
        std::optional<ExpectedRows> expected;
        int64_t chunkRows;
        int64_t most;
        int64_t chunks;
    };
    const std::vector<Case> cases = {
        {"nothing expected", std::nullopt, 2000, 25, 0},
        {"no rows expected", ExpectedRows{0, false}, 2000, 25, 0},
        {"whole chunks counted", ExpectedRows{50000, false}, 2000, 25, 25},
        {"a count known: its last chunk started however short", ExpectedRows{10001, false}, 2000, 25, 6},
        {"an estimate: a chunk starting in its last 5 % not started", ExpectedRows{10400, true}, 2000, 25, 5},
        {"an estimate: a chunk starting before its last 5 % started", ExpectedRows{10600, true}, 2000, 25, 6},
        {"an estimate 2 % high over 25 chunks of 2,000 rows", ExpectedRows{51040, true}, 2000, 26, 25},
        {"more chunks than the calls at once", ExpectedRows{100000, false}, 2000, 16, 16},
        {"fewer rows than a chunk, counted", ExpectedRows{7, false}, 2000, 25, 1},
        {"fewer rows than a chunk, estimated", ExpectedRows{7, true}, 2000, 25, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title);
        EXPECT_EQ(zxrun::chunksToStartAtOnce(test.expected, test.chunkRows, test.most), test.chunks);
    }
}

}  // namespace
}  // namespace zxtest

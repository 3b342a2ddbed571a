// What zxrun shows on standard error: the progress line and the summary.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "tools/progress.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;

// The rate is rows sent over seconds, 120 / 0.5 = 240, and the share is rows sent over the total,
// 120 / 300 = 40%. With no total the share is left out; with zero seconds and a total of zero both
// go, so nothing is divided by zero.
TEST(ProgressTextTest, TellsRowsBlocksRateAndShare) {
    zxrun::RunCounts counts{120, 100, 2};
    EXPECT_EQ(zxrun::progressText(counts, 0.5, 300), "sent 120, received 100, blocks 2, 240 rows/s, 40%");
    EXPECT_EQ(zxrun::progressText(counts, 0.5, std::nullopt), "sent 120, received 100, blocks 2, 240 rows/s");
    EXPECT_EQ(zxrun::progressText(counts, 0, 0), "sent 120, received 100, blocks 2");
}

TEST(ProgressTextTest, SummaryCountsRowsInAndOutBlocksAndSeconds) {
    EXPECT_EQ(zxrun::summaryText({300, 298, 3}, 0.4213), "300 rows in, 298 rows out, 3 blocks, 0.42 s");
    EXPECT_EQ(zxrun::summaryText({1, 1, 1}, 2), "1 row in, 1 row out, 1 block, 2.00 s");
}

// Resends by cause: 503, 429, 502, time-out (408, 504), connection lost.
zxrun::RetryCounts retried(int64_t blocks, std::array<int64_t, retryCauseCount> byCause) {
    zxrun::RetryCounts counts;
    counts.blocks = blocks;
    counts.byCause = byCause;
    return counts;
}

// The number of retries is the sum over the causes, 2 + 1 + 1 + 1 + 1 = 6, while the blocks are a
// count of their own, since one block can be resent several times. Causes at zero are not listed,
// and with no retries both texts read as if there were no such part.
TEST(ProgressTextTest, RetriesAreToldOnceThereAreAny) {
    struct Case {
        const char* name;
        zxrun::RetryCounts retries;
        const char* progress;
        const char* summary;
    };
    const Case cases[] = {
        {"none", {}, "sent 120, received 100, blocks 3, 240 rows/s", "120 rows in, 100 rows out, 3 blocks, 0.50 s"},
        {"one", retried(1, {1, 0, 0, 0, 0}), "sent 120, received 100, blocks 3, 240 rows/s, 1 retry",
         "120 rows in, 100 rows out, 3 blocks, 1 retry of 1 block (status 503: 1), 0.50 s"},
        {"every cause", retried(2, {2, 1, 1, 1, 1}), "sent 120, received 100, blocks 3, 240 rows/s, 6 retries",
         "120 rows in, 100 rows out, 3 blocks, 6 retries of 2 blocks (status 503: 2, status 429: 1, status 502: 1, "
         "time-out: 1, connection lost: 1), 0.50 s"},
        {"one cause of several", retried(3, {0, 0, 0, 0, 4}), "sent 120, received 100, blocks 3, 240 rows/s, 4 retries",
         "120 rows in, 100 rows out, 3 blocks, 4 retries of 3 blocks (connection lost: 4), 0.50 s"},
    };
    for (const Case& test : cases) {
        zxrun::RunCounts counts{120, 100, 3};
        EXPECT_EQ(zxrun::progressText(counts, 0.5, std::nullopt, test.retries), test.progress) << test.name;
        EXPECT_EQ(zxrun::summaryText(counts, 0.5, test.retries), test.summary) << test.name;
    }
}

// A progress display writing into memory, on a clock the test moves.
class ProgressTest : public ::testing::Test {
protected:
    // The stream is closed before the buffer is freed, because closing still writes to the buffer;
    // open_memstream leaves the freeing to the caller.
    ~ProgressTest() override {
        if (stream != nullptr) std::fclose(stream);
        std::free(buffer);
    }

    // The flush is what brings buffer and size up to date, and the buffer may move as it grows, so
    // the text is copied out afresh on each call.
    std::string written() {
        std::fflush(stream);
        return std::string(buffer, size);
    }

    // The clock reads this fixture's time through the captured pointer, so the Progress must not
    // outlive the fixture.
    zxrun::Progress make(bool live) {
        return zxrun::Progress(stream, live, [this] { return now; });
    }

    // The buffer and size stand before the stream because members are initialized in this order:
    // the stream's initializer takes their addresses, and a later initializer would overwrite what
    // it stored there.
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    std::chrono::steady_clock::time_point now{};
};

// The calls for rows and blocks write nothing here, yet they are counted and show up in the
// summary.
TEST_F(ProgressTest, OffATerminalOnlyLogLinesAndTheSummaryAreWritten) {
    zxrun::Progress progress = make(false);
    progress.rowSent();
    progress.logLine("NOTE: a line of the log.");
    progress.blockExecuted();
    progress.rowReceived();
    now += 2s;
    progress.finish("out.csv");
    EXPECT_EQ(written(), "NOTE: a line of the log.\nzxrun: 1 row in, 1 row out, 1 block, 2.00 s; output in out.csv\n");
}

TEST_F(ProgressTest, OnATerminalTheLineIsRedrawnInPlaceAndWipedForLogLines) {
    zxrun::Progress progress = make(true);
    progress.setTotal(4);
    now += 1s;
    progress.rowSent();  // first change: drawn
    progress.rowSent();  // within a tenth of a second: not drawn
    // The second row is missing from this text but not lost: the next drawing says sent 2.
    std::string first = written();
    EXPECT_EQ(first, "zxrun: sent 1, received 0, blocks 0, 1 rows/s, 25%");

    now += 1s;
    // At two seconds the rate is 2 / 2 = 1 row a second and the share 2 of 4, 50%.
    progress.blockExecuted();  // drawn again, over the old line
    EXPECT_EQ(written().substr(first.size()), "\r\x1b[Kzxrun: sent 2, received 0, blocks 1, 1 rows/s, 50%");

    size_t before = written().size();
    progress.logLine("WARNING: something.");
    std::string after = written().substr(before);
    EXPECT_EQ(after.rfind("\r\x1b[KWARNING: something.\n", 0), 0u) << after;  // wiped first
    EXPECT_NE(after.find("zxrun: sent 2"), std::string::npos);                 // then drawn below

    before = written().size();
    // An empty output name leaves out the "output in" part, and the summary wipes the progress
    // line before it takes its place.
    progress.finish("");
    EXPECT_EQ(written().substr(before), "\r\x1b[Kzxrun: 2 rows in, 0 rows out, 1 block, 2.00 s\n");
}

// The resends of a block are told with the block: drawn when it is, and
// summed over the blocks (and the calls) in the summary. A block without
// any is no block retried.
TEST_F(ProgressTest, RetriesAreDrawnWithTheirBlockAndSummedAtTheEnd) {
    zxrun::Progress progress = make(true);
    now += 1s;
    progress.rowsSent(4);
    // The array holds the resends of one block by cause, in the order given at retried().
    progress.blockRetried({2, 0, 0, 0, 0});
    std::size_t before = written().size();
    now += 1s;
    progress.blockExecuted();
    EXPECT_EQ(written().substr(before), "\r\x1b[Kzxrun: sent 4, received 0, blocks 1, 2 rows/s, 2 retries");

    // All zeros add neither a retry nor a block, so the summary has 2 + 2 = 4 retries of 2 blocks.
    progress.blockRetried({0, 0, 0, 0, 0});
    progress.blockRetried({0, 1, 0, 0, 1});
    progress.blockExecuted();
    // Measured again after the last block, so that only what finish() writes is compared.
    before = written().size();
    progress.finish("out.csv");
    EXPECT_EQ(written().substr(before), "\r\x1b[Kzxrun: 4 rows in, 0 rows out, 2 blocks, 4 retries of 2 blocks "
                                        "(status 503: 2, status 429: 1, connection lost: 1), 2.00 s; output in out.csv\n");
}

}  // namespace
}  // namespace zxtest

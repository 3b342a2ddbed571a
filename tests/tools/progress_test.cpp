// What zxrun shows on standard error: the progress line and the summary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/progress.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;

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

// A progress display writing into memory, on a clock the test moves.
class ProgressTest : public ::testing::Test {
protected:
    ~ProgressTest() override {
        if (stream != nullptr) std::fclose(stream);
        std::free(buffer);
    }

    std::string written() {
        std::fflush(stream);
        return std::string(buffer, size);
    }

    zxrun::Progress make(bool live) {
        return zxrun::Progress(stream, live, [this] { return now; });
    }

    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    std::chrono::steady_clock::time_point now{};
};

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
    std::string first = written();
    EXPECT_EQ(first, "zxrun: sent 1, received 0, blocks 0, 1 rows/s, 25%");

    now += 1s;
    progress.blockExecuted();  // drawn again, over the old line
    EXPECT_EQ(written().substr(first.size()), "\r\x1b[Kzxrun: sent 2, received 0, blocks 1, 1 rows/s, 50%");

    size_t before = written().size();
    progress.logLine("WARNING: something.");
    std::string after = written().substr(before);
    EXPECT_EQ(after.rfind("\r\x1b[KWARNING: something.\n", 0), 0u) << after;  // wiped first
    EXPECT_NE(after.find("zxrun: sent 2"), std::string::npos);                 // then drawn below

    before = written().size();
    progress.finish("");
    EXPECT_EQ(written().substr(before), "\r\x1b[Kzxrun: 2 rows in, 0 rows out, 1 block, 2.00 s\n");
}

}  // namespace
}  // namespace zxtest

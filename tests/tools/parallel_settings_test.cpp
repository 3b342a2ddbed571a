// The settings of a run with jobs: how many calls at once, how many
// connections each, how long a chunk, and the option string the
// connectors read the connections from.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/parallel_settings.h"

namespace zxtest {
namespace {

struct JobsCase {
    std::optional<int> flag;
    int32_t blockSize;
    unsigned cores;
    int jobs;
};

TEST(ParallelSettings, JobsComeFromTheFlagElseTheCoresAndOneBlockMeansOneCall) {
    const std::vector<JobsCase> cases = {
        {std::nullopt, 1000, 8, 8},  {std::nullopt, 1000, 64, 16}, {std::nullopt, 1000, 0, 1},
        {std::nullopt, 1000, 1, 1},  {3, 1000, 64, 3},             {40, 1000, 2, 40},
        {4, 0, 8, 1},                {std::nullopt, 0, 8, 1},
    };
    for (const JobsCase& test : cases) {
        EXPECT_EQ(zxrun::chooseJobs(test.flag, test.blockSize, test.cores), test.jobs)
            << "flag " << test.flag.value_or(-1) << ", block size " << test.blockSize << ", cores " << test.cores;
    }
}

TEST(ParallelSettings, ConnectionsKeepJobsTimesConnectionsAt16OrBelow) {
    const std::vector<std::pair<int, int>> defaults = {{1, 4}, {4, 4}, {5, 3}, {8, 2}, {9, 1}, {16, 1}, {64, 1}};
    for (auto [jobs, connections] : defaults) {
        EXPECT_EQ(zxrun::chooseConnections(std::nullopt, jobs), connections) << jobs << " jobs";
        EXPECT_TRUE(jobs * connections <= 16 || connections == 1) << jobs << " jobs";
    }
    EXPECT_EQ(zxrun::chooseConnections(7, 16), 7) << "the flag is taken as given";
}

// Whole blocks, at least the minimum of rows.
TEST(ParallelSettings, AChunkIsWholeBlocksOfAtLeastTheMinimum) {
    for (int32_t blockSize : {1, 10, 100, 1000, 4096, 100000}) {
        int64_t rows = zxrun::chunkRowsFor(blockSize);
        EXPECT_EQ(rows % blockSize, 0) << blockSize;
        EXPECT_GE(rows, zxrun::minimumChunkRows) << blockSize;
        EXPECT_GE(rows, zxrun::blocksPerChunk * blockSize) << blockSize;
        EXPECT_LT(rows, std::max(zxrun::minimumChunkRows, zxrun::blocksPerChunk * blockSize) + blockSize) << blockSize;
    }
}

// A small input is shared out one chunk per job, whole blocks still; a large
// or unknown one gets the usual chunks.
TEST(ParallelSettings, ASmallInputIsOneChunkPerJob) {
    struct Case {
        int32_t blockSize;
        int jobs;
        std::optional<int64_t> expected;
        int64_t rows;
    };
    const int64_t usual = zxrun::chunkRowsFor(1000);
    const std::vector<Case> cases = {
        {1000, 15, 50'000, 4000},          // 50 blocks over 15 jobs: 4 blocks each, 13 calls
        {1000, 4, 10'000, 3000},           // 10 blocks over 4 jobs: 3 blocks each
        {1000, 16, 500, 1000},             // less than a block: one block
        {1000, 16, 0, 1000},               // an empty input: one block
        {1000, 4, 100'000'000, usual},     // a large input: the usual chunk
        {1000, 4, std::nullopt, usual},    // nothing known: the usual chunk
        {100, 2, 1'000, 500},              // below the minimum of rows, when that shares the work out
    };
    for (const Case& test : cases) {
        EXPECT_EQ(zxrun::chunkRowsFor(test.blockSize, test.jobs, test.expected), test.rows)
            << test.blockSize << " per block, " << test.jobs << " jobs, " << test.expected.value_or(-1) << " rows";
    }
}

// A small input, when zxrun chose the jobs, is shared out over more calls
// at once, each of as few blocks as calls x connections at most 32 allow; a
// large or unknown input keeps the jobs.
TEST(ParallelSettings, ASmallInputGetsMoreCallsOfFewerBlocks) {
    struct Case {
        int jobs;
        int connections;
        int32_t blockSize;
        std::optional<int64_t> expected;
        int calls;
    };
    const std::vector<Case> cases = {
        {15, 1, 1000, 20'000, 20},         // 20 blocks: a call for each
        {15, 1, 1000, 50'000, 25},         // 50 blocks: 25 calls of 2, none idle
        {15, 1, 1000, 100'000, 25},        // 100 blocks: 25 calls of 4
        {15, 1, 1000, 5'000, 15},          // fewer blocks than jobs: the jobs stand
        {4, 4, 1000, 20'000, 7},           // 4 connections each: at most 8 calls, 7 of 3 blocks
        {16, 3, 1000, 50'000, 16},         // 3 connections each: 16 jobs are already beyond 32 / 3
        {2, 1, 100, 1'000, 10},            // 10 blocks of 100 rows: a call for each
        {15, 1, 1000, 119'000, 30},        // just under every job's full chunk: still small, 30 of 4
        {15, 1, 1000, 120'000, 15},        // every job's full chunk: large
        {15, 1, 1000, 1'000'000, 15},      // a large input
        {15, 1, 1000, std::nullopt, 15},   // nothing known
        {15, 1, 1000, 0, 15},              // an empty input
    };
    for (const Case& test : cases) {
        EXPECT_EQ(zxrun::callsAtOnceFor(test.jobs, test.connections, test.blockSize, test.expected), test.calls)
            << test.jobs << " jobs of " << test.connections << " connections, " << test.blockSize << " per block, "
            << test.expected.value_or(-1) << " rows";
    }
    // The chunks over those calls: each call gets its share, in whole blocks.
    const std::vector<std::pair<int64_t, int64_t>> chunks = {{20'000, 1000}, {50'000, 2000}, {100'000, 4000}};
    for (auto [rows, chunkRows] : chunks) {
        EXPECT_EQ(zxrun::chunkRowsFor(1000, zxrun::callsAtOnceFor(15, 1, 1000, rows), rows), chunkRows) << rows;
    }
}

struct OptionCase {
    std::optional<std::string> given;
    std::string result;
};

TEST(ParallelSettings, TheConnectionsSettingGoesFirstIntoTheOptionString) {
    const std::vector<OptionCase> cases = {
        {std::nullopt, "(connections=3)"},
        {"", "(connections=3)"},
        {"(zxsrvprotocol=wireline)", "(connections=3 zxsrvprotocol=wireline)"},
        {"transcode=warn", "connections=3 transcode=warn"},
        {"(connections=9 iwa=yes)", "(connections=3 connections=9 iwa=yes)"},
    };
    for (const OptionCase& test : cases) {
        EXPECT_EQ(zxrun::withConnections(test.given, 3), test.result) << test.given.value_or("(none)");
    }
    // A string the setting would push past what the module reads keeps its
    // own keys rather than lose them all; one that still fits takes it.
    const std::string nearTheEnd = "(zxsrvprotocol=wireline " + std::string(226, 'x') + ")";
    ASSERT_EQ(nearTheEnd.size(), zxrun::longestOptionString - 3);
    EXPECT_EQ(zxrun::withConnections(nearTheEnd, 3), nearTheEnd);
    const std::string fits = "(zxsrvprotocol=wireline " + std::string(215, 'x') + ")";
    EXPECT_EQ(zxrun::withConnections(fits, 3).size(), zxrun::longestOptionString);
    EXPECT_TRUE(zxrun::setsConnections("(zxsrvprotocol=wireline CONNECTIONS=2)"));
    EXPECT_FALSE(zxrun::setsConnections("(zxsrvprotocol=wireline)"));
}

}  // namespace
}  // namespace zxtest

// A run with jobs without a module: chunks of text rows, and a procedure of
// the test's own that copies each input row to the output through the
// stand-in tables, and can be told to wait for other chunks or to fail.
// It shows the order of the output, the window that bounds the chunks held,
// and the prefix a failure leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "tests/tools/temp_directory.h"
#include "tools/input_error.h"
#include "tools/output_file.h"
#include "tools/parallel_run.h"
#include "tools/parallel_settings.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;
using zxrun::ChunkOutput;
using zxrun::InputChunk;
using zxrun::ParallelRun;
using zxrun::ParallelRunSetup;
using zxrun::RunFailure;

constexpr int32_t textLength = 8;
constexpr int32_t serviceFailed = 1012;
constexpr auto hangGuard = 30s;

// Rows "1", "2", ... of one chunk; the record of row n starts on line n + 1.
class TextChunk final : public InputChunk {
public:
    TextChunk(int64_t first, int64_t count) : first_(first), count_(count) {}
    int64_t rows() const override { return count_; }
    int64_t lineOf(int64_t row) const override { return first_ + row + 2; }
    int64_t number(int64_t row) const { return first_ + row + 1; }
    void grow(int64_t rows) { count_ += rows; }

private:
    int64_t first_;
    int64_t count_;
};

// Writes a row's number; rows named in refused contradict their column.
class TextFiller final : public zxrun::ChunkRowFiller {
public:
    explicit TextFiller(std::set<int64_t> refused) : refused_(std::move(refused)) {}
    std::optional<std::string> fill(const InputChunk& chunk, int64_t row, uint8_t* hostRow) noexcept override {
        int64_t number = static_cast<const TextChunk&>(chunk).number(row);
        if (refused_.contains(number)) return "in.csv: line " + std::to_string(number + 1) + ": refused";
        std::string text = std::to_string(number);
        text.resize(textLength, ' ');
        std::memcpy(hostRow, text.data(), textLength);
        return std::nullopt;
    }

private:
    std::set<int64_t> refused_;
};

// What the test's procedure does with a chunk, by the chunk's index.
struct ChunkPlan {
    std::function<void()> beforeTheRows;  // e.g. wait for other chunks
    std::optional<int32_t> failAfterRows; // return 1012 after this many rows
};

class ParallelRunTest : public ::testing::Test {
protected:
    // rows rows in chunks of chunkRows, jobs at once.
    ParallelRunSetup setup(int jobs, int64_t rows, int64_t chunkRows, int64_t window) {
        ParallelRunSetup setup;
        setup.jobs = jobs;
        setup.chunkRows = chunkRows;
        setup.window = window;
        setup.inputColumns = {zxhost::characterColumn("TEXT", textLength)};
        setup.readChunk = [this, rows](int64_t most) -> std::unique_ptr<InputChunk> {
            if (readRows_ >= rows) return nullptr;
            if (readFault_ && readRows_ >= *readFault_) throw zxrun::InputError("in.csv: line 7: broken");
            int64_t count = std::min(most, rows - readRows_);
            auto chunk = std::make_unique<TextChunk>(readRows_, count);
            readRows_ += count;
            noteHeld(+1);
            return chunk;
        };
        if (extending_) {
            // As the CSV reader does: a fault ends the chunk before it and
            // comes with the next read.
            setup.extendChunk = [this, rows](InputChunk& chunk, int64_t most) {
                if (beforeExtending_) beforeExtending_();
                int64_t end = std::min(rows, readFault_.value_or(rows));
                int64_t count = std::max<int64_t>(0, std::min(most, end - readRows_));
                static_cast<TextChunk&>(chunk).grow(count);
                readRows_ += count;
            };
        }
        setup.makeFiller = [this] { return std::make_unique<TextFiller>(refused_); };
        setup.callProcedure = [this](zxhost::Table& input, zxhost::Table& output) { return call(input, output); };
        setup.stopSignal = [this] { return signal_.load(); };
        setup.codec = &codec_;
        return setup;
    }

    // The procedure: the chunk's rows copied to the output, one by one.
    int32_t call(zxhost::Table& input, zxhost::Table& output) {
        {
            std::lock_guard lock(mutex_);
            ++callsBegun_;
            changed_.notify_all();
        }
        int64_t reported = input.reportedRowCount();
        output.addColumn(zxhost::characterColumn("TEXT", textLength));
        output.prepareWriting();
        HostAccessRecord access{};
        access.table = input.handle();
        int64_t index = -1;
        int64_t rows = 0;
        int32_t code = 0;
        bool started = false;
        while (input.readNext(access) == 0) {
            std::string text(reinterpret_cast<const char*>(access.row), textLength);
            int64_t number = std::stoll(text);
            if (!started) {
                started = true;
                index = (number - 1) / chunkRows_;
                ChunkPlan plan = planFor(index);
                if (plan.beforeTheRows) plan.beforeTheRows();
            }
            ChunkPlan plan = planFor(index);
            if (plan.failAfterRows && rows == *plan.failAfterRows) {
                code = serviceFailed;
                break;
            }
            std::memcpy(output.handle()->currentRow, access.row, textLength);
            HostAccessRecord writing{};
            writing.table = output.handle();
            output.writeCurrent(writing);
            ++rows;
        }
        finished(index);
        noteHeld(-1);
        {
            std::lock_guard lock(mutex_);
            if (reported != rows && code == 0 && signal_ == 0 && refused_.empty()) {
                ++countsOff_;  // the count reported is not the rows the call was given
            }
        }
        return code;
    }

    ChunkPlan planFor(int64_t index) {
        std::lock_guard lock(mutex_);
        auto found = plans_.find(index);
        return found != plans_.end() ? found->second : ChunkPlan{};
    }

    void finished(int64_t index) {
        std::lock_guard lock(mutex_);
        finished_.insert(index);
        changed_.notify_all();
    }

    // Waits until the predicate holds, for the hang guard at most.
    void waitFor(std::function<bool()> holds) {
        std::unique_lock lock(mutex_);
        bool held = changed_.wait_for(lock, hangGuard, [&] { return holds(); });
        EXPECT_TRUE(held) << "the wait in the test's procedure was never over";
    }

    void noteHeld(int change) {
        std::lock_guard lock(mutex_);
        held_ += change;
        mostHeld_ = std::max(mostHeld_, held_);
    }

    // The file's lines after the run, the output committed or kept as partial.
    std::vector<std::string> settle(zxrun::OutputFile& file, bool failed) {
        std::string path = file.target();
        if (failed) {
            std::optional<std::string> partial = file.keepPartial();
            if (!partial) return {};
            path = *partial;
        } else {
            EXPECT_TRUE(file.commit());
        }
        std::string text = TempDirectory::read(path);
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    static std::vector<std::string> rowsUpTo(int64_t count) {
        std::vector<std::string> lines = {"TEXT"};
        for (int64_t row = 1; row <= count; ++row) lines.push_back(std::to_string(row));
        return lines;
    }

    zxhost::Host host;  // the tables' routines report through the active host
    zxrun::TextCodec codec_{*host.gcb()->locale};
    TempDirectory files;
    int64_t chunkRows_ = 10;
    int64_t readRows_ = 0;  // the reader thread's alone
    std::optional<int64_t> readFault_;
    std::set<int64_t> refused_;
    std::atomic<int> signal_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, ChunkPlan> plans_;
    std::set<int64_t> finished_;
    int held_ = 0;
    int mostHeld_ = 0;
    bool extending_ = false;                // chunks begun with one record and read on once queued
    std::function<void()> beforeExtending_; // the reader's, before it reads on into a chunk
    int callsBegun_ = 0;
    int countsOff_ = 0;
};

// Chunk 0 ends last: its output still comes first, and every row once.
// Chunks read whole before they are queued, or begun and read on while
// their calls start: the same output and counts.
TEST_F(ParallelRunTest, OutputsAreWrittenInInputOrderWhateverOrderTheCallsEnd) {
    for (bool extending : {false, true}) {
        SCOPED_TRACE(extending ? "chunks read on once queued" : "chunks read whole first");
        extending_ = extending;
        readRows_ = 0;
        {
            std::lock_guard lock(mutex_);
            finished_.clear();
        }
        plans_[0].beforeTheRows = [this] {
            waitFor([this] { return finished_.contains(1) && finished_.contains(2); });
        };
        zxrun::OutputFile file(files.path("out.csv"));
        ParallelRun run(setup(3, 95, chunkRows_, 3 + zxrun::chunksAhead), file);
        run.run();
        EXPECT_FALSE(run.failure());
        EXPECT_EQ(run.chunks(), 10);
        EXPECT_EQ(settle(file, false), rowsUpTo(95));
        EXPECT_EQ(run.prefix().inputRows, 95);
        EXPECT_EQ(run.prefix().lastLine, 96);
        EXPECT_EQ(countsOff_, 0);
    }
}

// A chunk's call is under way before the reader reads past the chunk's
// first record; the row count it is told is still the whole chunk's.
TEST_F(ParallelRunTest, ACallStartsBeforeItsChunkIsReadAndIsToldTheWholeCount) {
    extending_ = true;
    beforeExtending_ = [this] { waitFor([this] { return callsBegun_ > 0; }); };
    zxrun::OutputFile file(files.path("out.csv"));
    ParallelRun run(setup(1, 25, chunkRows_, 1 + zxrun::chunksAhead), file);
    run.run();
    EXPECT_FALSE(run.failure());
    EXPECT_EQ(run.chunks(), 3);
    EXPECT_EQ(settle(file, false), rowsUpTo(25));
    EXPECT_EQ(countsOff_, 0);
}

// No more chunks are read than the window holds, however long the input.
TEST_F(ParallelRunTest, TheWindowBoundsTheChunksHeld) {
    for (int64_t window : {1, 3, 6}) {
        SCOPED_TRACE("a window of " + std::to_string(window));
        readRows_ = 0;
        mostHeld_ = 0;
        zxrun::OutputFile file(files.path("out.csv"));
        ParallelRun run(setup(4, 400, chunkRows_, window), file);
        run.run();
        EXPECT_FALSE(run.failure());
        EXPECT_EQ(settle(file, false), rowsUpTo(400));
        EXPECT_LE(mostHeld_, window);
    }
}

TEST_F(ParallelRunTest, AnInputWithoutRowsIsOneCallThatWritesTheHeader) {
    zxrun::OutputFile file(files.path("out.csv"));
    ParallelRun run(setup(4, 0, chunkRows_, 6), file);
    run.run();
    EXPECT_FALSE(run.failure());
    EXPECT_EQ(run.chunks(), 1);
    EXPECT_EQ(settle(file, false), rowsUpTo(0));
}

// Chunk 2 fails once chunks 0 and 1 are done; chunk 3 waits for the failure
// and is then cut short: the file keeps chunks 0 and 1 alone, whatever the
// chunks after them did.
class FailureTest : public ParallelRunTest {
public:
    void failChunkTwoAfterTheFirstTwo(std::function<void()> fault) {
        plans_[2].beforeTheRows = [this, fault] {
            waitFor([this] { return finished_.contains(0) && finished_.contains(1); });
            fault();
        };
        plans_[3].beforeTheRows = [this] { waitFor([this] { return finished_.contains(2); }); };
    }
    void failCallOfChunkTwo() {
        failChunkTwoAfterTheFirstTwo([] {});
        plans_[2].failAfterRows = 4;
    }
    void refuseARowOfChunkTwo() {
        failChunkTwoAfterTheFirstTwo([] {});
        refused_ = {25};
    }
    void signalDuringChunkTwo() {
        failChunkTwoAfterTheFirstTwo([this] { signal_ = 2; });
    }
};

TEST_F(FailureTest, TheFirstFailureStopsTheOthersAndLeavesThePrefixBeforeIt) {
    const std::vector<std::pair<const char*, RunFailure::Kind>> cases = {
        {"a call that returns 1012", RunFailure::Kind::returnCode},
        {"a row that contradicts its column", RunFailure::Kind::input},
        {"a stop signal", RunFailure::Kind::signal},
    };
    for (const auto& [title, kind] : cases) {
        SCOPED_TRACE(title);
        readRows_ = 0;
        plans_.clear();
        refused_.clear();
        signal_ = 0;
        {
            std::lock_guard lock(mutex_);
            finished_.clear();
        }
        if (kind == RunFailure::Kind::returnCode) failCallOfChunkTwo();
        if (kind == RunFailure::Kind::input) refuseARowOfChunkTwo();
        if (kind == RunFailure::Kind::signal) signalDuringChunkTwo();
        zxrun::OutputFile file(files.path("out.csv"));
        ParallelRun run(setup(4, 200, chunkRows_, 4 + zxrun::chunksAhead), file);
        run.run();
        std::optional<RunFailure> failure = run.failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, kind);
        if (kind == RunFailure::Kind::returnCode) {
            EXPECT_EQ(failure->returnCode, serviceFailed);
        } else if (kind == RunFailure::Kind::input) {
            EXPECT_EQ(failure->text, "in.csv: line 26: refused");
        } else {
            EXPECT_EQ(failure->signal, 2);
        }
        EXPECT_EQ(settle(file, true), rowsUpTo(20));
        EXPECT_EQ(run.prefix().inputRows, 20);
        EXPECT_EQ(run.prefix().lastLine, 21);
        EXPECT_EQ(run.prefix().outputRows, 20);
    }
}

// The reader's fault is a failure too: what was read before it is called,
// and what completed is kept in order.
TEST_F(ParallelRunTest, AnInputFaultFoundByTheReaderEndsTheRun) {
    for (bool extending : {false, true}) {
        SCOPED_TRACE(extending ? "chunks read on once queued" : "chunks read whole first");
        extending_ = extending;
        readRows_ = 0;
        readFault_ = 30;
        zxrun::OutputFile file(files.path("out.csv"));
        ParallelRun run(setup(2, 100, chunkRows_, 2 + zxrun::chunksAhead), file);
        run.run();
        std::optional<RunFailure> failure = run.failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, RunFailure::Kind::input);
        EXPECT_EQ(failure->text, "in.csv: line 7: broken");
        std::vector<std::string> lines = settle(file, true);
        int64_t rows = run.prefix().inputRows;
        EXPECT_LE(rows, 30);
        EXPECT_EQ(rows % chunkRows_, 0) << "whole chunks only";
        EXPECT_EQ(lines, rows == 0 ? std::vector<std::string>{} : rowsUpTo(rows));
    }
}

// A reader that breaks off inside a chunk it has queued: the call of that
// chunk gets no rows, and the file keeps only the chunks before it.
TEST_F(ParallelRunTest, AChunkTheReaderAbandonsGivesItsCallNoRows) {
    extending_ = true;
    beforeExtending_ = [this] {
        if (readRows_ < 20) return;
        waitFor([this] { return finished_.contains(0) && finished_.contains(1); });
        throw std::runtime_error("no memory for the chunk");
    };
    zxrun::OutputFile file(files.path("out.csv"));
    ParallelRun run(setup(3, 60, chunkRows_, 3 + zxrun::chunksAhead), file);
    run.run();
    std::optional<RunFailure> failure = run.failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, RunFailure::Kind::internal);
    EXPECT_EQ(settle(file, true), rowsUpTo(20));
    EXPECT_EQ(run.prefix().inputRows, 20);
}

}  // namespace
}  // namespace zxtest

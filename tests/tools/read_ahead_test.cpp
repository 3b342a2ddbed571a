// The input read ahead on a thread of its own: the batches come in the
// input's order, each record whole, whatever the batch and queue sizes; a
// fault (the reader's or the end checks') comes only after every record
// before it; stopping ends a reader that waits for room, and the reader
// never runs further ahead than its queue holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/support/deadline.h"
#include "tests/tools/temp_directory.h"
#include "tools/input_error.h"
#include "tools/input_layout.h"
#include "tools/input_reader.h"
#include "tools/read_ahead.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;

// "N,T" and then rows 1 to count: "1,t 1", "2,t 2", ... on lines 2 to count + 1.
std::string numberedRows(int count) {
    std::string text = "N,T\n";
    for (int row = 1; row <= count; ++row) text += std::to_string(row) + ",t " + std::to_string(row) + "\n";
    return text;
}

// Takes every batch; the records in order, each as "N|T@line", checked
// against the numbered rows as they come. The fault, if one ends them.
struct Taken {
    int records = 0;
    bool inOrder = true;
    std::optional<std::string> fault;
};

Taken takeAll(zxrun::ReadAhead& ahead) {
    Taken taken;
    try {
        while (const zxrun::RecordBatch* batch = ahead.next()) {
            for (size_t record = 0; record < batch->records(); ++record) {
                ++taken.records;
                std::string number = std::to_string(taken.records);
                taken.inOrder = taken.inOrder && batch->cell(record, 0) == number &&
                                batch->cell(record, 1) == "t " + number && batch->line(record) == taken.records + 1;
            }
        }
    } catch (const zxrun::InputError& error) {
        taken.fault = error.what();
    }
    return taken;
}

class ReadAheadTest : public ::testing::Test {
protected:
    zxrun::InputReader reader(const std::string& path, int64_t sampleRows = 10) {
        return zxrun::InputReader(path, {}, codec, zxrun::ReaderSettings{sampleRows});
    }

    TempDirectory files;
    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
};

struct SizeCase {
    size_t batchRecords;
    size_t batchesAhead;
};

TEST_F(ReadAheadTest, TheBatchesComeInTheInputsOrderEachRecordWhole) {
    constexpr int rows = 5000;
    std::string path = files.write("in.csv", numberedRows(rows));
    for (const SizeCase& test : {SizeCase{1, 1}, SizeCase{7, 2}, SizeCase{1024, 4}, SizeCase{100000, 1}}) {
        SCOPED_TRACE(std::to_string(test.batchRecords) + " records a batch, " + std::to_string(test.batchesAhead) +
                     " ahead");
        zxrun::InputReader input = reader(path);
        zxrun::ReadAhead ahead(input, test.batchRecords, test.batchesAhead);
        Taken taken = takeAll(ahead);
        EXPECT_FALSE(taken.fault.has_value()) << *taken.fault;
        EXPECT_EQ(taken.records, rows);
        EXPECT_TRUE(taken.inOrder);
        EXPECT_EQ(ahead.next(), nullptr);  // the end stays the end
    }
}

// Written into a FIFO by a thread of the test while the reader reads it: a
// pipe is read once, in pieces, like a file.
TEST_F(ReadAheadTest, APipeIsReadAheadLikeAFile) {
    constexpr int rows = 20000;
    std::string fifo = files.path("in.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string text = numberedRows(rows);
    std::thread writer([&] {
        int descriptor = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader to open it
        for (size_t at = 0; descriptor >= 0 && at < text.size(); at += 1000) {
            if (::write(descriptor, text.data() + at, std::min<size_t>(1000, text.size() - at)) < 0) break;
        }
        if (descriptor >= 0) ::close(descriptor);
    });
    zxrun::InputReader input = reader(fifo);
    zxrun::ReadAhead ahead(input, 64, 2);
    Taken taken = takeAll(ahead);
    writer.join();
    EXPECT_FALSE(taken.fault.has_value()) << *taken.fault;
    EXPECT_EQ(taken.records, rows);
    EXPECT_TRUE(taken.inOrder);
}

// Each fault lies past the sample and past several batches of 100: every
// record before it comes first, then the fault, as the reader told it.
struct FaultCase {
    const char* title;
    std::string tail;     // after rows 1 to 950 (lines 2 to 951)
    std::string message;  // what the fault says, or some of it
};

TEST_F(ReadAheadTest, AFaultComesAfterEveryRecordBeforeIt) {
    const std::vector<FaultCase> cases = {
        {"malformed CSV", "1,\"open\n", "in.csv: line 952: a quoted cell is not closed"},
        {"a cell count", "1,x,y\n2,t 2\n", "in.csv: line 952: the record has 3 cells"},
        {"at the end of a batch", "", ""},  // no fault: the rows end at a batch's end
    };
    for (const FaultCase& test : cases) {
        SCOPED_TRACE(test.title);
        std::string text = numberedRows(950) + test.tail;
        zxrun::InputReader input = reader(files.write("in.csv", text));
        zxrun::ReadAhead ahead(input, test.message.empty() ? 95 : 100, 2);
        Taken taken = takeAll(ahead);
        EXPECT_EQ(taken.records, 950);
        EXPECT_TRUE(taken.inOrder);
        if (test.message.empty()) {
            EXPECT_FALSE(taken.fault.has_value()) << *taken.fault;
            continue;
        }
        ASSERT_TRUE(taken.fault.has_value());
        EXPECT_NE(taken.fault->find(test.message), std::string::npos) << *taken.fault;
        // The fault stays: no record comes after it.
        EXPECT_THROW(ahead.next(), zxrun::InputError);
    }
}

// The end checks run on the reader's thread: a file modified since the
// first pass (same records, another modification time) fails them, and the
// fault comes after the last record.
TEST_F(ReadAheadTest, TheEndChecksFaultComesAfterTheLastRecord) {
    std::string path = files.write("in.csv", numberedRows(3000));
    zxrun::InputLayout layout = zxrun::scanInput(path, {}, codec);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1000));
    zxrun::InputReader input(path, layout);
    zxrun::ReadAhead ahead(input, 256, 2);
    Taken taken = takeAll(ahead);
    EXPECT_EQ(taken.records, 3000);
    EXPECT_TRUE(taken.inOrder);
    ASSERT_TRUE(taken.fault.has_value());
    EXPECT_NE(taken.fault->find("in.csv: the input changed during the run: it was modified"), std::string::npos)
        << *taken.fault;
}

// The taker stops early (the procedure ended, a signal, a failing output)
// while the reader waits for room in its full queue: stop() ends and joins
// it, no batch comes after it, and the reader never read further ahead than
// the queue holds and one batch more. A taker that never asks reads nothing.
struct StopCase {
    const char* title;
    int taken;        // batches taken before the stop
    bool explicitly;  // stop() called, else only the destructor
};

TEST_F(ReadAheadTest, StoppingEndsAReaderThatWaitsForRoom) {
    constexpr int rows = 50000;
    constexpr int64_t batchRecords = 10;
    constexpr int64_t batchesAhead = 2;
    std::string path = files.write("in.csv", numberedRows(rows));
    for (const StopCase& test : {StopCase{"never asked for a batch", 0, true}, StopCase{"after a batch", 1, true},
                                 StopCase{"after some batches", 5, true}, StopCase{"by the destructor", 3, false}}) {
        SCOPED_TRACE(test.title);
        zxrun::InputReader input = reader(path);
        // The taken, the queue's, and one waiting for room; nothing before the first is asked for.
        const int64_t full = test.taken == 0 ? 0 : (test.taken + batchesAhead + 1) * batchRecords;
        {
            zxrun::ReadAhead ahead(input, batchRecords, batchesAhead);
            for (int batch = 0; batch < test.taken; ++batch) ASSERT_NE(ahead.next(), nullptr);
            ASSERT_TRUE(waitUntil([&] { return ahead.recordsRead() >= full; }, 30s));  // a hang guard only
            if (test.explicitly) {
                ahead.stop();
                EXPECT_EQ(ahead.next(), nullptr);
                ahead.stop();  // a second stop does nothing
            }
        }
        EXPECT_EQ(input.recordsHandedOut(), full);  // joined: the reader may be looked at again
    }
}

}  // namespace
}  // namespace zxtest

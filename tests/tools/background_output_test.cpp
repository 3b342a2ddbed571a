// The output rows rendered and written on a thread of their own: the file
// holds the bytes the in-line writer gives, rows in order, whatever the
// batch and queue sizes (no row at all included); a file that fails (a full
// disk) stops the rows within the batches in flight and keeps whole rows.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "tests/tools/temp_directory.h"
#include "tools/background_output.h"
#include "tools/csv_writer.h"
#include "tools/output_file.h"

namespace zxtest {
namespace {

using zxrun::BackgroundOutput;
using zxrun::CsvWriter;
using zxrun::OutputFile;

// Rows of a text, a number (missing every seventh), a date-time and a short
// text that needs quotes now and then: every kind of cell the renderer writes.
std::unique_ptr<zxhost::Table> tableOf(int rows) {
    auto table = std::make_unique<zxhost::Table>(std::vector<zxhost::TableColumn>{
        zxhost::characterColumn("NAME", 12), zxhost::numericColumn("AMOUNT"),
        zxhost::numericColumn("WHEN", 8, "DATETIME"), zxhost::characterColumn("NOTE", 4)});
    for (int row = 0; row < rows; ++row) {
        double amount = row % 7 == 0 ? std::nan("") : row * 1.25;
        table->appendRow({"name " + std::to_string(row), amount, 1.7e9 + row * 0.5, row % 3 == 0 ? "a,b" : "x"});
    }
    return table;
}

// What the in-line writer makes of the table's rows.
std::string writtenInLine(const zxhost::Table& table, const zxrun::TextCodec& codec) {
    std::ostringstream out;
    CsvWriter writer(out, codec);
    for (int64_t row = 0; row < table.rowCount(); ++row) writer.writeRow(table.columns(), table.rowBytes(row).data());
    writer.finish(table.columns());
    return out.str();
}

// write(2) until budget bytes have gone, then ENOSPC, as a disk that fills up.
OutputFile::WriteCall fullAfter(size_t budget) {
    auto left = std::make_shared<size_t>(budget);
    return [left](int descriptor, const char* data, size_t size) -> ssize_t {
        if (*left == 0) {
            errno = ENOSPC;
            return -1;
        }
        ssize_t written = ::write(descriptor, data, std::min(size, *left));
        if (written > 0) *left -= static_cast<size_t>(written);
        return written;
    };
}

class BackgroundOutputTest : public ::testing::Test {
protected:
    TempDirectory files;
    std::string target = files.path("out.csv");
    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
};

struct WriteCase {
    int rows;
    size_t batchRows;
    size_t batchesAhead;
};

TEST_F(BackgroundOutputTest, TheFileHoldsWhatTheInLineWriterGivesRowsInOrder) {
    const std::vector<WriteCase> cases = {
        {0, 1024, 4}, {1, 1024, 4}, {5000, 1, 1}, {5000, 7, 2}, {5000, 1024, 4}, {4096, 1024, 1},
    };
    for (const WriteCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.rows) + " rows, batches of " + std::to_string(test.batchRows) + ", " +
                     std::to_string(test.batchesAhead) + " ahead");
        std::unique_ptr<zxhost::Table> table = tableOf(test.rows);
        {
            OutputFile file(target);
            CsvWriter writer(file, codec);
            BackgroundOutput output(writer, file, test.batchRows, test.batchesAhead);
            for (int64_t row = 0; row < table->rowCount(); ++row) output.add(*table, table->rowBytes(row).data());
            output.finish();
            EXPECT_FALSE(output.failed());
            writer.finish(table->columns());
            ASSERT_TRUE(file.commit()) << *file.failure();
        }
        EXPECT_EQ(TempDirectory::read(target), writtenInLine(*table, codec));
    }
}

// The disk fills up after about 900 rows of 20,000: the rows stop coming
// within the batches in flight, and the partial file holds the rows before
// the fault, each whole.
TEST_F(BackgroundOutputTest, AFileThatFailsStopsTheRowsAndKeepsWholeRows) {
    constexpr int rows = 20000;
    constexpr size_t batchRows = 64;
    constexpr size_t batchesAhead = 2;
    std::unique_ptr<zxhost::Table> table = tableOf(rows);
    std::string whole = writtenInLine(*table, codec);
    OutputFile::Options options;
    options.write = fullAfter(40000);
    options.bufferBytes = 1;  // every line is written out at once: the file holds every row before the fault
    OutputFile file(target, options);
    CsvWriter writer(file, codec);
    BackgroundOutput output(writer, file, batchRows, batchesAhead);
    int64_t added = 0;
    while (added < rows && !output.failed()) output.add(*table, table->rowBytes(added++).data());
    output.finish();
    ASSERT_TRUE(output.failed());
    ASSERT_TRUE(file.failure().has_value());
    EXPECT_NE(file.failure()->find("No space left on device"), std::string::npos) << *file.failure();
    int64_t inFile = file.rowsInFile();
    EXPECT_GT(inFile, 0);
    // Past the rows in the file: the rest of the batch the fault came in,
    // the queue's batches and the one being filled, at most.
    EXPECT_LE(added, inFile + static_cast<int64_t>((batchesAhead + 2) * batchRows));
    std::optional<std::string> partial = file.keepPartial();
    ASSERT_TRUE(partial.has_value());
    std::string kept = TempDirectory::read(*partial);
    ASSERT_LE(kept.size(), whole.size());
    EXPECT_EQ(kept, whole.substr(0, kept.size()));
    EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");  // whole rows only
}

}  // namespace
}  // namespace zxtest

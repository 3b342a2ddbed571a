// gzip output: a stream made piece by piece that can be ended after any
// piece, and the output file of a run written through it: the target, and
// the partial file of a failed run, read back with zlib as one whole stream
// of whole rows, whatever point a full disk stops the writing at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/gunzip.h"
#include "tests/tools/temp_directory.h"
#include "tools/gzip_stream.h"
#include "tools/output_file.h"

namespace zxtest {
namespace {

using zxrun::OutputFile;

const std::string headerLine = "ID,TEXT\r\n";

std::vector<std::string> rowLines() {
    std::vector<std::string> lines;
    for (int row = 1; row <= 40; ++row) {
        lines.push_back(std::to_string(row) + ",row " + std::to_string(row * 7919 % 1000) + " of the output\r\n");
    }
    return lines;
}

std::string wholeText(size_t rows) {
    std::string text = headerLine;
    std::vector<std::string> lines = rowLines();
    for (size_t row = 0; row < rows; ++row) text += lines[row];
    return text;
}

TEST(GzipStreamTest, TheStreamCutAfterAnyPieceEndsAsAWholeStreamOfThePiecesBefore) {
    const std::vector<std::string> pieces = {"A,B\r\n", "1,one\r\n2,two\r\n", std::string(70000, 'x') + "\r\n",
                                             "Zoë, \"日本\"\r\n"};
    zxrun::GzipStream stream;
    std::string bytes;
    std::string data;
    for (const std::string& piece : pieces) {
        stream.appendPiece(piece, bytes);
        data += piece;
        EXPECT_EQ(stream.mark().bytes, data.size());
        std::string ended = bytes + zxrun::GzipStream::endingAfter(stream.mark());
        EXPECT_EQ(gunzipWhole(ended), data) << "after " << data.size() << " bytes";
        EXPECT_EQ(gunzipWhole(bytes), std::nullopt);  // not ended: no whole stream yet
    }
    stream.appendEnd("last\r\n", bytes);
    EXPECT_EQ(gunzipWhole(bytes), data + "last\r\n");
    EXPECT_LT(bytes.size(), data.size() / 10);  // the long run of one byte is compressed
}

// write(2) until budget bytes have gone; then one write fails with ENOSPC
// (when full is set, every write from then on), as a disk that fills up and,
// unless it stays full, has room again once the file is cut back.
OutputFile::WriteCall diskFullAfter(size_t budget, bool full) {
    struct State {
        size_t left;
        bool failed = false;
    };
    auto state = std::make_shared<State>(State{budget});
    return [state, full](int descriptor, const char* data, size_t size) -> ssize_t {
        if (state->left == 0 && (full || !state->failed)) {
            state->failed = true;
            errno = ENOSPC;
            return -1;
        }
        size_t allowed = state->failed ? size : std::min(size, state->left);
        ssize_t written = ::write(descriptor, data, allowed);
        if (written > 0 && !state->failed) state->left -= static_cast<size_t>(written);
        return written;
    };
}

class GzipOutputFileTest : public ::testing::Test {
protected:
    // Small pieces, so that a run of 40 rows is written out in many.
    OutputFile::Options gzipOptions(OutputFile::WriteCall write = {}) const {
        OutputFile::Options options;
        options.gzip = true;
        options.bufferBytes = 100;
        options.write = std::move(write);
        return options;
    }

    static void writeRows(OutputFile& file, size_t rows) {
        file.header(headerLine);
        std::vector<std::string> lines = rowLines();
        for (size_t row = 0; row < rows; ++row) file.row(lines[row]);
    }

    TempDirectory files;
    std::string target = files.path("out.csv.gz");
};

TEST_F(GzipOutputFileTest, ASuccessfulRunLeavesOneWholeStreamOfEveryRow) {
    for (size_t bufferBytes : {size_t{100}, size_t{64} * 1024}) {
        OutputFile::Options options = gzipOptions();
        options.bufferBytes = bufferBytes;
        {
            OutputFile file(target, options);
            writeRows(file, 40);
            ASSERT_TRUE(file.commit()) << file.failure().value_or("");
        }
        EXPECT_EQ(gunzipWhole(TempDirectory::read(target)), wholeText(40)) << bufferBytes;
    }
}

TEST_F(GzipOutputFileTest, AFailedRunsPartialIsAWholeStreamOfTheRowsWritten) {
    for (size_t rows : {size_t{0}, size_t{1}, size_t{25}}) {
        std::filesystem::remove(target + ".partial");
        std::optional<std::string> partial;
        {
            OutputFile file(target, gzipOptions());
            writeRows(file, rows);
            partial = file.keepPartial();
        }
        EXPECT_FALSE(std::filesystem::exists(target)) << rows;
        if (rows == 0) {
            EXPECT_FALSE(partial.has_value());
            continue;
        }
        ASSERT_EQ(partial, target + ".partial") << rows;
        EXPECT_EQ(gunzipWhole(TempDirectory::read(*partial)), wholeText(rows)) << rows;
    }
}

// Every point a full disk can stop the writing at, during the rows or in
// the stream's end at the commit: the partial file is cut back to the last
// whole piece and ended there, a whole stream of exactly the rows counted.
// A disk that stays full takes not even the end: then no partial file is
// left, rather than one no reader can finish.
TEST_F(GzipOutputFileTest, AFullDiskLeavesAWholeStreamOfWholeRowsOrNothing) {
    std::string complete;
    {
        OutputFile file(target, gzipOptions());
        writeRows(file, 40);
        ASSERT_TRUE(file.commit());
        complete = TempDirectory::read(target);
    }
    std::filesystem::remove(target);
    for (bool staysFull : {false, true}) {
        for (size_t budget = 0; budget < complete.size(); ++budget) {
            std::string title = (staysFull ? "full after " : "full once after ") + std::to_string(budget) + " bytes";
            std::filesystem::remove(target + ".partial");
            std::optional<std::string> partial;
            int64_t rowsKept = 0;
            {
                OutputFile file(target, gzipOptions(diskFullAfter(budget, staysFull)));
                writeRows(file, 40);
                EXPECT_FALSE(file.commit()) << title;
                EXPECT_NE(file.failure().value_or("").find("No space left on device"), std::string::npos) << title;
                partial = file.keepPartial();
                rowsKept = file.rowsInFile();
            }
            EXPECT_FALSE(std::filesystem::exists(target)) << title;
            // By half the stream, whole pieces with rows have reached the disk.
            if (!staysFull && budget >= complete.size() / 2) {
                EXPECT_TRUE(partial.has_value()) << title;
            }
            if (!partial) {
                EXPECT_EQ(rowsKept, 0) << title;
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path("")), {}), 0) << title;
                continue;
            }
            EXPECT_FALSE(staysFull) << title;
            EXPECT_GT(rowsKept, 0) << title;
            EXPECT_EQ(gunzipWhole(TempDirectory::read(*partial)), wholeText(static_cast<size_t>(rowsKept))) << title;
        }
    }
}

}  // namespace
}  // namespace zxtest

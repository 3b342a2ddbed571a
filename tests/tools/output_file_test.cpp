// The output file of a run: the target replaced only by a run that
// succeeds, a partial file of whole rows after a failure (a full disk made
// through the write seam), planted symbolic links never written through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/temp_directory.h"
#include "tools/input_error.h"
#include "tools/output_file.h"

namespace zxtest {
namespace {

using zxrun::OutputFile;

const std::string headerLine = "A,B\r\n";
const std::vector<std::string> rowLines = {"1,one\r\n", "2,two\r\n", "3,three\r\n", "4,four\r\n"};

std::string wholeText(size_t rows) {
    std::string text = headerLine;
    for (size_t row = 0; row < rows; ++row) text += rowLines[row];
    return text;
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

void writeAll(OutputFile& file) {
    file.header(headerLine);
    for (const std::string& line : rowLines) file.row(line);
}

bool existsOrIsLink(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

class OutputFileTest : public ::testing::Test {
protected:
    TempDirectory files;
    std::string target = files.path("out.csv");
};

TEST_F(OutputFileTest, ASuccessfulRunReplacesTheTargetAndLeavesNothingElse) {
    files.write("out.csv", "old rows\n");
    {
        OutputFile file(target);
        writeAll(file);
        EXPECT_EQ(TempDirectory::read(target), "old rows\n");  // until the commit
        ASSERT_TRUE(file.commit()) << file.failure().value_or("");
    }
    EXPECT_EQ(TempDirectory::read(target), wholeText(4));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path("")), {}), 1);
}

TEST_F(OutputFileTest, AReplacedFileKeepsItsPermissions) {
    files.write("out.csv", "old rows\n");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    {
        OutputFile file(target);
        writeAll(file);
        ASSERT_TRUE(file.commit());
    }
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(OutputFileTest, TheNewFileGetsTheModeANewFileGets) {
    mode_t previous = ::umask(027);
    {
        OutputFile file(target);
        writeAll(file);
        ASSERT_TRUE(file.commit());
    }
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// A failed run: the target as it was, the whole rows under TARGET.partial,
// and no partial file when no row was written.
struct FailureCase {
    const char* title;
    bool targetExists;
    size_t rowsBeforeFailure;
};

TEST_F(OutputFileTest, AFailedRunLeavesTheTargetAndKeepsTheRowsWrittenAsPartial) {
    const std::vector<FailureCase> cases = {
        {"over an existing file, rows written", true, 3},
        {"no file before, rows written", false, 2},
        {"over an existing file, only the header", true, 0},
        {"no file before, nothing", false, 0},
    };
    for (const FailureCase& test : cases) {
        std::filesystem::remove(target);
        std::filesystem::remove(target + ".partial");
        if (test.targetExists) files.write("out.csv", "old rows\n");
        std::optional<std::string> partial;
        {
            OutputFile file(target);
            file.header(headerLine);
            for (size_t row = 0; row < test.rowsBeforeFailure; ++row) file.row(rowLines[row]);
            partial = file.keepPartial();
        }
        EXPECT_EQ(existsOrIsLink(target), test.targetExists) << test.title;
        if (test.targetExists) {
            EXPECT_EQ(TempDirectory::read(target), "old rows\n") << test.title;
        }
        if (test.rowsBeforeFailure == 0) {
            EXPECT_FALSE(partial.has_value()) << test.title;
            EXPECT_FALSE(existsOrIsLink(target + ".partial")) << test.title;
        } else {
            ASSERT_EQ(partial, target + ".partial") << test.title;
            EXPECT_EQ(TempDirectory::read(*partial), wholeText(test.rowsBeforeFailure)) << test.title;
        }
        size_t left = std::distance(std::filesystem::directory_iterator(files.path("")), {});
        EXPECT_EQ(left, (test.targetExists ? 1u : 0u) + (test.rowsBeforeFailure > 0 ? 1u : 0u)) << test.title;
    }
}

// The disk fills up after budget bytes, anywhere in a row: the reason is
// named, and the partial file ends at the end of the last whole row.
TEST_F(OutputFileTest, AFullDiskIsNamedAndThePartialFileHoldsWholeRowsOnly) {
    const size_t header = headerLine.size();
    const size_t oneRow = header + rowLines[0].size();
    const std::vector<std::pair<size_t, size_t>> budgetsAndRows = {
        {header + 3, 0},   // inside the first row: no row, no partial file
        {oneRow, 1},       // exactly at a row's end
        {oneRow + 1, 1},   // one byte into the second row
        {wholeText(4).size() - 1, 3},  // one byte short of the end
    };
    for (const auto& [budget, rows] : budgetsAndRows) {
        std::filesystem::remove(target + ".partial");
        OutputFile::Options options;
        options.write = fullAfter(budget);
        options.bufferBytes = 1;  // every line is written out at once, as in a long run
        OutputFile file(target, options);
        writeAll(file);
        EXPECT_FALSE(file.commit()) << budget;
        ASSERT_TRUE(file.failure().has_value()) << budget;
        EXPECT_NE(file.failure()->find("No space left on device"), std::string::npos) << *file.failure();
        EXPECT_EQ(file.rowsInFile(), static_cast<int64_t>(rows)) << budget;
        std::optional<std::string> partial = file.keepPartial();
        if (rows == 0) {
            EXPECT_FALSE(partial.has_value()) << budget;
        } else {
            ASSERT_TRUE(partial.has_value()) << budget;
            EXPECT_EQ(TempDirectory::read(*partial), wholeText(rows)) << budget;
        }
        EXPECT_FALSE(existsOrIsLink(target)) << budget;
    }
}

// A symbolic link planted at the temporary name (here the first name the
// suffix gives) or at the partial name is never written through.
TEST_F(OutputFileTest, PlantedSymbolicLinksAreNotFollowed) {
    std::string victim = files.write("victim", "precious\n");
    std::filesystem::create_symlink(victim, target + ".tmp-guessed");
    std::filesystem::create_symlink(victim, target + ".partial");
    std::vector<std::string> suffixes = {"guessed", "fresh"};
    OutputFile::Options options;
    options.nameSuffix = [&suffixes] {
        std::string next = suffixes.front();
        if (suffixes.size() > 1) suffixes.erase(suffixes.begin());
        return next;
    };
    OutputFile file(target, options);
    EXPECT_EQ(file.temporaryPath(), target + ".tmp-fresh");
    writeAll(file);
    std::optional<std::string> partial = file.keepPartial();
    ASSERT_EQ(partial, target + ".partial");
    EXPECT_EQ(TempDirectory::read(victim), "precious\n");
    EXPECT_FALSE(std::filesystem::is_symlink(*partial));
    EXPECT_EQ(TempDirectory::read(*partial), wholeText(4));
    EXPECT_TRUE(std::filesystem::is_symlink(target + ".tmp-guessed"));
}

TEST_F(OutputFileTest, ATargetThatCannotBeReplacedIsRefusedBeforeAnythingIsWritten) {
    std::filesystem::create_directory(files.path("directory"));
    EXPECT_THROW(OutputFile(files.path("directory")), zxrun::InputError);
    EXPECT_THROW(OutputFile(files.path("no/such/dir/out.csv")), zxrun::InputError);
    if (::geteuid() != 0) {  // root may write any file
        std::string readOnly = files.write("readonly.csv", "kept\n");
        ::chmod(readOnly.c_str(), 0444);
        EXPECT_THROW(OutputFile{readOnly}, zxrun::InputError);
    }
}

// A device is written directly: /dev/full fails as a full disk does, and
// nothing is made beside it.
TEST_F(OutputFileTest, ADeviceIsWrittenDirectly) {
    OutputFile file("/dev/full");
    EXPECT_FALSE(file.replacesTarget());
    writeAll(file);
    EXPECT_FALSE(file.commit());
    ASSERT_TRUE(file.failure().has_value());
    EXPECT_NE(file.failure()->find("/dev/full: cannot be written: No space left on device"), std::string::npos);
    EXPECT_FALSE(file.keepPartial().has_value());

    OutputFile null("/dev/null");
    writeAll(null);
    EXPECT_TRUE(null.commit());
}

}  // namespace
}  // namespace zxtest

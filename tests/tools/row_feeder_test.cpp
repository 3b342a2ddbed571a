// The second pass over an input file: records into host rows in the table
// layout, and a file changed after the first pass ending the rows with an
// error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_statuses.h"
#include "host/number_text.h"
#include "tests/tools/temp_directory.h"
#include "tools/input_layout.h"
#include "tools/row_feeder.h"
#include "tools/schema.h"

namespace zxtest {
namespace {

using zxrun::InputLayout;
using zxrun::SchemaColumn;

class RowFeederTest : public ::testing::Test {
protected:
    TempDirectory files;
    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
};

TEST_F(RowFeederTest, RowsAreFilledInTheTableLayout) {
    std::string path = files.write("in.csv", "S,N,D,SHORT\n\"a,b\",1.5,2024-03-05T14:30:15.25,2\n,,,\n");
    std::vector<SchemaColumn> schema = zxrun::parseSchema("S character 6\nSHORT numeric 4\n", "s");
    InputLayout layout = zxrun::scanInput(path, schema, codec);
    zxrun::RowFeeder feeder(path, layout, codec);
    std::vector<uint8_t> row(6 + 8 + 8 + 4);

    ASSERT_TRUE(feeder.fill(row.data()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row.data()), 6), "a,b   ");
    double number = 0;
    std::memcpy(&number, row.data() + 6, 8);
    EXPECT_EQ(number, 1.5);
    double moment = 0;
    std::memcpy(&moment, row.data() + 14, 8);
    EXPECT_DOUBLE_EQ(moment, 1709649015.25);
    double shortValue = 0;
    zxhost::loadShortNumeric(row.data() + 22, 4, shortValue);
    EXPECT_EQ(shortValue, 2);

    std::fill(row.begin(), row.end(), 0);
    ASSERT_TRUE(feeder.fill(row.data()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row.data()), 6), "      ");
    std::memcpy(&number, row.data() + 6, 8);
    EXPECT_EQ(std::bit_cast<uint64_t>(number), zxhost::missingValueBits);
    std::memcpy(&moment, row.data() + 14, 8);
    EXPECT_TRUE(std::isnan(moment));

    EXPECT_FALSE(feeder.fill(row.data()));
    EXPECT_FALSE(feeder.error().has_value());
    EXPECT_EQ(feeder.rowsRead(), 2);
}

TEST_F(RowFeederTest, AFileChangedAfterTheCheckEndsTheRowsWithAnError) {
    std::string path = files.write("in.csv", "N\n1\n2\n");
    InputLayout layout = zxrun::scanInput(path, {}, codec);
    files.write("in.csv", "N\n1\nnot a number\n");
    zxrun::RowFeeder feeder(path, layout, codec);
    std::vector<uint8_t> row(8);
    EXPECT_TRUE(feeder.fill(row.data()));
    EXPECT_FALSE(feeder.fill(row.data()));
    ASSERT_TRUE(feeder.error().has_value());
    EXPECT_NE(feeder.error()->find("line 3"), std::string::npos) << *feeder.error();
    EXPECT_FALSE(feeder.fill(row.data()));
}

// The input as the first pass read it is changed before the second pass
// ends: the rows end with an error saying so, never quietly fewer or more.
struct ChangeCase {
    const char* title;
    std::function<void(const std::string& path, TempDirectory& files)> change;
    std::string message;  // what the error says, or some of it
};

TEST_F(RowFeederTest, AnInputChangedBetweenThePassesEndsTheRowsWithAnError) {
    const std::string original = "N\n1\n2\n3\n";
    const std::vector<ChangeCase> cases = {
        {"truncated", [](const std::string& path, TempDirectory&) { ::truncate(path.c_str(), 4); },
         "1 rows read, but the first pass counted 3"},
        {"rows appended", [](const std::string&, TempDirectory& files) { files.write("in.csv", "N\n1\n2\n3\n4\n"); },
         "it holds more rows than the 3 counted"},
        {"replaced by a file of the same rows",
         [&](const std::string& path, TempDirectory& files) {
             std::string other = files.write("other.csv", original);
             std::rename(other.c_str(), path.c_str());
         },
         "another file took its name"},
        {"rewritten in place to the same size",
         [](const std::string& path, TempDirectory& files) {
             files.write("in.csv", "N\n7\n8\n9\n");
             timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // a time no test run writes at
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         },
         "it was modified"},
    };
    for (const ChangeCase& test : cases) {
        std::string path = files.write("in.csv", original);
        InputLayout layout = zxrun::scanInput(path, {}, codec);
        test.change(path, files);
        zxrun::RowFeeder feeder(path, layout, codec);
        std::vector<uint8_t> row(8);
        int filled = 0;
        while (filled < 10 && feeder.fill(row.data())) ++filled;
        ASSERT_TRUE(feeder.error().has_value()) << test.title << ": " << filled << " rows and no error";
        EXPECT_NE(feeder.error()->find("the input changed during the run"), std::string::npos) << *feeder.error();
        EXPECT_NE(feeder.error()->find(test.message), std::string::npos) << test.title << ": " << *feeder.error();
        EXPECT_LE(filled, 3) << test.title;
    }
}

}  // namespace
}  // namespace zxtest

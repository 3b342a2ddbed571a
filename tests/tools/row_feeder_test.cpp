// The second pass over an input file: records into host rows in the table
// layout, and a file changed after the first pass ending the rows with an
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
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

}  // namespace
}  // namespace zxtest

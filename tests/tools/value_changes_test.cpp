// What the sending changes of the input's values, counted per field over
// host rows, and the service's fields as the connector describes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "columns/columns.h"
#include "host/table.h"
#include "tools/value_changes.h"

namespace zxtest {
namespace {

using zxrun::ServiceField;
using zxrun::ValueChange;
using Kind = ValueChange::Kind;

// Rows of a table with a character column NAME (10 bytes) and a numeric
// column AMOUNT, laid out as the host lays them out.
class ValueChangesTest : public ::testing::Test {
protected:
    ValueChangesTest() : table({zxhost::characterColumn("NAME", 10), zxhost::numericColumn("AMOUNT")}) {}

    std::vector<uint8_t> row(const std::string& name, double amount) const {
        std::vector<uint8_t> bytes(18, ' ');
        std::memcpy(bytes.data(), name.data(), name.size());
        std::memcpy(bytes.data() + 10, &amount, sizeof amount);
        return bytes;
    }

    // The server 8.0 gives text lengths in bytes: a field of length 4 takes 4 bytes.
    zxrun::ValueChanges changesOver(const std::vector<ServiceField>& fields,
                                    const std::vector<std::pair<std::string, double>>& rows, int64_t firstLine = 2,
                                    zxrun::ServerVersionSeen server = {8, 0}) {
        zxrun::ValueChanges changes(fields, table.columns(), {"name", "amount"}, server);
        int64_t line = firstLine;
        for (const auto& [name, amount] : rows) changes.check(row(name, amount).data(), line++);
        return changes;
    }

    zxhost::Table table;
};

TEST_F(ValueChangesTest, CountsCutsFractionsAndAbsentFieldsWithTheFirstLine) {
    const std::vector<ServiceField> fields = {
        {"name", fieldString, 4}, {"AMOUNT", fieldInteger, 8}, {"CITY", fieldString, 20}};
    zxrun::ValueChanges changes =
        changesOver(fields, {{"Ann", 1}, {"Bo  ", 2.5}, {"Carla", 3}, {"Dmitri", -4.25}, {"Eve", std::nan("")}});
    std::vector<ValueChange> found = changes.changes();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].kind, Kind::cut);
    EXPECT_EQ(found[0].count, 2);  // Carla and Dmitri; Bo's trailing blanks pad it
    EXPECT_EQ(found[0].firstLine, 4);
    EXPECT_EQ(zxrun::describeChange(found[0]),
              "name (column name): 2 texts longer than the 4 bytes sent for the field were cut, the first on line 4");
    EXPECT_EQ(found[1].kind, Kind::fraction);
    EXPECT_EQ(found[1].count, 2);  // 2.5 and -4.25; a missing value is sent empty
    EXPECT_EQ(found[1].firstLine, 3);
    EXPECT_EQ(found[2].kind, Kind::absent);
    EXPECT_EQ(found[2].count, 5);
    EXPECT_EQ(zxrun::describeChange(found[2]),
              "CITY: no column of the input is named for it; sent empty in 5 rows (--allow-absent)");
}

// Other servers give a text field's length in characters: the procedure
// sends up to four bytes of the host's encoding for each.
TEST_F(ValueChangesTest, ATextFieldHoldsFourBytesACharacterOnOtherServers) {
    const std::vector<ServiceField> fields = {{"NAME", fieldString, 2}};
    zxrun::ValueChanges changes = changesOver(fields, {{"Ann", 1}, {"Dmitrijus", 1}, {"Eve", 1}}, 2, {9, 1});
    std::vector<ValueChange> found = changes.changes();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, 8);
    EXPECT_EQ(found[0].count, 1);
    EXPECT_EQ(found[0].firstLine, 3);
    EXPECT_FALSE(changesOver({{"NAME", fieldString, 3}}, {{"Dmitrijus", 1}}, 2, {9, 1}).any()) << "12 bytes hold it";
}

TEST_F(ValueChangesTest, NothingIsCountedWhereTheSendingKeepsTheValue) {
    const std::vector<std::vector<ServiceField>> cases = {
        {{"NAME", fieldString, 10}, {"AMOUNT", fieldReal, 8}},       // room enough, a real keeps its fraction
        {{"NAME", fieldString, 4}},                                  // every name fits in 4 bytes
        {{"NAME", fieldInteger, 8}, {"AMOUNT", fieldString, 4}},     // characters sent as they stand
    };
    for (const std::vector<ServiceField>& fields : cases) {
        zxrun::ValueChanges changes = changesOver(fields, {{"Ann", 1}, {"Bo", 2.5}});
        EXPECT_FALSE(changes.any()) << fields.front().type;
    }
}

TEST_F(ValueChangesTest, CallsOverLaterRowsMergeIntoOneCountWithTheEarliestLine) {
    const std::vector<ServiceField> fields = {{"NAME", fieldString, 4}, {"ZIP", fieldString, 5}};
    zxrun::ValueChanges later = changesOver(fields, {{"Bo", 1}, {"Carla", 1}}, 100);
    zxrun::ValueChanges earlier = changesOver(fields, {{"Annabel", 1}, {"Al", 1}}, 2);
    zxrun::ValueChanges none = changesOver(fields, {}, 50);
    later.merge(none);
    later.merge(earlier);
    std::vector<ValueChange> found = later.changes();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].count, 2);
    EXPECT_EQ(found[0].firstLine, 2);
    EXPECT_EQ(found[1].kind, Kind::absent);
    EXPECT_EQ(found[1].count, 4);
    EXPECT_EQ(found[1].firstLine, 2);
}

}  // namespace
}  // namespace zxtest

// --map's renaming of input columns, and the names suggested to a user who
// named one that is not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/column_map.h"
#include "tools/input_error.h"
#include "tools/name_suggestions.h"

namespace zxtest {
namespace {

using Names = std::vector<std::string>;
using zxrun::ColumnMapping;

// Checks how FIELD=COLUMN texts become mappings, how a list of mappings renames an input's
// columns, and how near misses are suggested. The tests share no state: each hands literal names
// to free functions and compares what comes back. A mapping that cannot hold is expected as an
// InputError, whose message is searched for the telling part.
TEST(ColumnMappingTest, IsReadAsFieldEqualsColumn) {
    struct Case {
        const char* text;
        bool valid;
        const char* field;
        const char* column;
    };
    // The split is at the first equals sign, so S1=A=B names the column A=B. An empty half on
    // either side gives no mapping, as does a text without the sign.
    for (const Case& test : {Case{"S1=NAME", true, "S1", "NAME"}, Case{"S1=A=B", true, "S1", "A=B"},
                             Case{"S1=", false, "", ""}, Case{"=NAME", false, "", ""}, Case{"S1", false, "", ""}}) {
        std::optional<ColumnMapping> mapping = zxrun::parseColumnMapping(test.text);
        ASSERT_EQ(mapping.has_value(), test.valid) << test.text;
        if (!mapping) continue;
        EXPECT_EQ(mapping->field, test.field) << test.text;
        EXPECT_EQ(mapping->column, test.column) << test.text;
    }
}

TEST(OfferedNamesTest, MappedColumnsAreOfferedUnderTheirFieldsAndTheRestKeepTheirNames) {
    Names columns = {"id", "Text One", "amount", "when"};
    EXPECT_EQ(zxrun::offeredNames(columns, {}, "in.csv"), columns);
    // Columns are found without regard to case but keep their positions: text one finds Text One,
    // the second name, and S1 takes its place.
    EXPECT_EQ(zxrun::offeredNames(columns, {{"S1", "text one"}, {"N1", "AMOUNT"}}, "in.csv"),
              (Names{"id", "S1", "N1", "when"}));
    // Two columns may trade names.
    EXPECT_EQ(zxrun::offeredNames({"A", "B"}, {{"A", "B"}, {"B", "A"}}, "in.csv"), (Names{"B", "A"}));
}

TEST(OfferedNamesTest, RefusesMappingsThatCannotHold) {
    struct Case {
        const char* title;
        std::vector<ColumnMapping> mappings;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a column the input lacks", {{"S1", "NAMES"}},
         "--map S1=NAMES: in.csv has no column NAMES (did you mean NAME?); its columns are NAME, S1x, CITY"},
        {"a field mapped twice", {{"S1", "NAME"}, {"s1", "CITY"}}, "the field s1 is mapped by --map S1=NAME already"},
        {"a column mapped twice", {{"S1", "NAME"}, {"S2", "name"}},
         "the column NAME is mapped by --map S1=NAME already"},
        {"a field an unmapped column is named", {{"S1X", "NAME"}}, "in.csv has a column S1x of its own"},
    };
    for (const Case& test : cases) {
        try {
            // S1X collides with the unmapped S1x although the case differs. Without that refusal
            // two offered columns would answer to one field.
            zxrun::offeredNames({"NAME", "S1x", "CITY"}, test.mappings, "in.csv");
            ADD_FAILURE() << test.title << ": accepted";
        } catch (const zxrun::InputError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos) << test.title << ": " << error.what();
        }
    }
}

TEST(NameSuggestionsTest, ListsAreCutShortForWideInputs) {
    EXPECT_EQ(zxrun::nameList({"A", "B", "C"}), "A, B, C");
    Names wide;
    for (int index = 1; index <= 25; ++index) wide.push_back("C" + std::to_string(index));
    // Of 25 names 3 are shown, which leaves 22 to be counted.
    EXPECT_EQ(zxrun::nameList(wide, 3), "C1, C2, C3, ... and 22 more");
}

TEST(NameSuggestionsTest, CloseNamesComeClosestFirst) {
    struct Case {
        const char* name;
        Names candidates;
        Names close;
    };
    // Case is ignored, so count_ is one edit from COUNT, while AMOUNT and CNT are two away and
    // dropped. Swapped neighbours still count as close: nmae is offered for name, but mane, with
    // two letters replaced, is not.
    const std::vector<Case> cases = {
        {"COUNT", {"AMOUNT", "count_", "CNT"}, {"count_"}},
        {"email", {"E-Mail", "emails", "name"}, {"E-Mail", "emails"}},
        {"CITY", {"CTY", "ZIP"}, {"CTY"}},
        {"CITY", {"COUNTRY", "ZIP"}, {}},
        {"S1", {"S2", "S10", "X"}, {"S2", "S10"}},
        {"name", {"nmae", "mane"}, {"nmae"}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(zxrun::closeNames(test.name, test.candidates), test.close) << test.name;
    }
}

}  // namespace
}  // namespace zxtest

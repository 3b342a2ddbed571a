// Schema files: quoted names, and every mistake named with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/input_error.h"
#include "tools/schema.h"

namespace zxtest {
namespace {

using zxrun::InputError;
using zxrun::SchemaColumn;

TEST(SchemaTest, NamesDifferingOnlyBeyondAsciiAreDifferentColumns) {
    std::vector<SchemaColumn> columns = zxrun::parseSchema("Zo\xC3\xAB numeric\nZO\xC3\x8B numeric\n", "s");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1].name, "ZO\xC3\x8B");
}

TEST(SchemaTest, SchemaNamesMayBeQuoted) {
    std::vector<SchemaColumn> columns = zxrun::parseSchema("\"FULL NAME\" character 20\n\"A\"\"B\" numeric\n", "s");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].name, "FULL NAME");
    EXPECT_EQ(columns[0].length, 20);
    EXPECT_EQ(columns[1].name, "A\"B");
    EXPECT_FALSE(columns[1].length.has_value());
}

struct SchemaErrorCase {
    const char* title;
    std::string schema;
    std::string message;
};

TEST(SchemaTest, SchemaMistakesNameTheirLine) {
    const std::vector<SchemaErrorCase> cases = {
        {"unknown kind", "A text 10\n", "schema: line 1: the kind is numeric or character"},
        {"character length 0", "# c\nA character 0\n", "schema: line 2: the length of a character column is 1 to 32767"},
        {"numeric length 9", "A numeric 9\n", "the length of a numeric column is 3 to 8"},
        {"format on character", "A character 5 DATETIME\n", "DATETIME is a format of numeric columns"},
        {"unknown format", "A numeric DATE9\n", "the only format is DATETIME"},
        {"twice the same column", "A numeric\na character 2\n", "line 2: column a is described already on line 1"},
        {"twice a column after others", "A numeric\nBee numeric\n# c\n\nC numeric\nbEE character 2\n",
         "line 6: column bEE is described already on line 2"},
        {"twice a quoted name", "\"Full Name\" character 5\nX numeric\n\"FULL NAME\" character 6\n",
         "line 3: column FULL NAME is described already on line 1"},
        {"kind missing", "A\n", "NAME numeric|character"},
        {"unclosed quote", "\"A numeric\n", "a quoted name is not closed"},
    };
    for (const SchemaErrorCase& test : cases) {
        try {
            zxrun::parseSchema(test.schema, "schema");
            ADD_FAILURE() << test.title << ": no error";
        } catch (const InputError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos) << test.title << ": "
                                                                                       << error.what();
        }
    }
}

}  // namespace
}  // namespace zxtest

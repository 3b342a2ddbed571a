// What zxrun says of a macro text the procedure would refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/macro_text_check.h"

namespace zxtest {
namespace {

// Feeds macro texts to macroTextFault, which gives nullopt for a text that reads and a message
// otherwise. An empty text, name or value passes, and so does a quoted word without its own '=',
// as long as another assignment is there.
TEST(MacroTextCheckTest, TextsThatReadHaveNoFault) {
    for (const char* text : {"", "'A'='1' 'B'='2'", "'A' = '1'", "'A'=''", "''='1'", "'A'='1' 'B'", "'A' '1' 'B'='2'",
                             "'NAME'='Zoë'"}) {
        EXPECT_EQ(zxrun::macroTextFault(text), std::nullopt) << text;
    }
}

TEST(MacroTextCheckTest, AFaultSaysWhereAndHowToWriteIt) {
    struct Case {
        const char* text;
        std::string fault;
    };
    // Assignments are counted by '=', so 'A'='x=y' has two. A missing opening quote is placed just
    // after the last closing quote: there at 9 + 1 = 10, past the end. Positions count characters,
    // not bytes: 'Zoë' ends at 5, giving 6.
    const std::vector<Case> cases = {
        {"CASE=upper",
         "the name of assignment 1 of 1 has no opening quote (at character 1); write it as 'CASE'='upper'"},
        {"A=1 B=2", "the name of assignment 1 of 2 has no opening quote (at character 1); write it as 'A'='1' 'B'='2'"},
        {"'A' '1'", "no assignment ('=') in the text: write each as 'NAME'='VALUE', in single quotes"},
        {"'A'='x=y'",
         "the name of assignment 2 of 2 has no opening quote (at character 10); every '=' begins an assignment, one "
         "inside a quoted value too; write each as 'NAME'='VALUE', in single quotes"},
        {"'A'='1", "the value of assignment 1 opens with a quote at character 5 that is never closed"},
        {"'Zoë'=1", "the value of assignment 1 of 1 has no opening quote (at character 6)"},
        {"'A=1", "the name of assignment 1 opens with a quote at character 1 that is never closed"},
    };
    for (const Case& test : cases) {
        std::optional<std::string> fault = zxrun::macroTextFault(test.text);
        // Stops the test here, since the next line dereferences the fault.
        ASSERT_TRUE(fault.has_value()) << test.text;
        EXPECT_NE(fault->find(test.fault), std::string::npos) << test.text << ": " << *fault;
    }
}

}  // namespace
}  // namespace zxtest

// zxrun never lets the sending change a value in silence: texts cut to
// their field's room, fractions lost in integer fields and fields sent empty
// under --allow-absent are counted, with the line of the first, whether one
// call or several send the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/temp_directory.h"

namespace zxtest {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ValueChangesRunTest : public ::testing::Test {
protected:
    ProcessOutcome run(const std::string& service, const std::string& input, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"run",      "--service", service, "--input", input,
                                              "--output", output,      "--module", ZXRUN_MODULE};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runProcess(ZXRUN_PROGRAM, arguments);
    }

    TempDirectory files;
    std::string output = files.path("out.csv");
};

TEST_F(ValueChangesRunTest, WhatTheSendingChangesIsCountedWithItsFirstLine) {
    // The echo service's S1 holds 64 characters: the procedure sends 256 bytes of it.
    std::string longText(300, 'x');
    CsvTable rows = {{"S1", "S2", "N1", "N2", "B1", "D1"},
                     {"short", "a", "1.5", "42", "1", "2024-03-05T14:30:15"},
                     {longText, "b", "2", "7.5", "0", "2024-03-05T14:30:15"},
                     {"short", "c", "3", "-8.25", "1", "2024-03-05T14:30:15"},
                     {longText + "y", "d", "4", "9", "0", "2024-03-05T14:30:15"}};
    std::string input = files.write("in.csv", csvText(rows));
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{"--jobs", "1"}, std::vector<std::string>{"--jobs", "2", "--block-size", "1"}}) {
        ProcessOutcome outcome = run("echo", input, jobs);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, "zxrun: warning: S1 (column S1): 2 texts longer than the 256 bytes sent "
                                             "for the field were cut, the first on line 3"))
            << jobs[1] << ": " << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, "zxrun: warning: N2 (column N2): 2 numbers with a fraction lost it in the "
                                             "integer field, the first on line 3"))
            << jobs[1] << ": " << outcome.errors;
        CsvTable written = readCsv(output);
        ASSERT_EQ(written.size(), rows.size()) << jobs[1];
        EXPECT_EQ(written[2][0], std::string(256, 'x')) << "the text the service got back was cut";
        EXPECT_EQ(written[3][3], "-8") << "the fraction was lost";
    }
}

TEST_F(ValueChangesRunTest, FieldsSentEmptyAreCountedAndARunThatKeepsEveryValueSaysNothing) {
    std::string amounts = files.write("amounts.csv", "AMOUNT,NOTE\n12.5,a\n3,b\n7,c\n");
    ProcessOutcome absent = run("amount_score", amounts, {"--allow-absent", "--jobs", "1"});
    EXPECT_EQ(absent.status, 0) << absent.errors;
    EXPECT_TRUE(contains(absent.errors, "zxrun: warning: COUNT: no column of the input is named for it; sent empty in "
                                        "3 rows (--allow-absent)"))
        << absent.errors;

    std::string kept = files.write("kept.csv", "S1,S2,N1,N2,B1,D1\nshort,a,1.5,42,1,2024-03-05T14:30:15\n");
    ProcessOutcome clean = run("echo", kept, {"--jobs", "1"});
    EXPECT_EQ(clean.status, 0) << clean.errors;
    EXPECT_FALSE(contains(clean.errors, "warning")) << clean.errors;
}

}  // namespace
}  // namespace zxtest

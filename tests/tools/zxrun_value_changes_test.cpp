// zxrun never lets the sending change a value in silence: texts cut to
// their field's room, fractions lost in integer fields and fields sent empty
// under --allow-absent are counted, with the line of the first, whether one
// call or several send the rows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/temp_directory.h"
#include "tests/tools/zxrun_service_run.h"

namespace zxtest {
namespace {

using ValueChangesRunTest = ZxrunServiceRun;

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
        // The table is read back from the output file below, so a failed run ends the test here.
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
        // The fraction of -8.25 is dropped toward zero; rounding down would have given -9.
        EXPECT_EQ(written[3][3], "-8") << "the fraction was lost";
    }
}

TEST_F(ValueChangesRunTest, FieldsSentEmptyAreCountedAndARunThatKeepsEveryValueSaysNothing) {
    // No column is called COUNT, so the field goes out empty in each of the three data rows, which
    // is the 3 in the warning.
    std::string amounts = files.write("amounts.csv", "AMOUNT,NOTE\n12.5,a\n3,b\n7,c\n");
    ProcessOutcome absent = run("amount_score", amounts, {"--allow-absent", "--jobs", "1"});
    EXPECT_EQ(absent.status, 0) << absent.errors;
    EXPECT_TRUE(contains(absent.errors, "zxrun: warning: COUNT: no column of the input is named for it; sent empty in "
                                        "3 rows (--allow-absent)"))
        << absent.errors;

    // The counterpart: 1.5 stands in N1, which keeps fractions, and N2 holds the whole number 42,
    // so no warning of any kind may appear.
    std::string kept = files.write("kept.csv", "S1,S2,N1,N2,B1,D1\nshort,a,1.5,42,1,2024-03-05T14:30:15\n");
    ProcessOutcome clean = run("echo", kept, {"--jobs", "1"});
    EXPECT_EQ(clean.status, 0) << clean.errors;
    EXPECT_FALSE(contains(clean.errors, "warning")) << clean.errors;
}

// --check compares the whole input and sends nothing; --strict refuses an
// input the sending would change before anything is sent, and runs one it
// would not.
TEST_F(ValueChangesRunTest, CheckReportsAndStrictRefusesBeforeAnythingIsSent) {
    std::string changed = files.write("changed.csv", "S1,S2,N1,N2,B1,D1\nok,a,1,2,1,2024-03-05T14:30:15\n"
                                                     "ok,b,1,2.5,1,2024-03-05T14:30:15\n");
    std::string kept = files.write("kept.csv", "S1,S2,N1,N2,B1,D1\nok,a,1,2,1,2024-03-05T14:30:15\n");
    struct Case {
        const char* title;
        std::string input;
        std::vector<std::string> flags;
        int status;
        // Every part listed must appear in standard error.
        std::vector<std::string> told;
        // Whether the output file exists after the run; this is how the test sees that a check or
        // a refusal produced no result.
        bool written;
    };
    // A check exits with 0 even when it finds changes, as it only reports them. Strict turns the
    // same finding into an error with status 2, the status also given for combining the two flags.
    const std::vector<Case> cases = {
        {"check, a value changed", changed, {"--check"}, 0,
         {"zxrun: warning: N2 (column N2): 1 number with a fraction lost it in the integer field, the first on line 3",
          "zxrun: checked 2 rows against the fields of echo: 1 field would change; nothing was sent"},
         false},
        {"check, nothing changed", kept, {"--check"}, 0,
         {"checked 1 row against the fields of echo: the sending would change no value; nothing was sent"}, false},
        {"strict, a value changed", changed, {"--strict"}, 2,
         {"zxrun: error: N2 (column N2): 1 number with a fraction lost it",
          "zxrun: error: --strict: the sending would change the values of 1 field; nothing was sent"},
         false},
        {"strict, nothing changed", kept, {"--strict"}, 0, {"1 row in, 1 row out"}, true},
        {"check and strict", kept, {"--check", "--strict"}, 2, {"--check excludes --strict"}, false},
    };
    for (const Case& test : cases) {
        // The cases share one output path. The fourth writes it and the fifth expects none, so a
        // file left over would fail the fifth.
        std::filesystem::remove(output);
        std::vector<std::string> flags = test.flags;
        flags.insert(flags.end(), {"--jobs", "1"});
        ProcessOutcome outcome = run("echo", test.input, flags);
        EXPECT_EQ(outcome.status, test.status) << test.title << ": " << outcome.errors;
        for (const std::string& part : test.told) {
            EXPECT_TRUE(contains(outcome.errors, part)) << test.title << ": " << outcome.errors;
        }
        EXPECT_EQ(std::filesystem::exists(output), test.written) << test.title;
        if (!test.written) {
            EXPECT_FALSE(contains(outcome.errors, "rows in")) << test.title << ": " << outcome.errors;
        }
    }
}

// The procedure names a row it cannot send by its place in the block: zxrun
// says which line of the input it is, with one call or several.
TEST_F(ValueChangesRunTest, ARowThatCannotBeSentIsNamedByItsInputLine) {
    std::string input = files.write("wide.csv", "S1,S2,N1,N2,B1,D1\nok,a,1,2,1,2024-03-05T14:30:15\n"
                                                "ok,b,1,3,1,2024-03-05T14:30:15\nok,c,1,1e40,1,2024-03-05T14:30:15\n");
    for (const char* jobs : {"1", "2"}) {
        ProcessOutcome outcome = run("echo", input, {"--jobs", jobs, "--block-size", "1"});
        EXPECT_EQ(outcome.status, 20) << jobs << ": " << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, "The value of field N2 in row 0 of the block could not be transferred.\n"
                                             "zxrun: that row is line 4 of " + input))
            << jobs << ": " << outcome.errors;
        // A result the procedure cannot store names no input line.
        size_t named = 0;
        // Counts the occurrences, since a plain search would also pass if the line were named
        // twice. Starting again at at + 1 keeps the loop moving past the match just found.
        for (size_t at = outcome.errors.find("that row is line"); at != std::string::npos;
             at = outcome.errors.find("that row is line", at + 1)) {
            ++named;
        }
        EXPECT_EQ(named, 1u) << jobs << ": " << outcome.errors;
    }
}

// --check reads once, so it takes a pipe; --strict reads twice and refuses one.
TEST_F(ValueChangesRunTest, CheckTakesAPipeAndStrictRefusesOne) {
    // The 2.5 would lose its fraction in N2, so the check has one field to report.
    std::string text = "S1,S2,N1,N2,B1,D1\nok,a,1,2.5,1,2024-03-05T14:30:15\n";
    for (const char* flag : {"--check", "--strict"}) {
        // The child is set up by hand because the fixture's run always passes an output file and
        // has no way to supply standard input.
        ChildSetup setup;
        setup.arguments = {"run", "--service", "echo", "--input", "-", flag, "--module", ZXRUN_MODULE, "--jobs", "1"};
        // The check needs no output file. Strict gets one, so its refusal can only be about the
        // pipe, and the test can see that nothing was written.
        if (std::string(flag) == "--strict") setup.arguments.insert(setup.arguments.end(), {"--output", output});
        setup.input = text;
        ChildProcess child(ZXRUN_PROGRAM, setup);
        // An empty status equals neither 0 nor 2, so a child that yields no exit status fails the
        // checks below.
        std::optional<int> status = child.exitStatus(std::chrono::seconds(60));
        std::string errors = child.errors();
        if (std::string(flag) == "--check") {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_TRUE(contains(errors, "checked 1 row against the fields of echo: 1 field would change")) << errors;
        } else {
            EXPECT_EQ(status, 2) << errors;
            EXPECT_TRUE(contains(errors, "--strict reads the input twice, first to check it")) << errors;
            EXPECT_FALSE(std::filesystem::exists(output));
        }
    }
}

}  // namespace
}  // namespace zxtest

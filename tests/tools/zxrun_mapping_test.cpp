// zxrun over inputs whose columns are not named as the service's fields:
// --map binds them, and a bind error says what the input has and how to
// bind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/temp_directory.h"
#include "tests/tools/zxrun_service_run.h"

namespace zxtest {
namespace {

using ColumnMapTest = ZxrunServiceRun;

constexpr const char* echoed =
    "S1,S2,N1,N2,B1,D1\r\n"
    "Ann,x,1.5,42,1,2024-03-05T14:30:15\r\n"
    "Bo,\"y, z\",-2,7,0,1999-12-31T23:59:59\r\n";

// The echo service's fields under other names, in another order, with a
// column the service does not use; one call and calls in parallel.
TEST_F(ColumnMapTest, MappedColumnsAreSentAsTheirFields) {
    std::string input = files.write("in.csv",
                                    "when,name,extra,s2,amount,count,flag\n"
                                    "2024-03-05T14:30:15,Ann,unused,x,1.5,42,1\n"
                                    "1999-12-31T23:59:59,Bo,unused,\"y, z\",-2,7,0\n");
    const std::vector<std::string> mappings = {"--map", "S1=name", "--map", "N1=amount", "--map", "n2=COUNT",
                                               "--map", "B1=flag", "--map", "D1=when"};
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{"--jobs", "1"}, std::vector<std::string>{"--jobs", "2", "--block-size", "1"}}) {
        std::vector<std::string> flags = mappings;
        flags.insert(flags.end(), jobs.begin(), jobs.end());
        ProcessOutcome outcome = run("echo", input, flags);
        ASSERT_EQ(outcome.status, 0) << jobs[1] << ": " << outcome.errors;
        EXPECT_EQ(TempDirectory::read(output), echoed) << jobs[1];
    }
}

// A mapping that cannot hold is a usage error of the input before anything
// is sent; a cell fault still names the file's own column.
TEST_F(ColumnMapTest, MappingErrorsAndCellFaultsNameTheFilesColumns) {
    std::string input = files.write("in.csv", "name,S2,N1,N2,B1,D1\nAnn,x,1,2,1,2024-03-05T00:00:00\n");
    struct Case {
        const char* title;
        std::vector<std::string> flags;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no such column", {"--map", "S1=nmae"}, 2, "--map S1=nmae: " + input + " has no column nmae (did you mean name?)"},
        {"not FIELD=COLUMN", {"--map", "S1"}, 2, "\"S1\" is not FIELD=COLUMN"},
        {"a field the file has a column for", {"--map", "S2=name"}, 2, "has a column S2 of its own"},
    };
    std::string schema = files.write("schema.txt", "amount numeric\n");
    std::string badAmount = files.write("bad.csv", "name,S2,amount,N2,B1,D1\nAnn,x,many,2,1,2024-03-05T00:00:00\n");
    for (const Case& test : cases) {
        ProcessOutcome outcome = run("echo", input, test.flags);
        EXPECT_EQ(outcome.status, test.status) << test.title << ": " << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, test.message)) << test.title << ": " << outcome.errors;
        EXPECT_FALSE(contains(outcome.errors, "rows in")) << test.title << ": " << outcome.errors;
    }
    ProcessOutcome fault = run("echo", badAmount, {"--map", "S1=name", "--map", "N1=amount", "--schema", schema});
    EXPECT_EQ(fault.status, 2) << fault.errors;
    EXPECT_TRUE(contains(fault.errors, "line 2, column 3 (amount)")) << fault.errors;
}

TEST_F(ColumnMapTest, ABindErrorListsTheInputsColumnsAndSuggestsAMapping) {
    std::string input = files.write("amounts.csv", "AMOUNT,Count_,NOTE\n12.5,2,a\n");
    ProcessOutcome outcome = run("amount_score", input, {});
    EXPECT_EQ(outcome.status, 20) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "The service field COUNT could not be bound")) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "zxrun: the input's columns are AMOUNT, Count_, NOTE; to bind a service "
                                         "field to a column of another name, add --map FIELD=COLUMN (for instance "
                                         "--map COUNT=Count_)"))
        << outcome.errors;

    ProcessOutcome mapped = run("amount_score", input, {"--map", "COUNT=Count_"});
    EXPECT_EQ(mapped.status, 0) << mapped.errors;
    EXPECT_TRUE(contains(mapped.errors, "1 row in, 1 row out")) << mapped.errors;
}

}  // namespace
}  // namespace zxtest

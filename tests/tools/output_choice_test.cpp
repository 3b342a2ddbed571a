// Where and how the output is written, from its name and the flags.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/output_choice.h"

namespace zxtest {
namespace {

using zxrun::OutputFormat;

// Pairs an output name and its flags with the format and compression that chooseOutput must give.
// A formatFlag of nullopt means that no format was asked for, so the name decides.
struct ChoiceCase {
    std::string name;
    std::optional<OutputFormat> formatFlag;
    bool gzipFlag;
    OutputFormat format;
    bool gzip;
};

TEST(OutputChoiceTest, TheFlagsWinAndTheNameDecidesTheRest) {
    // A .gz ending, in either case, turns compression on, and the format comes from the ending
    // before it: out.ndjson.GZ gives JSON Lines with gzip. Names without a known ending fall back
    // to CSV. A format flag overrides the name, but gzipFlag can only add compression: out.csv.gz
    // with the flag false is still compressed.
    const std::vector<ChoiceCase> cases = {
        {"out.csv", std::nullopt, false, OutputFormat::csv, false},
        {"out", std::nullopt, false, OutputFormat::csv, false},
        {"-", std::nullopt, false, OutputFormat::csv, false},
        {"out.jsonl", std::nullopt, false, OutputFormat::jsonLines, false},
        {"out.ndjson", std::nullopt, false, OutputFormat::jsonLines, false},
        {"OUT.JSONL", std::nullopt, false, OutputFormat::jsonLines, false},
        {"out.csv.gz", std::nullopt, false, OutputFormat::csv, true},
        {"out.jsonl.gz", std::nullopt, false, OutputFormat::jsonLines, true},
        {"out.ndjson.GZ", std::nullopt, false, OutputFormat::jsonLines, true},
        {"out.gz", std::nullopt, false, OutputFormat::csv, true},
        {"out.jsonl.txt", std::nullopt, false, OutputFormat::csv, false},  // only the ending counts
        {"dir.jsonl/out", std::nullopt, false, OutputFormat::csv, false},
        {"jsonl", std::nullopt, false, OutputFormat::csv, false},
        {".gz", std::nullopt, false, OutputFormat::csv, true},
        {"out.jsonl", OutputFormat::csv, false, OutputFormat::csv, false},
        {"out.csv.gz", OutputFormat::jsonLines, false, OutputFormat::jsonLines, true},
        {"-", OutputFormat::jsonLines, true, OutputFormat::jsonLines, true},
        {"out.csv", std::nullopt, true, OutputFormat::csv, true},
    };
    for (const ChoiceCase& test : cases) {
        zxrun::OutputChoice choice = zxrun::chooseOutput(test.name, test.formatFlag, test.gzipFlag);
        EXPECT_EQ(choice.format, test.format) << test.name;
        EXPECT_EQ(choice.gzip, test.gzip) << test.name;
    }
}

TEST(OutputChoiceTest, OnlyADashAloneIsStandardOutput) {
    EXPECT_TRUE(zxrun::isStandardOutput("-"));
    // The name is compared whole, so ./- reaches a file called - in the current directory, and an
    // empty name does not stand for standard output.
    for (const char* name : {"./-", "--", "-.csv", "", "out-"}) EXPECT_FALSE(zxrun::isStandardOutput(name)) << name;
}

}  // namespace
}  // namespace zxtest

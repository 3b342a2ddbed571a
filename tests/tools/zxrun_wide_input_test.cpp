// zxrun over a wide input, as a user runs it (a child process with the
// reference services in process): 3,000 columns, the echo service's six
// inputs among them at the start, in the middle and at the end, named in
// either case, the rest columns of every kind the service does not take.
// The six come back as they went, over HTTP and wireline, in one call and in
// several; a name the header repeats, far from its first use, is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"

namespace zxtest {
namespace {

using Table = std::vector<std::vector<std::string>>;

constexpr int wideColumns = 3000;
constexpr int wideRows = 40;

// The column of each echoed field, and the name the header gives it.
struct EchoedField {
    int column;
    std::string name;
};

const std::vector<EchoedField> echoedFields = {
    {0, "s1"}, {1, "S2"}, {wideColumns / 2, "n1"}, {wideColumns / 2 + 1, "N2"}, {wideColumns - 2, "b1"},
    {wideColumns - 1, "D1"},
};

// The six values of a row, in the form the echo service writes them back.
std::vector<std::string> echoedValues(int row) {
    return {"r, " + std::to_string(row), "x" + std::to_string(row % 3), std::to_string(row) + ".5",
            std::to_string(row * 7), std::to_string(row % 2), "2024-03-" + std::to_string(10 + row % 18) + "T12:00:00"};
}

// A cell of a column the service does not take: numbers, texts, date-times.
std::string unusedCell(int column, int row) {
    switch (column % 3) {
        case 0:
            return std::to_string(column * 10 + row);
        case 1:
            return "t" + std::to_string(column);
        default:
            return "2024-01-01T00:00:0" + std::to_string(row % 10);
    }
}

std::vector<std::string> wideHeader() {
    std::vector<std::string> names;
    for (int column = 0; column < wideColumns; ++column) names.push_back("U" + std::to_string(column));
    for (const EchoedField& field : echoedFields) names[field.column] = field.name;
    return names;
}

std::string csvLine(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t index = 0; index < cells.size(); ++index) {
        bool quote = cells[index].find(',') != std::string::npos;
        line += (index > 0 ? "," : "") + (quote ? "\"" + cells[index] + "\"" : cells[index]);
    }
    return line + "\n";
}

std::string wideInput(const std::vector<std::string>& header) {
    std::string text = csvLine(header);
    for (int row = 1; row <= wideRows; ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < wideColumns; ++column) cells.push_back(unusedCell(column, row));
        std::vector<std::string> values = echoedValues(row);
        for (size_t field = 0; field < echoedFields.size(); ++field) cells[echoedFields[field].column] = values[field];
        text += csvLine(cells);
    }
    return text;
}

class ZxrunWideInputTest : public ::testing::Test {
protected:
    ProcessOutcome run(const std::string& input, std::vector<std::string> extra) const {
        std::vector<std::string> arguments = {"run", "--service", "echo", "--input", input, "--output", output,
                                              "--module", ZXRUN_MODULE};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runProcess(ZXRUN_PROGRAM, arguments, {});
    }

    TempDirectory files;
    std::string output = files.path("out.csv");
};

struct WideRunCase {
    const char* title;
    std::vector<std::string> flags;
};

TEST_F(ZxrunWideInputTest, TheServiceFieldsAnywhereInAWideInputComeBackAsTheyWent) {
    const std::vector<WideRunCase> cases = {
        {"HTTP, one call", {"--jobs", "1"}},
        {"wireline, one call", {"--jobs", "1", "--option", "ZXOPTIONS=(zxsrvprotocol=wireline)"}},
        {"HTTP, several calls", {"--jobs", "3", "--connections", "1", "--block-size", "5"}},
        {"settled from a sample", {"--jobs", "1", "--sample-rows", "4", "--block-size", "7"}},
    };
    Table expected = {{"S1", "S2", "N1", "N2", "B1", "D1"}};
    for (int row = 1; row <= wideRows; ++row) expected.push_back(echoedValues(row));
    std::string input = files.write("wide.csv", wideInput(wideHeader()));
    for (const WideRunCase& test : cases) {
        SCOPED_TRACE(test.title);
        std::filesystem::remove(output);
        ProcessOutcome outcome = run(input, test.flags);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(readCsv(output), expected);
    }
}

struct RepeatedNameCase {
    const char* title;
    int column;        // the column renamed
    std::string name;  // its new name, which an earlier column has
    std::string message;
};

TEST_F(ZxrunWideInputTest, ANameTheWideHeaderRepeatsIsRefusedBeforeAnyRowIsSent) {
    const std::vector<RepeatedNameCase> cases = {
        {"the first name at the end", wideColumns - 3, "S1",
         "wide.csv: line 1, column 2998: the name S1 is taken by an earlier column"},
        {"a middle name in another case near the end", wideColumns - 4, "u1700",
         "wide.csv: line 1, column 2997: the name u1700 is taken by an earlier column"},
        {"an unused name just after it", 5, "u4",
         "wide.csv: line 1, column 6: the name u4 is taken by an earlier column"},
    };
    for (const RepeatedNameCase& test : cases) {
        SCOPED_TRACE(test.title);
        std::vector<std::string> header = wideHeader();
        header[static_cast<size_t>(test.column)] = test.name;
        std::string input = files.write("wide.csv", wideInput(header));
        ProcessOutcome outcome = run(input, {"--jobs", "1"});
        EXPECT_EQ(outcome.status, 2) << outcome.errors;
        EXPECT_NE(outcome.errors.find(test.message), std::string::npos) << outcome.errors;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

}  // namespace
}  // namespace zxtest

// CSV files as tables of cells, for the tests that run zxrun over files and
// compare what it wrote: read with zxrun's own parser, written with the
// quoting RFC 4180 asks for.
#ifndef ZXTEST_TOOLS_CSV_TABLES_H
#define ZXTEST_TOOLS_CSV_TABLES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/csv_parser.h"

namespace zxtest {

using CsvTable = std::vector<std::vector<std::string>>;

// Every record of a CSV file, the header first.
inline CsvTable readCsv(const std::string& path) {
    zxrun::CsvParser parser(path);
    CsvTable table;
    zxrun::CsvRecord record;
    while (parser.next(record)) table.push_back(record.cells);
    return table;
}

// The table as CSV text, LF line ends; a cell with a comma, a quote or a
// line break is quoted.
inline std::string csvText(const CsvTable& table) {
    std::string text;
    for (const auto& row : table) {
        for (size_t index = 0; index < row.size(); ++index) {
            const std::string& cell = row[index];
            bool quote = cell.find_first_of(",\"\r\n") != std::string::npos;
            std::string written;
            for (char c : cell) written += c == '"' ? std::string("\"\"") : std::string(1, c);
            text += (index > 0 ? "," : "") + (quote ? "\"" + written + "\"" : written);
        }
        text += "\n";
    }
    return text;
}

// The tables are equal; else the first row that differs is shown, not
// thousands of rows.
inline void expectSameTable(const CsvTable& actual, const CsvTable& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    for (size_t row = 0; row < std::min(actual.size(), expected.size()); ++row) {
        if (actual[row] != expected[row]) {
            ADD_FAILURE() << "row " << row << " differs: " << ::testing::PrintToString(actual[row]) << " instead of "
                          << ::testing::PrintToString(expected[row]);
            return;
        }
    }
}

}  // namespace zxtest

#endif

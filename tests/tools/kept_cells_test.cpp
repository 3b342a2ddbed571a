// The kept input cells in the output rows (tools/kept_cells.h): first in
// each row, the input's text unchanged but for the quoting or escaping its
// format needs, the header naming them, and rows without service columns.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "tools/kept_cells.h"

namespace zxtest {
namespace {

using zxhost::TableColumn;
using zxrun::OutputFormat;

// One record of the cells given.
zxrun::RecordBatch recordOf(const std::vector<std::string>& cells) {
    zxrun::RecordBatch batch;
    batch.columns = cells.size();
    for (const std::string& cell : cells) {
        batch.bytes += cell;
        batch.cellEnds.push_back(batch.bytes.size());
    }
    batch.lines.push_back(2);
    return batch;
}

class KeptCellsTest : public ::testing::Test {
protected:
    // The output line of a row whose kept cells are cells (all kept, named
    // K1, K2 ...) and whose service columns are the text T ("x"), or none.
    std::string lineOf(OutputFormat format, const std::vector<std::string>& cells, bool serviceColumns = true) {
        std::vector<zxrun::KeptColumn> kept;
        for (size_t index = 0; index < cells.size(); ++index) kept.push_back({index, "K" + std::to_string(index + 1)});
        zxrun::KeptCells keptCells(format, kept);
        std::vector<TableColumn> columns;
        if (serviceColumns) columns.push_back(zxhost::characterColumn("T", 4));
        zxhost::Table table(columns);
        if (serviceColumns) table.appendRow({std::string("x")});
        std::vector<uint8_t> row(static_cast<size_t>(table.rowLength()));
        if (serviceColumns) {
            auto bytes = table.rowBytes(0);
            row.assign(bytes.begin(), bytes.end());
        }
        std::unique_ptr<zxrun::RowRenderer> service = zxrun::makeRowRenderer(format, table.columns(), codec);
        std::string fragment;
        keptCells.appendFragment(recordOf(cells), 0, fragment);
        std::string line;
        keptCells.appendRow(*service, row.data(), fragment, line);
        return line;
    }

    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
};

TEST_F(KeptCellsTest, KeptCellsAreTheInputTextsFirstQuotedOrEscapedAsTheFormatNeeds) {
    struct Case {
        std::vector<std::string> cells;
        std::string csv;
        std::string jsonl;
    };
    const std::vector<Case> cases = {
        {{"007", "1.50"}, "007,1.50,x\r\n", R"({"K1":"007","K2":"1.50","T":"x"})" "\n"},
        {{"a, b", "say \"hi\""}, "\"a, b\",\"say \"\"hi\"\"\",x\r\n",
         R"({"K1":"a, b","K2":"say \"hi\"","T":"x"})" "\n"},
        {{"two\nlines", " padded "}, "\"two\nlines\", padded ,x\r\n",
         R"({"K1":"two\nlines","K2":" padded ","T":"x"})" "\n"},
        {{"", "tab\there"}, ",tab\there,x\r\n", R"({"K1":"","K2":"tab\there","T":"x"})" "\n"},
        {{"Zürich"}, "Zürich,x\r\n", R"({"K1":"Zürich","T":"x"})" "\n"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(lineOf(OutputFormat::csv, test.cells), test.csv);
        std::string line = lineOf(OutputFormat::jsonLines, test.cells);
        EXPECT_EQ(line, test.jsonl);
        rapidjson::Document document;
        document.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
        EXPECT_FALSE(document.HasParseError()) << line;
    }
}

// A service without output columns still gives a row of the kept cells;
// a lone empty cell is written "" so that the row is not an empty line.
TEST_F(KeptCellsTest, ARowWithoutServiceColumnsHoldsTheKeptCellsAlone) {
    EXPECT_EQ(lineOf(OutputFormat::csv, {"a", "b"}, false), "a,b\r\n");
    EXPECT_EQ(lineOf(OutputFormat::csv, {""}, false), "\"\"\r\n");
    EXPECT_EQ(lineOf(OutputFormat::jsonLines, {"a"}, false), "{\"K1\":\"a\"}\n");
}

TEST_F(KeptCellsTest, TheCsvHeaderNamesTheKeptColumnsFirstAndJsonLinesHasNone) {
    std::vector<zxrun::KeptColumn> kept = {{1, "in_ID"}, {0, "a,b"}};
    zxhost::Table table({zxhost::characterColumn("T", 4), zxhost::numericColumn("N")});
    for (OutputFormat format : {OutputFormat::csv, OutputFormat::jsonLines}) {
        zxrun::KeptCells keptCells(format, kept);
        std::string header;
        keptCells.appendHeader(*zxrun::makeRowRenderer(format, table.columns(), codec), header);
        EXPECT_EQ(header, format == OutputFormat::csv ? "in_ID,\"a,b\",T,N\r\n" : "");
    }
    zxrun::KeptCells alone(OutputFormat::csv, kept);
    std::string header;
    alone.appendHeader(*zxrun::makeRowRenderer(OutputFormat::csv, zxhost::Table().columns(), codec), header);
    EXPECT_EQ(header, "in_ID,\"a,b\"\r\n");
}

}  // namespace
}  // namespace zxtest

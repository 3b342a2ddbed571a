// The JSON Lines output of zxrun: every kind of value read back by a real
// JSON parser (RapidJSON, validating UTF-8), the escapes of texts, and the
// integer texts both output formats share.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/datetime_text.h"
#include "host/host.h"
#include "host/host_statuses.h"
#include "host/number_text.h"
#include "tools/csv_writer.h"
#include "tools/jsonl_renderer.h"

namespace zxtest {
namespace {

using zxhost::TableColumn;

const double missing = std::bit_cast<double>(zxhost::missingValueBits);

std::vector<TableColumn> laidOut(std::vector<TableColumn> columns) { return zxhost::Table(columns).columns(); }

std::vector<uint8_t> rowOf(const std::vector<TableColumn>& columns, const std::vector<zxhost::CellValue>& values) {
    zxhost::Table table(columns);
    table.appendRow(values);
    auto bytes = table.rowBytes(0);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// One line parsed as a JSON object; the test fails when it is not one.
rapidjson::Document parsedLine(const std::string& line) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
    EXPECT_FALSE(document.HasParseError())
        << rapidjson::GetParseError_En(document.GetParseError()) << " at " << document.GetErrorOffset() << ": " << line;
    EXPECT_TRUE(document.IsObject()) << line;
    return document;
}

class JsonLinesTest : public ::testing::Test {
protected:
    // The line of one row of a single column.
    std::string lineOf(const TableColumn& column, const zxhost::CellValue& value, const zxrun::TextCodec& textCodec) {
        std::vector<TableColumn> columns = laidOut({column});
        zxrun::JsonLinesRenderer renderer(columns, textCodec);
        std::string line;
        renderer.appendRow(rowOf(columns, {value}).data(), line);
        return line;
    }
    std::string lineOf(const TableColumn& column, const zxhost::CellValue& value) { return lineOf(column, value, codec); }

    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
};

struct TextCase {
    std::string text;     // the host's bytes
    std::string escaped;  // the JSON string written
};

// Every control byte escaped, the quote and the backslash too; all other
// bytes as they are, non-ASCII included.
TEST_F(JsonLinesTest, TextsAreJsonStringsWithEveryControlByteEscaped) {
    const std::vector<TextCase> cases = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\path\\", R"("C:\\path\\")"},
        {"one\ntwo\r\nthree\tfour", R"("one\ntwo\r\nthree\tfour")"},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
        {"\x01\x08\x0b\x0c\x1b\x1f\x7f", R"("\u0001\b\u000b\f\u001b\u001f\u007f")"},
        {"Zoë Łukasz 日本 🎉", R"("Zoë Łukasz 日本 🎉")"},
        {"a long text that is quite plain until here: \"", R"("a long text that is quite plain until here: \"")"},
        {"  lead, trail  ", R"("  lead, trail")"},
    };
    for (const TextCase& test : cases) {
        std::string line = lineOf(zxhost::characterColumn("T", 60), test.text);
        EXPECT_EQ(line, "{\"T\":" + test.escaped + "}\n") << test.escaped;
        rapidjson::Document document = parsedLine(line);
        if (!document.IsObject() || !document.HasMember("T")) continue;
        const rapidjson::Value& value = document["T"];
        ASSERT_TRUE(value.IsString()) << line;
        std::string text = test.text.substr(0, test.text.find_last_not_of(' ') + 1);
        EXPECT_EQ(std::string(value.GetString(), value.GetStringLength()), text) << line;
    }
}

// What no host encoding reads comes out as U+FFFD, so that a line is always
// valid UTF-8: a character cut at the column's end, stray bytes of a UTF-8
// host; a Latin-1 host's bytes are converted.
TEST_F(JsonLinesTest, TextsAreAlwaysValidUtf8) {
    zxhost::HostSettings settings;
    settings.encoding = zxhost::HostEncoding::latin1;
    zxhost::Host latin1Host(settings);
    zxrun::TextCodec latin1{*latin1Host.gcb()->locale};
    struct HostCase {
        const zxrun::TextCodec* codec;
        std::string bytes;
        std::string expected;
    };
    const std::vector<HostCase> cases = {
        {&codec, "ab\xC3", "ab\xEF\xBF\xBD"},
        {&codec, "\xFF\xFEx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {&codec, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate's encoding
        {&latin1, "Jos\xE9 \xFF\x85", "José ÿ\xC2\x85"},
    };
    for (const HostCase& test : cases) {
        std::string line = lineOf(zxhost::characterColumn("T", static_cast<int32_t>(test.bytes.size())), test.bytes,
                                  *test.codec);
        rapidjson::Document document = parsedLine(line);
        if (!document.IsObject() || !document.HasMember("T")) continue;
        EXPECT_EQ(std::string(document["T"].GetString()), test.expected) << line;
    }
}

struct NumberCase {
    double value;
    std::string text;  // what both formats write; "" is the missing value (JSON: null)
};

// The integer texts, and every other number, as both formats write them:
// JSON numbers that read back to the same double.
TEST_F(JsonLinesTest, NumbersAreTheSameTextsInBothFormats) {
    const std::vector<NumberCase> cases = {
        {-100000, "-100000"},
        {100000, "100000"},
        {1e15, "1000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740994.0, "9007199254740994"},
        {1e16, "1e+16"},
        {0, "0"},
        {-0.0, "-0"},
        {42, "42"},
        {0.1, "0.1"},
        {-2.5e-8, "-2.5e-08"},
        {8939.880000000001, "8939.880000000001"},
        {1e21, "1e+21"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {missing, ""},
    };
    std::vector<TableColumn> columns = laidOut({zxhost::numericColumn("N")});
    zxrun::JsonLinesRenderer json(columns, codec);
    zxrun::CsvRowRenderer csv(columns, codec);
    for (const NumberCase& test : cases) {
        std::vector<uint8_t> row = rowOf(columns, {test.value});
        std::string csvLine;
        csv.appendRow(row.data(), csvLine);
        EXPECT_EQ(csvLine, (test.text.empty() ? std::string("\"\"") : test.text) + "\r\n");  // a lone empty cell is quoted
        std::string jsonLine;
        json.appendRow(row.data(), jsonLine);
        EXPECT_EQ(jsonLine, "{\"N\":" + (test.text.empty() ? std::string("null") : test.text) + "}\n");

        rapidjson::Document document = parsedLine(jsonLine);
        if (!document.IsObject() || !document.HasMember("N")) continue;
        const rapidjson::Value& value = document["N"];
        if (test.text.empty()) {
            EXPECT_TRUE(value.IsNull()) << jsonLine;
            continue;
        }
        ASSERT_TRUE(value.IsNumber()) << jsonLine;
        EXPECT_EQ(value.GetDouble(), test.value) << jsonLine;
        bool integral = test.text.find_first_of(".e") == std::string::npos;
        EXPECT_EQ(value.IsInt64() || value.IsUint64(), integral) << jsonLine;  // an integer to a JSON reader
    }
}

// A short numeric keeps the double's leading bytes: its value is written as
// the 8-byte one is, an integer when it is one.
TEST_F(JsonLinesTest, AShortNumericIsWrittenAsItsValue) {
    EXPECT_EQ(lineOf(zxhost::numericColumn("S", 4), -100000.0), "{\"S\":-100000}\n");
    EXPECT_EQ(lineOf(zxhost::numericColumn("S", 4), missing), "{\"S\":null}\n");
}

// JSON has no infinity: it is written as null, as the missing value is.
TEST_F(JsonLinesTest, AnInfinityIsNull) {
    EXPECT_EQ(lineOf(zxhost::numericColumn("N"), std::numeric_limits<double>::infinity()), "{\"N\":null}\n");
    EXPECT_EQ(lineOf(zxhost::numericColumn("N", 8, "DATETIME"), -std::numeric_limits<double>::infinity()),
              "{\"N\":null}\n");
}

TEST_F(JsonLinesTest, DatetimesAreTheIsoTextsOfTheCsvOutput) {
    const std::vector<NumberCase> cases = {
        {1709649015.0, "\"2024-03-05T14:30:15\""},
        {1709649015.25, "\"2024-03-05T14:30:15.25\""},
        {-0.25, "\"1969-12-31T23:59:59.75\""},
        {zxhost::earliestDateTime, "\"0001-01-01T00:00:00\""},
        {zxhost::dateTimeLimit, "253402300800"},  // outside the calendar: the number, as a number
        {missing, "null"},
    };
    for (const NumberCase& test : cases) {
        std::string line = lineOf(zxhost::numericColumn("WHEN", 8, "DATETIME"), test.value);
        EXPECT_EQ(line, "{\"WHEN\":" + test.text + "}\n");
        parsedLine(line);
        std::string csvText = zxrun::dateTimeCell(test.value);
        std::string unquoted = test.text.front() == '"' ? test.text.substr(1, test.text.size() - 2) : test.text;
        EXPECT_EQ(unquoted == "null" ? "" : unquoted, csvText);
    }
}

// The keys are the column names in the table's order, escaped as texts
// are; a Latin-1 host's names converted.
TEST_F(JsonLinesTest, ARowIsOneObjectKeyedByTheColumnNamesInOrder) {
    std::vector<TableColumn> columns =
        laidOut({zxhost::characterColumn("NAME", 12), zxhost::numericColumn("SAY \"N\""),
                 zxhost::numericColumn("WHEN", 8, "DATETIME"), zxhost::characterColumn("EMPTY", 3)});
    zxrun::JsonLinesRenderer renderer(columns, codec);
    std::string text;
    renderer.appendHeader(text);
    EXPECT_EQ(text, "");  // JSON Lines has no header
    renderer.appendRow(rowOf(columns, {std::string("de la Cruz"), 0.5, 1709649015.0, std::string("")}).data(), text);
    renderer.appendRow(rowOf(columns, {std::string("x"), missing, missing, std::string("y")}).data(), text);
    EXPECT_EQ(text,
              "{\"NAME\":\"de la Cruz\",\"SAY \\\"N\\\"\":0.5,\"WHEN\":\"2024-03-05T14:30:15\",\"EMPTY\":\"\"}\n"
              "{\"NAME\":\"x\",\"SAY \\\"N\\\"\":null,\"WHEN\":null,\"EMPTY\":\"y\"}\n");
    std::string first = text.substr(0, text.find('\n'));
    rapidjson::Document document = parsedLine(first);
    std::vector<std::string> keys;
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        keys.emplace_back(member->name.GetString());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"NAME", "SAY \"N\"", "WHEN", "EMPTY"}));

    zxhost::HostSettings settings;
    settings.encoding = zxhost::HostEncoding::latin1;
    zxhost::Host latin1Host(settings);
    zxrun::TextCodec latin1{*latin1Host.gcb()->locale};
    std::vector<TableColumn> named = laidOut({zxhost::characterColumn("N\xC4ME", 4)});  // "NÄME" in Latin-1
    zxrun::JsonLinesRenderer latin1Renderer(named, latin1);
    std::string line;
    latin1Renderer.appendRow(rowOf(named, {std::string("Jos\xE9")}).data(), line);
    EXPECT_EQ(line, "{\"NÄME\":\"José\"}\n");
}

// The writer of a run with one call takes the format's renderer: no header
// line, the rows as the renderer writes them.
TEST_F(JsonLinesTest, TheWriterWritesTheRowsOfTheFormatItIsGiven) {
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("T", 4), zxhost::numericColumn("N")});
    std::ostringstream out;
    zxrun::CsvWriter writer(out, codec, zxrun::OutputFormat::jsonLines);
    writer.writeRow(columns, rowOf(columns, {std::string("a"), 1.0}).data());
    writer.writeRow(columns, rowOf(columns, {std::string("b\n"), -100000.0}).data());
    EXPECT_TRUE(writer.finish(columns));
    EXPECT_EQ(out.str(), "{\"T\":\"a\",\"N\":1}\n{\"T\":\"b\\n\",\"N\":-100000}\n");

    std::ostringstream none;
    zxrun::CsvWriter empty(none, codec, zxrun::OutputFormat::jsonLines);
    EXPECT_TRUE(empty.finish(columns));
    EXPECT_EQ(none.str(), "");  // no rows: nothing, not even a header
}

}  // namespace
}  // namespace zxtest

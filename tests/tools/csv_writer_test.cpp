// The CSV output of zxrun: quoting, the texts of numbers, datetimes and
// character values, and rows written back as the reader reads them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/datetime_text.h"
#include "host/host.h"
#include "host/host_statuses.h"
#include "host/number_text.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"
#include "tools/csv_writer.h"

namespace zxtest {
namespace {

using zxhost::TableColumn;

// A cell's text and the exact CSV text expected for it; given is also printed on a failure, to
// tell which case it was.
struct TextCase {
    std::string given;
    std::string expected;
};

// A comma, a quote, a line feed or a carriage return brings the quotes; blanks and bytes beyond
// ASCII do not. A quote inside is doubled, so a cell of one quote becomes four: the opening one,
// the pair and the closing one. An empty cell stays empty here, so the quotes of a lone empty
// cell, tested further down, are not put on by quoteCell.
TEST(CsvCellTest, CellsAreQuotedOnlyWhenTheyMustBe) {
    const std::vector<TextCase> cases = {
        {"plain", "plain"},
        {"", ""},
        {" blanks kept ", " blanks kept "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"one\ntwo", "\"one\ntwo\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"\"", "\"\"\"\""},
        {"Zoë", "Zoë"},
    };
    for (const TextCase& test : cases) EXPECT_EQ(zxrun::quoteCell(test.given), test.expected) << test.given;
}

// Shared by the number and the date-time tests; the integers in the tables are small enough for a
// double to hold exactly.
struct NumberCase {
    double value;
    std::string expected;
};

// The shorter of the plain and the exponent form wins, and a tie goes to the plain one: 0.001 and
// 1e-03 both take 5 characters, so 0.001 stays, while 0.0001 takes 6 against the 5 of 1e-04. Past
// 2^53, 1e16 turns to the exponent form, but 9007199254740994 stays plain because its exponent
// form would need as many digits and more.
TEST(CsvCellTest, NumbersAreWrittenInTheirShortestExactForm) {
    const std::vector<NumberCase> cases = {
        {0, "0"},
        {-0.0, "-0"},
        {3, "3"},
        {0.1, "0.1"},
        {8939.880000000001, "8939.880000000001"},
        {1.0 / 3, "0.3333333333333333"},
        {1e21, "1e+21"},
        {-2.5e-8, "-2.5e-08"},
        {123456789012, "123456789012"},
        // Where the exponent form is shorter, or ties, and at the end of the plain form's quick way.
        {10000, "10000"},
        {120, "120"},
        {0.001, "0.001"},
        {0.0001, "1e-04"},
        {-210353.01, "-210353.01"},
        {999999999999999, "999999999999999"},
        {-7e-7, "-7e-07"},
        {1e15 + 0.5, "1000000000000000.5"},
        // Integral values up to 2^53 as integers, however short their exponent form; beyond, the shortest text.
        {100000, "100000"},
        {-100000, "-100000"},
        {1e15, "1000000000000000"},
        {-1e15, "-1000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {-9007199254740992.0, "-9007199254740992"},
        {9007199254740994.0, "9007199254740994"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {std::bit_cast<double>(zxhost::missingValueBits), ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const NumberCase& test : cases) {
        std::string text = zxrun::numberCell(test.value);
        EXPECT_EQ(text, test.expected);
        // A missing value and a NaN both give an empty cell. std::stod throws on an empty text,
        // and a NaN does not equal itself, so these cases have no way back to check.
        if (!text.empty()) {
            EXPECT_EQ(std::stod(text), test.value) << text;  // reads back exactly
        }
    }
}

// The value counts seconds from the start of 1970. A negative one is split by rounding down, not
// towards zero: -0.25 is second -1 plus 0.75, hence 23:59:59.75 of the day before. The fraction is
// written without trailing zeros.
TEST(CsvCellTest, DatetimesAreWrittenAsIso8601) {
    EXPECT_EQ(zxrun::dateTimeCell(0), "1970-01-01T00:00:00");
    EXPECT_EQ(zxrun::dateTimeCell(1709649015.25), "2024-03-05T14:30:15.25");
    EXPECT_EQ(zxrun::dateTimeCell(-0.25), "1969-12-31T23:59:59.75");
    EXPECT_EQ(zxrun::dateTimeCell(std::bit_cast<double>(zxhost::missingValueBits)), "");
}

// Whole seconds are written without the fraction's room; at the calendar's
// ends, and past them (then the number itself), as any other date-time.
TEST(CsvCellTest, WholeSecondsAreWrittenAsTheCalendarHasThem) {
    // The range takes in earliestDateTime and leaves out dateTimeLimit: half a second before the
    // limit is still a date-time in year 9999, while the limit itself comes out as the plain
    // number 253402300800. One second before the earliest one does the same at the other end.
    const std::vector<NumberCase> cases = {
        {-1, "1969-12-31T23:59:59"},
        {951782400, "2000-02-29T00:00:00"},
        {zxhost::earliestDateTime, "0001-01-01T00:00:00"},
        {zxhost::dateTimeLimit - 1, "9999-12-31T23:59:59"},
        {zxhost::dateTimeLimit - 0.5, "9999-12-31T23:59:59.5"},
        {zxhost::dateTimeLimit, "253402300800"},
        {zxhost::earliestDateTime - 1, "-62135596801"},
    };
    for (const NumberCase& test : cases) EXPECT_EQ(zxrun::dateTimeCell(test.value), test.expected) << test.value;
}

// Gives each test a host, a codec on that host's locale, and helpers that make the raw row bytes
// the writer takes. A test first passes its columns through laidOut, then hands the same columns
// to row and to the writer, so that both agree on where each value lies.
class CsvWriterTest : public ::testing::Test {
protected:
    // Lays one row of the columns' layout out from the values.
    static std::vector<uint8_t> row(const std::vector<TableColumn>& columns, const std::vector<zxhost::CellValue>& values) {
        // A one-row table does the laying out, so the test bytes have the layout of real table
        // rows. They are copied into a vector that outlives the table.
        zxhost::Table table(columns);
        table.appendRow(values);
        auto bytes = table.rowBytes(0);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    // A throwaway table works out the layout; the columns as characterColumn and numericColumn
    // give them have not been placed in a row yet.
    static std::vector<TableColumn> laidOut(std::vector<TableColumn> columns) {
        return zxhost::Table(columns).columns();  // with their offsets
    }

    // Must stay above codec: members are initialized in the order of their declaration, and the
    // codec's initializer reads this host's locale.
    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
};

// The same value is written by its column's format: 0.0 is 0 in SHORT but the first second of 1970
// in WHEN. A missing value is an empty cell in either, and the commas after it stay, so the row
// keeps its four cells. SHORT, a numeric of length 4, must still come out as a plain 3. Lines end
// in CR LF, and rowsWritten leaves out the header.
TEST_F(CsvWriterTest, RowsGoOutUnderAHeaderWithEveryKindInItsForm) {
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("NAME", 12), zxhost::numericColumn("N"),
                                                zxhost::numericColumn("WHEN", 8, "DATETIME"),
                                                zxhost::numericColumn("SHORT", 4)});
    double missing = std::bit_cast<double>(zxhost::missingValueBits);
    std::ostringstream out;
    zxrun::CsvWriter writer(out, codec);
    writer.writeRow(columns, row(columns, {std::string("de la Cruz"), 0.5, 1709649015.0, 3.0}).data());
    writer.writeRow(columns, row(columns, {std::string("say \"hi\", x"), missing, missing, missing}).data());
    writer.writeRow(columns, row(columns, {std::string(""), -7.0, 0.0, 0.0}).data());
    EXPECT_TRUE(writer.finish(columns));
    EXPECT_EQ(out.str(),
              "NAME,N,WHEN,SHORT\r\n"
              "de la Cruz,0.5,2024-03-05T14:30:15,3\r\n"
              "\"say \"\"hi\"\", x\",,,\r\n"
              ",-7,1970-01-01T00:00:00,0\r\n");
    EXPECT_EQ(writer.rowsWritten(), 3);
}

TEST_F(CsvWriterTest, WithoutRowsOnlyTheHeaderIsWritten) {
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("A", 1), zxhost::numericColumn("B")});
    std::ostringstream out;
    zxrun::CsvWriter writer(out, codec);
    // finish takes the columns because, with no row written, it is the call that brings out the
    // header. After rows it must not repeat it, which the test above checks.
    EXPECT_TRUE(writer.finish(columns));
    EXPECT_EQ(out.str(), "A,B\r\n");
}

// Unquoted, this row would be a bare line end, which looks like an empty line and not like a
// record. The pair of quotes keeps it a record of one empty cell.
TEST_F(CsvWriterTest, ALoneEmptyCellIsQuotedSoThatTheRowIsNotLost) {
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("A", 3)});
    std::ostringstream out;
    zxrun::CsvWriter writer(out, codec);
    writer.writeRow(columns, row(columns, {std::string("")}).data());
    writer.finish(columns);
    EXPECT_EQ(out.str(), "A\r\n\"\"\r\n");

    // CsvParser reads from a path, so the text goes through a real file; the directory is declared
    // first and so outlives the parser.
    TempDirectory files;
    zxrun::CsvParser parser(files.write("out.csv", out.str()));
    zxrun::CsvRecord record;
    ASSERT_TRUE(parser.next(record));
    // The first call read the header; this one reads the row into the same record.
    ASSERT_TRUE(parser.next(record));
    EXPECT_EQ(record.cells, std::vector<std::string>{""});
}

TEST_F(CsvWriterTest, WhatIsWrittenReadsBackAsTheSameCells) {
    // The texts hold what needs quoting, a CR LF that must not shrink to LF inside its quotes, and
    // characters of two and three bytes. They fit in 40 bytes, and none ends in a blank, since
    // trailing blanks are not written. The constant second cell shows that the cell before it
    // ended at the right place.
    const std::vector<std::string> texts = {"a,b", "\"quoted\"", "one\ntwo", "one\r\ntwo", " lead", "Zoë Łukasz 日本",
                                            "", "x"};
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("T", 40), zxhost::characterColumn("U", 2)});
    std::ostringstream out;
    zxrun::CsvWriter writer(out, codec);
    for (const std::string& text : texts) writer.writeRow(columns, row(columns, {text, std::string("u")}).data());
    writer.finish(columns);

    TempDirectory files;
    zxrun::CsvParser parser(files.write("out.csv", out.str()));
    zxrun::CsvRecord record;
    ASSERT_TRUE(parser.next(record));
    EXPECT_EQ(record.cells, (std::vector<std::string>{"T", "U"}));
    for (const std::string& text : texts) {
        ASSERT_TRUE(parser.next(record)) << text;
        EXPECT_EQ(record.cells, (std::vector<std::string>{text, "u"}));
    }
    // No record is left over: line breaks inside cells split no row, and the last line end starts
    // no new one.
    EXPECT_FALSE(parser.next(record));
}

// The two leading blanks are data and stay; the two at the end are dropped, even though the value
// was given with them. Blanks alone bring no quotes.
TEST_F(CsvWriterTest, CharacterValuesLoseTheirTrailingBlanksOnly) {
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("T", 10)});
    std::ostringstream out;
    zxrun::CsvWriter writer(out, codec);
    writer.writeRow(columns, row(columns, {std::string("  in  ")}).data());
    writer.finish(columns);
    EXPECT_EQ(out.str(), "T\r\n  in\r\n");
}

// The fixture's codec belongs to another host, so this test builds one from its own Latin-1 host.
// Column names are converted as well as cells: the Ä of the name is the one byte C4 in the host
// and the two bytes C3 84 in the file.
TEST_F(CsvWriterTest, ALatin1HostsTextsComeOutAsUtf8) {
    zxhost::HostSettings settings;
    settings.encoding = zxhost::HostEncoding::latin1;
    zxhost::Host latin1Host(settings);
    zxrun::TextCodec latin1{*latin1Host.gcb()->locale};
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("N\xC4ME", 6)});  // "NÄME" in Latin-1
    std::ostringstream out;
    zxrun::CsvWriter writer(out, latin1);
    writer.writeRow(columns, row(columns, {std::string("Jos\xE9")}).data());
    writer.finish(columns);
    EXPECT_EQ(out.str(), "NÄME\r\nJosé\r\n");
}

// Column lengths count bytes, so a value can end in the middle of a character. The lone lead byte
// C3 goes out as U+FFFD, the bytes EF BF BD, which keeps the file valid UTF-8; the 3 bytes of the
// cell become 5.
TEST_F(CsvWriterTest, AUtf8CharacterCutAtTheColumnsEndBecomesAReplacementCharacter) {
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("T", 3)});
    std::ostringstream out;
    zxrun::CsvWriter writer(out, codec);
    writer.writeRow(columns, row(columns, {std::string("ab\xC3")}).data());  // the first byte of "é" only
    writer.finish(columns);
    EXPECT_EQ(out.str(), "T\r\nab\xEF\xBF\xBD\r\n");
}

// The renderer appends each line to the caller's text (what was there
// stays), byte for byte the line the writer writes, for a UTF-8 host and for
// a Latin-1 one (whose texts are converted in place, then quoted in place).
TEST_F(CsvWriterTest, TheRendererAppendsTheWritersLines) {
    zxhost::HostSettings settings;
    settings.encoding = zxhost::HostEncoding::latin1;
    zxhost::Host latin1Host(settings);
    zxrun::TextCodec latin1{*latin1Host.gcb()->locale};
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("T", 12), zxhost::numericColumn("N"),
                                                zxhost::numericColumn("WHEN", 8, "DATETIME")});
    double missing = std::bit_cast<double>(zxhost::missingValueBits);
    // The last text makes the line outgrow its column: five é and a comma are 6 bytes in Latin-1,
    // 11 in UTF-8 and 13 with the quotes, more than the column's 12. Code that converts and quotes
    // in place cannot take the column's length as the room it needs.
    const std::vector<std::string> texts = {
        "plain", "a,b", "\"q\" \"\"", "one\ntwo", "", "Jos\xE9, \"x\"", "\xE9\xE9\xE9\xE9\xE9,"};
    for (const zxrun::TextCodec* textCodec : {&codec, &latin1}) {
        std::ostringstream written;
        zxrun::CsvWriter writer(written, *textCodec);
        zxrun::CsvRowRenderer renderer(columns, *textCodec);
        std::string rendered = "before\n";
        // The renderer writes a header when asked, whereas the writer brings out its own; the two
        // texts match because this call comes once, before the rows.
        renderer.appendHeader(rendered);
        for (size_t index = 0; index < texts.size(); ++index) {
            if (textCodec == &codec && texts[index].find('\xE9') != std::string::npos) continue;  // not UTF-8
            // Even places get a number and odd ones a missing value, so both kinds of numeric cell
            // are compared.
            std::vector<uint8_t> bytes = row(columns, {texts[index], index % 2 == 0 ? 0.25 : missing, 1709649015.5});
            writer.writeRow(columns, bytes.data());
            renderer.appendRow(bytes.data(), rendered);
        }
        writer.finish(columns);
        EXPECT_EQ(rendered, "before\n" + written.str()) << (textCodec == &codec ? "UTF-8" : "Latin-1");
    }
}

// appendRow has to leave the renderer unchanged as far as other calls can tell: four threads call
// it on one object without a lock, each appending to a text of its own.
TEST_F(CsvWriterTest, OneRendererServesSeveralThreadsAtOnce) {
    std::vector<TableColumn> columns = laidOut({zxhost::characterColumn("T", 20), zxhost::numericColumn("N")});
    zxrun::CsvRowRenderer renderer(columns, codec);
    std::vector<std::vector<uint8_t>> rows;
    for (int index = 0; index < 500; ++index) {
        rows.push_back(row(columns, {"t, \"" + std::to_string(index) + "\"", index * 0.5}));
    }
    auto renderAll = [&] {
        std::string text;
        for (const std::vector<uint8_t>& bytes : rows) renderer.appendRow(bytes.data(), text);
        return text;
    };
    // Rendered before the threads start, by the same renderer. Comparing with it shows that the
    // threads agree; the literal at the end shows that the text itself is right.
    const std::string expected = renderAll();
    constexpr int threads = 4;
    // Sized before the threads start, so that each one assigns its own element and the vector does
    // not grow under them.
    std::vector<std::string> results(threads);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        // The thread's number is captured by value, because the loop variable moves on while the
        // worker may not have read it yet.
        workers.emplace_back([&, thread] { results[static_cast<size_t>(thread)] = renderAll(); });
    }
    for (std::thread& worker : workers) worker.join();
    for (const std::string& result : results) EXPECT_EQ(result, expected);
    // The first 14 characters are the whole first row, CR LF included; appendRow puts no header
    // before it.
    EXPECT_EQ(expected.substr(0, 14), "\"t, \"\"0\"\"\",0\r\n");
}

}  // namespace
}  // namespace zxtest

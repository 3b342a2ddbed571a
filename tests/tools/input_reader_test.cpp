// The input read once: the layout settled from a sample (or from the whole
// input when it is shorter, or with a sample of 0), the records handed out
// in batches (the sample's first), a record after the sample that
// contradicts the layout ending the rows with an error naming its place,
// and inputs that are not regular files read to their end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "protocol/compression.h"
#include "tests/tools/temp_directory.h"
#include "tools/input_error.h"
#include "tools/input_reader.h"
#include "tools/row_feeder.h"
#include "tools/schema.h"

namespace zxtest {
namespace {

using zxrun::ColumnKind;
using zxrun::InputError;
using zxrun::InputReader;
using zxrun::ReaderSettings;
using zxrun::RecordBatch;

using Cells = std::vector<std::string>;

// "ID,NAME,AMOUNT\n" then rows 1 to count: ID, a name of 3 to 12 bytes, an amount.
std::string table(int count) {
    std::string text = "ID,NAME,AMOUNT\n";
    for (int row = 1; row <= count; ++row) {
        text += std::to_string(row) + ",\"n" + std::string(static_cast<size_t>(2 + row % 10), 'a') + "\"," +
                std::to_string(row) + ".25\n";
    }
    return text;
}

class InputReaderTest : public ::testing::Test {
protected:
    InputReader reader(const std::string& text, ReaderSettings settings = {},
                       const std::vector<zxrun::SchemaColumn>& schema = {}) {
        return InputReader(files.write("in.csv", text), schema, codec, settings);
    }

    // Every record the reader hands out, in batches of at most batchSize,
    // checking that the batches follow one another. oneThenMore: each batch
    // begun with one record and read on with more().
    std::vector<Cells> allRecords(InputReader& input, size_t batchSize, std::vector<int64_t>* lines = nullptr,
                                  bool oneThenMore = false) {
        std::vector<Cells> records;
        RecordBatch batch;
        auto nextBatch = [&] {
            if (!oneThenMore) return input.next(batch, batchSize);
            if (!input.next(batch, 1)) return false;
            input.more(batch, batchSize - 1);
            return true;
        };
        while (nextBatch()) {
            EXPECT_EQ(batch.firstRecord, static_cast<int64_t>(records.size()));
            EXPECT_LE(batch.records(), batchSize);
            for (size_t record = 0; record < batch.records(); ++record) {
                Cells cells;
                for (size_t column = 0; column < batch.columns; ++column) {
                    cells.emplace_back(batch.cell(record, column));
                }
                records.push_back(cells);
                if (lines != nullptr) lines->push_back(batch.line(record));
            }
        }
        EXPECT_EQ(batch.records(), 0u);
        return records;
    }

    TempDirectory files;
    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
};

// Input no longer than the sample is settled as a whole, exactly as it was
// before (row count known, a character column as long as its longest
// cell); longer input, from its sample, with room to spare.
struct SampleCase {
    const char* title;
    int rows;
    ReaderSettings settings;
    std::optional<int64_t> rowCount;
    int32_t nameLength;
};

TEST_F(InputReaderTest, TheSampleSettlesTheLayoutAndIsHandedOutFirst) {
    const std::vector<SampleCase> cases = {
        {"shorter than the sample", 40, {100, size_t{1} << 20}, 40, 12},
        {"exactly the sample", 40, {40, size_t{1} << 20}, 40, 12},
        {"one record longer", 41, {40, size_t{1} << 20}, std::nullopt, zxrun::characterHeadroom(12)},
        {"far longer", 3000, {40, size_t{1} << 20}, std::nullopt, zxrun::characterHeadroom(12)},
        {"the sample ends at its byte bound", 40, {100, 64}, std::nullopt, zxrun::characterHeadroom(12)},
        {"the whole input first", 3000, {0, 64}, 3000, 12},
    };
    for (const SampleCase& test : cases) {
        for (bool oneThenMore : {false, true}) {
            SCOPED_TRACE(oneThenMore ? "batches begun with one record, read on with more()" : "whole batches");
            InputReader input = reader(table(test.rows), test.settings);
            const zxrun::InputLayout& layout = input.layout();
            EXPECT_EQ(layout.rowCount, test.rowCount) << test.title;
            ASSERT_EQ(layout.columns.size(), 3u) << test.title;
            EXPECT_EQ(layout.columns[0].kind, ColumnKind::numeric) << test.title;
            EXPECT_EQ(layout.columns[1].kind, ColumnKind::character) << test.title;
            EXPECT_EQ(layout.columns[1].length, test.nameLength) << test.title;
            EXPECT_TRUE(layout.identity.has_value()) << test.title;
            std::vector<int64_t> lines;
            std::vector<Cells> records = allRecords(input, 7, &lines, oneThenMore);
            ASSERT_EQ(records.size(), static_cast<size_t>(test.rows)) << test.title;
            for (int row = 1; row <= test.rows; row += 13) {
                EXPECT_EQ(records[static_cast<size_t>(row - 1)],
                          (Cells{std::to_string(row), "n" + std::string(static_cast<size_t>(2 + row % 10), 'a'),
                                 std::to_string(row) + ".25"}))
                    << test.title << ", row " << row;
                EXPECT_EQ(lines[static_cast<size_t>(row - 1)], row + 1) << test.title;
            }
            EXPECT_NO_THROW(input.finish()) << test.title;
        }
    }
}

TEST_F(InputReaderTest, CharacterHeadroomDoublesTheLongestCellWithinBounds) {
    struct Case {
        size_t longest;
        int32_t length;
    };
    for (Case test : {Case{0, 64}, Case{31, 64}, Case{32, 64}, Case{33, 66}, Case{16383, 32766}, Case{16384, 32767},
                      Case{32767, 32767}}) {
        EXPECT_EQ(zxrun::characterHeadroom(test.longest), test.length) << test.longest;
    }
}

// In input no longer than the sample, every fault is found before the
// reader hands out a record, wherever it lies (here on the last line).
struct FaultCase {
    const char* title;
    std::string lastLine;
    std::string message;
};

const std::vector<FaultCase>& lastLineFaults() {
    static const std::vector<FaultCase> cases = {
        {"a cell count", "1,2\n", "line 12: the record has 2 cells, but the header names 3 columns"},
        {"a stray quote", "1,a\"b,2\n", "line 12: a quote inside an unquoted cell"},
        {"an unclosed quote", "1,\"open,2\n", "line 12: a quoted cell is not closed"},
        {"invalid UTF-8", "1,\xC3\x28,2\n", "line 12, column 2 (NAME): the text is not valid UTF-8"},
        {"a NUL byte", std::string("1,a\0b,2\n", 8), "line 12, column 2 (NAME): the text holds a NUL byte"},
        {"a number the schema wants", "1,x,many\n", "line 12, column 3 (AMOUNT): \"many\" does not read as a number"},
    };
    return cases;
}

TEST_F(InputReaderTest, InputShorterThanTheSampleIsRefusedBeforeAnyRecordIsHandedOut) {
    std::vector<zxrun::SchemaColumn> schema = zxrun::parseSchema("AMOUNT numeric\n", "schema");
    for (const FaultCase& test : lastLineFaults()) {
        for (int64_t sampleRows : {int64_t{10000}, int64_t{0}}) {
            try {
                reader(table(10) + test.lastLine, {sampleRows, size_t{16} << 20}, schema);
                ADD_FAILURE() << test.title << ": no error";
            } catch (const InputError& error) {
                EXPECT_NE(std::string(error.what()).find("in.csv: " + test.message), std::string::npos)
                    << test.title << ": " << error.what();
            }
        }
    }
}

// A record after the sample that contradicts the layout ends the rows: the
// rows before it are all filled, and the error names the file, the line and
// the column, and what to do.
struct ContradictionCase {
    const char* title;
    std::string line;
    std::string message;
    std::string advice;
};

TEST_F(InputReaderTest, ARecordAfterTheSampleThatContradictsTheLayoutEndsTheRows) {
    const std::string advice = "give it in a schema (--schema) or settle the columns from more records (a larger "
                               "--sample-rows";
    const std::vector<ContradictionCase> cases = {
        {"a number that is not", "7,name,seven,2024-03-05T10:00,c\n",
         "line 12, column 3 (AMOUNT): \"seven\" does not read as a number", advice},
        {"a date-time that is not", "7,name,12.5,2024-02-30T10:00,c\n",
         "line 12, column 4 (WHEN): \"2024-02-30T10:00\" does not read as an ISO 8601 date-time", advice},
        {"a text longer than its room", "7," + std::string(65, 'x') + ",1,2024-03-05T10:00,c\n",
         "line 12, column 2 (NAME): the cell is 65 bytes long, longer than the column's length 64", advice},
        {"a text longer than the schema's length", "7,name,1,2024-01-01T00:00,abcdef\n",
         "line 12, column 5 (CODE): the cell is 6 bytes long, longer than the column's length 5",
         "the schema gives the column as character, 5 bytes"},
        {"a cell count", "7,name\n", "line 12: the record has 2 cells, but the header names", ""},
        {"malformed CSV", "7,\"name\"x,1,2024-03-05T10:00,c\n",
         "line 12: a quote inside an unquoted cell, or text after a closing quote", ""},
        {"invalid UTF-8", "7,\xFF,1,2024-03-05T10:00,c\n",
         "line 12, column 2 (NAME): the text is not valid UTF-8 (at byte 1)", ""},
        {"a NUL byte", std::string("7,a\0,1,2024-03-05T10:00,c\n", 26),
         "line 12, column 2 (NAME): the text holds a NUL byte (at byte 2)", ""},
    };
    std::string head = "ID,NAME,AMOUNT,WHEN,CODE\n";
    for (int row = 1; row <= 10; ++row) {
        head += std::to_string(row) + ",n" + std::to_string(row) + ",1.5,2024-03-05T10:00,c\n";
    }
    std::vector<zxrun::SchemaColumn> schema = zxrun::parseSchema("CODE character 5\n", "schema");
    for (const ContradictionCase& test : cases) {
        std::string text = head + test.line;
        InputReader input = reader(text, {5, size_t{1} << 20}, schema);
        ASSERT_FALSE(input.layout().rowCount.has_value()) << test.title;
        zxrun::RowFeeder feeder(input, codec);
        std::vector<uint8_t> row(static_cast<size_t>(zxrun::RowConverter(input.layout(), codec).rowLength()));
        int filled = 0;
        while (filled < 20 && feeder.fill(row.data())) ++filled;
        EXPECT_EQ(filled, 10) << test.title;
        ASSERT_TRUE(feeder.error().has_value()) << test.title;
        EXPECT_NE(feeder.error()->find("in.csv: " + test.message), std::string::npos)
            << test.title << ": " << *feeder.error();
        EXPECT_NE(feeder.error()->find(test.advice), std::string::npos) << test.title << ": " << *feeder.error();
        EXPECT_FALSE(feeder.fill(row.data())) << test.title;
    }
}

// Every pass reads in the dialect: the sample and the rest after it, and
// both passes of an input read whole first (the second pass must skip the
// same lines and take the first record of a file without a header as data).
struct DialectReadCase {
    const char* title;
    std::string name;
    std::string bytes;
    zxrun::InputDialect dialect;
    Cells columns;
};

TEST_F(InputReaderTest, EveryPassReadsInTheDialect) {
    zxrun::InputDialect semicolons;
    semicolons.delimiter = ';';
    semicolons.skipLines = 2;
    semicolons.comment = '#';
    zxrun::InputDialect headerless;
    headerless.delimiter = '\t';
    headerless.header = false;
    headerless.encoding = "windows-1252";
    zxrun::InputDialect latin1;
    latin1.encoding = "latin1";
    // Rows r1é,1 to r30é,30, with é as the encoding writes it.
    auto rows = [](const std::string& delimiter, const std::string& acute) {
        std::string text;
        for (int row = 1; row <= 30; ++row) text += "r" + std::to_string(row) + acute + delimiter + std::to_string(row) + "\n";
        return text;
    };
    const std::vector<DialectReadCase> cases = {
        {"';', lines above, comments", "in.csv", "title\n\"x\n#c\nID;NAME\n#c\n" + rows(";", "\xC3\xA9"),
         semicolons, {"ID", "NAME"}},
        {"TAB, no header, Windows-1252", "in.tsv", rows("\t", "\xE9"), headerless, {"1", "2"}},
        {"gzip by its name, Latin-1", "in.csv.gz", zxprotocol::gzipCompress("ID,NAME\n" + rows(",", "\xE9")), latin1,
         {"ID", "NAME"}},
    };
    for (const DialectReadCase& test : cases) {
        std::string path = files.write(test.name, test.bytes);
        for (int64_t sampleRows : {int64_t{0}, int64_t{2}, int64_t{10000}}) {
            SCOPED_TRACE(std::string(test.title) + ", sample of " + std::to_string(sampleRows));
            InputReader input(path, {}, codec, {sampleRows, size_t{1} << 20}, test.dialect);
            Cells names;
            std::vector<ColumnKind> kinds;
            for (const zxrun::ColumnSpec& column : input.layout().columns) {
                names.push_back(column.name);
                kinds.push_back(column.kind);
            }
            EXPECT_EQ(names, test.columns);
            EXPECT_EQ(kinds, (std::vector<ColumnKind>{ColumnKind::character, ColumnKind::numeric}));
            std::vector<Cells> records = allRecords(input, 7);
            EXPECT_NO_THROW(input.finish());
            ASSERT_EQ(records.size(), 30u);
            EXPECT_EQ(records.front(), (Cells{"r1é", "1"}));
            EXPECT_EQ(records.back(), (Cells{"r30é", "30"}));
        }
    }
}

// Input that is not a regular file (a FIFO here, as <(...) and a pipe on
// /dev/stdin are) is read once, to its end, in pieces as the writer gives
// them; it has no identity to check. Read whole first, it is read once into
// a private copy, which both passes read.
TEST_F(InputReaderTest, AFifoIsReadOnceAndReadWholeFirstThroughACopy) {
    std::string path = files.path("in.fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string text = table(25000);
    for (int64_t sampleRows : {int64_t{10000}, int64_t{0}}) {
        std::jthread writer([&] {
            std::ofstream out(path, std::ios::binary);
            for (size_t at = 0; at < text.size(); at += 4000) {
                out.write(text.data() + at, static_cast<std::streamsize>(std::min<size_t>(4000, text.size() - at)));
                out.flush();
            }
        });
        std::vector<Cells> records;
        {
            InputReader input(path, {}, codec, {sampleRows, size_t{1} << 20});
            EXPECT_EQ(input.layout().rowCount, sampleRows == 0 ? std::optional<int64_t>(25000) : std::nullopt);
            EXPECT_FALSE(input.layout().identity.has_value());
            records = allRecords(input, 1000);
            EXPECT_NO_THROW(input.finish());
        }
        writer.join();
        ASSERT_EQ(records.size(), 25000u) << "sample of " << sampleRows;
        EXPECT_EQ(records.back(), (Cells{"25000", "naa", "25000.25"})) << "sample of " << sampleRows;
    }
}

}  // namespace
}  // namespace zxtest

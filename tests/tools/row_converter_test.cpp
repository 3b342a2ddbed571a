// Records into host rows: every byte of the row written (padding, doubles,
// short numerics, date-times), lengths counted in the host encoding, the
// place of a contradicting cell named, and distinct converters on distinct
// threads at once giving the rows one converter gives.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/host_statuses.h"
#include "host/number_text.h"
#include "tools/input_error.h"
#include "tools/row_converter.h"

namespace zxtest {
namespace {

using zxrun::ColumnKind;
using zxrun::ColumnSpec;
using zxrun::InputLayout;
using zxrun::RecordBatch;

using Cells = std::vector<std::string>;

RecordBatch batchOf(const std::vector<Cells>& records) {
    RecordBatch batch;
    batch.columns = records.front().size();
    int64_t line = 2;
    for (const Cells& record : records) {
        for (const std::string& cell : record) {
            batch.bytes += cell;
            batch.cellEnds.push_back(batch.bytes.size());
        }
        batch.lines.push_back(line++);
    }
    return batch;
}

InputLayout layoutOf(std::vector<ColumnSpec> columns) {
    InputLayout layout;
    layout.columns = std::move(columns);
    layout.rowCount = std::nullopt;
    layout.source = "in.csv";
    return layout;
}

std::string bytesOf(double value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

std::string shortBytesOf(double value, int32_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    zxhost::storeShortNumeric(bytes.data(), length, value);
    return bytes;
}

class RowConverterTest : public ::testing::Test {
protected:
    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
    const InputLayout layout = layoutOf({{"S", ColumnKind::character, 6, false},
                                         {"N", ColumnKind::numeric, 8, false},
                                         {"SHORT", ColumnKind::numeric, 4, true},
                                         {"D", ColumnKind::dateTime, 8, false}});
};

struct RowCase {
    const char* title;
    Cells cells;
    std::string bytes;  // the whole row
};

TEST_F(RowConverterTest, EveryByteOfTheRowIsWritten) {
    const double missing = std::bit_cast<double>(zxhost::missingValueBits);
    const std::vector<RowCase> cases = {
        {"values", {"a,b", " 1.5 ", "2", "2024-03-05T14:30:15.25"},
         "a,b   " + bytesOf(1.5) + shortBytesOf(2, 4) + bytesOf(1709649015.25)},
        {"empty cells", {"", "", "", ""}, "      " + bytesOf(missing) + shortBytesOf(missing, 4) + bytesOf(missing)},
        {"a text of the column's length", {"Zoë L", "-0", "1e3", "1970-01-01 00:00"},
         "Zoë L" + bytesOf(-0.0) + shortBytesOf(1000, 4) + bytesOf(0)},
    };
    zxrun::RowConverter converter(layout, codec);
    ASSERT_EQ(converter.rowLength(), 26);
    for (const RowCase& test : cases) {
        RecordBatch batch = batchOf({test.cells});
        std::string row(26, '\xAA');  // what the row held before
        converter.fill(batch, 0, reinterpret_cast<uint8_t*>(row.data()));
        EXPECT_EQ(row, test.bytes) << test.title;
    }
}

struct ContradictionCase {
    const char* title;
    Cells cells;
    std::string message;
};

TEST_F(RowConverterTest, AContradictingCellIsAnErrorNamingLineAndColumn) {
    const std::vector<ContradictionCase> cases = {
        {"a text too long", {"abcdefg", "1", "1", ""}, "in.csv: line 2, column 1 (S): the cell is 7 bytes long"},
        {"a number that is not", {"", "1,5", "1", ""}, "in.csv: line 2, column 2 (N): \"1,5\" does not read"},
        {"a number the schema wants",
         {"", "1", "x", ""},
         "in.csv: line 2, column 3 (SHORT): \"x\" does not read as a number; the schema gives the column as numeric"},
        {"a date without a valid day",
         {"", "1", "1", "2023-02-29T00:00"},
         "in.csv: line 2, column 4 (D): \"2023-02-29T00:00\" does not read as an ISO 8601 date-time"},
        {"a cut character",
         {"ab\xC3", "1", "1", ""},
         "in.csv: line 2, column 1 (S): the text is not valid UTF-8 (at byte 3)"},
        {"a line break before the cell", {"a\nb", "1", "1", "x"}, "in.csv: line 3, column 4 (D)"},
    };
    zxrun::RowConverter converter(layout, codec);
    for (const ContradictionCase& test : cases) {
        RecordBatch batch = batchOf({test.cells});
        std::string row(26, '\0');
        try {
            converter.fill(batch, 0, reinterpret_cast<uint8_t*>(row.data()));
            ADD_FAILURE() << test.title << ": no error";
        } catch (const zxrun::InputError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos)
                << test.title << ": " << error.what();
        }
    }
}

TEST_F(RowConverterTest, ALatin1HostCountsTheColumnInLatin1Bytes) {
    zxhost::HostSettings settings;
    settings.encoding = zxhost::HostEncoding::latin1;
    zxhost::Host latin1Host(settings);
    zxrun::TextCodec latin1(*latin1Host.gcb()->locale);
    zxrun::RowConverter converter(layoutOf({{"S", ColumnKind::character, 4, false}}), latin1);
    std::string row(4, '\0');
    converter.fill(batchOf({{"Zoë"}}), 0, reinterpret_cast<uint8_t*>(row.data()));
    EXPECT_EQ(row, "Zo\xEB ");
    EXPECT_THROW(converter.fill(batchOf({{"Łódź"}}), 0, reinterpret_cast<uint8_t*>(row.data())), zxrun::InputError);
}

// Each thread its own converter, all over the same batch (read only) into
// rows of their own: the rows are the ones a single converter writes.
TEST_F(RowConverterTest, ConvertersOnThreadsOfTheirOwnWriteTheSameRows) {
    std::vector<Cells> records;
    for (int record = 0; record < 2000; ++record) {
        records.push_back({"t" + std::to_string(record % 1000), std::to_string(record) + ".5",
                           std::to_string(record % 97), "2024-03-05T14:30:" + std::to_string(10 + record % 50)});
    }
    RecordBatch batch = batchOf(records);
    auto convertAll = [&](zxrun::RowConverter& converter) {
        std::string rows(records.size() * 26, '\0');
        for (size_t record = 0; record < records.size(); ++record) {
            converter.fill(batch, record, reinterpret_cast<uint8_t*>(rows.data() + record * 26));
        }
        return rows;
    };
    zxrun::RowConverter alone(layout, codec);
    const std::string expected = convertAll(alone);
    constexpr int threads = 4;
    std::vector<std::string> results(threads);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            zxrun::RowConverter own(layout, codec);
            results[static_cast<size_t>(thread)] = convertAll(own);
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (int thread = 0; thread < threads; ++thread) {
        EXPECT_EQ(results[static_cast<size_t>(thread)], expected) << thread;
    }
}

}  // namespace
}  // namespace zxtest

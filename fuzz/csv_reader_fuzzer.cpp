// zxrun's CSV input over arbitrary files:
//   - its parser reads the records libcsv (strict) reads, with the reads
//     ending at seams the input chooses, and refuses what libcsv refuses;
//   - read once with a sample the input chooses, whatever the reader takes
//     it hands out without a crash, and input no longer than the sample,
//     once taken, streams without a fault;
//   - read whole first (scanInput, then the second pass), whatever the
//     first pass takes, the second streams without a fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "tests/tools/libcsv_records.h"
#include "tools/csv_parser.h"
#include "tools/input_dialect.h"
#include "tools/input_error.h"
#include "tools/input_layout.h"
#include "tools/input_reader.h"
#include "tools/row_feeder.h"

namespace {

const std::string& inputPath() {
    static const std::string path = "/tmp/zxfuzz-csv-" + std::to_string(getpid()) + ".csv";
    return path;
}

zxtest::ReferenceRead parsed(const std::string& path, size_t readSize) {
    zxtest::ReferenceRead read;
    zxrun::RecordBatch batch;
    std::vector<size_t> counts;
    try {
        zxrun::CsvParser parser(path, readSize);
        while (size_t cells = parser.appendRecord(batch)) counts.push_back(cells);
    } catch (const zxrun::InputError&) {
        read.malformed = true;
    }
    size_t cell = 0;
    for (size_t record = 0; record < counts.size(); ++record) {
        zxtest::ReferenceRecord built{batch.lines[record], {}};
        for (size_t index = 0; index < counts[record]; ++index, ++cell) {
            size_t begin = cell == 0 ? 0 : batch.cellEnds[cell - 1];
            built.cells.push_back(batch.bytes.substr(begin, batch.cellEnds[cell] - begin));
        }
        read.records.push_back(std::move(built));
    }
    return read;
}

void readsAsLibcsvReads(std::string_view text, const std::string& path) {
    zxtest::ReferenceRead expected = zxtest::libcsvRecords(text);
    size_t readSize = text.empty() ? 1 : 1 + static_cast<unsigned char>(text.back()) % 32;
    zxtest::ReferenceRead read = parsed(path, readSize);
    if (read.malformed != expected.malformed) __builtin_trap();
    if (!expected.malformed && read.records != expected.records) __builtin_trap();
}

// Rows until the end or a fault; the row count.
int64_t fillAll(zxrun::RowFeeder& feeder, const zxrun::InputLayout& layout, const zxrun::TextCodec& codec) {
    std::vector<zxhost::TableColumn> columns = zxrun::tableColumns(layout, codec);
    int64_t rowLength = 0;
    for (const zxhost::TableColumn& column : columns) rowLength += column.length;
    std::vector<uint8_t> row(static_cast<size_t>(rowLength) + 1);
    int64_t rows = 0;
    while (feeder.fill(row.data())) ++rows;
    return rows;
}

// A dialect chosen by the input's first byte.
zxrun::InputDialect dialectFor(std::string_view text) {
    zxrun::InputDialect dialect;
    unsigned char choice = text.empty() ? 0 : static_cast<unsigned char>(text.front());
    constexpr char delimiters[] = {',', ';', '\t', '|'};
    dialect.delimiter = delimiters[choice % 4];
    dialect.header = (choice & 0x04) == 0;
    dialect.skipLines = (choice >> 3) % 3;
    if ((choice & 0x20) != 0) dialect.comment = '#';
    return dialect;
}

void readOnce(const std::string& path, size_t size, const zxrun::TextCodec& codec, const zxrun::InputDialect& dialect) {
    zxrun::ReaderSettings settings{static_cast<int64_t>(1 + size % 5), 64 + size % 256};
    std::optional<zxrun::InputReader> reader;
    try {
        reader.emplace(path, std::vector<zxrun::SchemaColumn>{}, codec, settings, dialect);
    } catch (const zxrun::InputError&) {
        return;  // refused with a reason: fine
    }
    zxrun::RowFeeder feeder(*reader, codec);
    int64_t rows = fillAll(feeder, reader->layout(), codec);
    // A layout settled from the whole input takes all of it.
    const std::optional<int64_t>& counted = reader->layout().rowCount;
    if (counted && (feeder.error() || rows != *counted)) __builtin_trap();
}

void readWholeFirst(const std::string& path, const zxrun::TextCodec& codec, const zxrun::InputDialect& dialect) {
    zxrun::InputLayout layout;
    try {
        layout = zxrun::scanInput(path, {}, codec, dialect);
    } catch (const zxrun::InputError&) {
        return;
    }
    zxrun::RowFeeder feeder(path, layout, codec);
    int64_t rows = fillAll(feeder, layout, codec);
    if (feeder.error() || rows != layout.rowCount) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zxhost::Host& host = zxfuzz::fuzzHost();
    const std::string& path = inputPath();
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    zxrun::TextCodec codec(*host.gcb()->locale);
    readsAsLibcsvReads(text, path);
    readOnce(path, size, codec, {});
    readWholeFirst(path, codec, {});
    zxrun::InputDialect dialect = dialectFor(text);
    readOnce(path, size, codec, dialect);
    readWholeFirst(path, codec, dialect);
    return 0;
}

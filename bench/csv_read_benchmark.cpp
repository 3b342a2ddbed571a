// zxrun's CSV input and output, over a file of 1,000,000 rows and 8 columns
// (two texts, one of them often quoted with a comma or doubled quotes, a
// real, an integer, a boolean as 0/1, a datetime, a code and a second
// real), written by the benchmark into the temporary directory unless
// ZXRUN_CSV_BENCH_FILE names one:
//   - plainByteLoop: the floor: the file read in 256 KiB blocks, split into
//     cells by a byte loop (quotes undone), the numeric cells read with
//     std::from_chars; no checks, no host rows;
//   - libcsvLargeBuffers: libcsv (strict) fed the same 256 KiB blocks, its
//     cells copied into one arena: the cost of libcsv alone, to compare with
//     zxrun's own parser;
//   - parseOnly: zxrun's CsvParser into record batches, nothing more;
//   - parseDialect: the same in the input dialects that cost more than the
//     default: the file transcoded from Latin-1 (every byte is a Latin-1
//     character), and the file gzip-compressed (written once, beside it);
//   - readAndConvert: what zxrun does: InputReader (the header, the sample,
//     the layout) and RowConverter into host rows;
//   - readWholeFirst: the same with --sample-rows 0 (two passes);
//   - writeRows: the host rows of the file's first 100,000 records (in the
//     layout of the whole file) rendered by CsvRowRenderer ten times over
//     (1,000,000 lines);
//   - writeJsonLines: the same rows rendered by JsonLinesRenderer.
// Each reports rows per second; the file is read from the page cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <csv.h>

#include "host/host.h"
#include "protocol/compression.h"
#include "tools/csv_parser.h"
#include "tools/csv_writer.h"
#include "tools/input_dialect.h"
#include "tools/input_layout.h"
#include "tools/input_source.h"
#include "tools/input_reader.h"
#include "tools/jsonl_renderer.h"
#include "tools/row_converter.h"

namespace {

constexpr int64_t fileRows = 1'000'000;
constexpr size_t blockSize = size_t{256} << 10;

std::string writeBenchmarkFile() {
    std::string path = (std::filesystem::temp_directory_path() / "zxrun-csv-benchmark.csv").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(7);
    const char* first[] = {"Ann", "Bob", "Zoë", "Łukasz", "Maria", "John", "Li", "Fatima"};
    const char* last[] = {"Smith", "Jones", "Müller", "O'Brien", "García", "Nguyen", "Kowalski", "Rossi"};
    out << "S1,S2,N1,N2,B1,D1,X1,X2\n";
    char line[512];
    for (int64_t row = 1; row <= fileRows; ++row) {
        const char* given = first[random() % 8];
        const char* family = last[random() % 8];
        std::string s1 =
            row % 3 == 0 ? std::string("\"") + family + ", " + given + "\"" : std::string(given) + " " + family;
        std::string s2 = row % 7 == 0 ? "\"said \"\"hi\"\" " + std::to_string(row) + "\""
                                      : "street " + std::to_string(random() % 999 + 1);
        int length = std::snprintf(line, sizeof line, "%s,%s,%.2f,%ld,%ld,%04d-%02d-%02dT%02d:%02d:%02d,C%07d,%.3f\r\n",
                                   s1.c_str(), s2.c_str(), static_cast<double>(random() % 10100000) / 100 - 1000,
                                   static_cast<long>(random() % 10100000) - 100000, static_cast<long>(row % 2),
                                   static_cast<int>(1990 + random() % 41), static_cast<int>(1 + random() % 12),
                                   static_cast<int>(1 + random() % 28), static_cast<int>(random() % 24),
                                   static_cast<int>(random() % 60), static_cast<int>(random() % 60),
                                   static_cast<int>(random() % 10000000), static_cast<double>(random() % 1000) / 1000);
        out.write(line, length);
    }
    return path;
}

const std::string& benchmarkFile() {
    static const std::string path = [] {
        const char* given = std::getenv("ZXRUN_CSV_BENCH_FILE");
        return given != nullptr ? std::string(given) : writeBenchmarkFile();
    }();
    return path;
}

// Reads the file in blocks, handing each to consume(data, size).
template <class Consume>
void readBlocks(const std::string& path, Consume consume) {
    int descriptor = ::open(path.c_str(), O_RDONLY);
    std::vector<char> block(blockSize);
    ssize_t count = 0;
    while ((count = ::read(descriptor, block.data(), block.size())) > 0) {
        consume(block.data(), static_cast<size_t>(count));
    }
    ::close(descriptor);
}

// The floor: cells split by a byte loop, quotes undone, numbers read.
void plainByteLoop(benchmark::State& state) {
    const std::string& path = benchmarkFile();
    for (auto _ : state) {
        std::string arena;
        std::vector<size_t> ends;
        double sum = 0;
        int64_t records = 0;
        size_t column = 0;
        bool quoted = false;
        bool afterQuote = false;
        auto endCell = [&] {
            size_t begin = ends.empty() ? 0 : ends.back();
            ends.push_back(arena.size());
            if (column >= 2 && column != 5 && column != 6) {
                double value = 0;
                std::from_chars(arena.data() + begin, arena.data() + arena.size(), value);
                sum += value;
            }
            ++column;
        };
        readBlocks(path, [&](const char* data, size_t size) {
            for (size_t at = 0; at < size; ++at) {
                char c = data[at];
                if (quoted) {
                    if (c == '"') {
                        quoted = false;
                        afterQuote = true;
                    } else {
                        arena += c;
                    }
                    continue;
                }
                if (c == '"') {
                    if (afterQuote) arena += '"';
                    quoted = true;
                    afterQuote = false;
                    continue;
                }
                afterQuote = false;
                if (c == ',') {
                    endCell();
                } else if (c == '\n') {
                    endCell();
                    ++records;
                    column = 0;
                    if (ends.size() > 8 * 1024) {
                        arena.clear();
                        ends.clear();
                    }
                } else if (c != '\r') {
                    arena += c;
                }
            }
        });
        benchmark::DoNotOptimize(sum);
        state.counters["records"] = static_cast<double>(records);
    }
    state.SetItemsProcessed(state.iterations() * (fileRows + 1));
}

struct LibcsvArena {
    std::string bytes;
    std::vector<size_t> ends;
    int64_t records = 0;
};

void libcsvCell(void* data, size_t size, void* context) {
    auto& arena = *static_cast<LibcsvArena*>(context);
    arena.bytes.append(static_cast<const char*>(data), data != nullptr ? size : 0);
    arena.ends.push_back(arena.bytes.size());
}

void libcsvRecord(int, void* context) {
    auto& arena = *static_cast<LibcsvArena*>(context);
    ++arena.records;
    if (arena.ends.size() > 8 * 1024) {
        arena.bytes.clear();
        arena.ends.clear();
    }
}

int noBlanks(unsigned char) { return 0; }

void libcsvLargeBuffers(benchmark::State& state) {
    const std::string& path = benchmarkFile();
    for (auto _ : state) {
        csv_parser parser{};
        csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI);
        csv_set_space_func(&parser, noBlanks);
        LibcsvArena arena;
        readBlocks(path, [&](const char* data, size_t size) {
            csv_parse(&parser, data, size, libcsvCell, libcsvRecord, &arena);
        });
        csv_fini(&parser, libcsvCell, libcsvRecord, &arena);
        csv_free(&parser);
        state.counters["records"] = static_cast<double>(arena.records);
    }
    state.SetItemsProcessed(state.iterations() * (fileRows + 1));
}

void parseOnly(benchmark::State& state) {
    const std::string& path = benchmarkFile();
    for (auto _ : state) {
        zxrun::CsvParser parser(path);
        zxrun::RecordBatch batch;
        int64_t records = 0;
        while (parser.appendRecord(batch) != 0) {
            if (++records % 1024 == 0) batch.clear();
        }
        state.counters["records"] = static_cast<double>(records);
    }
    state.SetItemsProcessed(state.iterations() * (fileRows + 1));
}

const std::string& gzipFile() {
    static const std::string path = [] {
        std::string packed = benchmarkFile() + ".gz";
        std::ifstream in(benchmarkFile(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(packed, std::ios::binary | std::ios::trunc) << zxprotocol::gzipCompress(text);
        return packed;
    }();
    return path;
}

// gzip:0, the file read as Latin-1; gzip:1, the file gzip-compressed.
void parseDialect(benchmark::State& state) {
    zxrun::InputDialect dialect;
    if (state.range(0) == 0) dialect.encoding = "latin1";
    const std::string& path = state.range(0) == 0 ? benchmarkFile() : gzipFile();
    dialect = zxrun::settledFor(dialect, path);
    for (auto _ : state) {
        zxrun::CsvParser parser(zxrun::InputSource(path), dialect);
        zxrun::RecordBatch batch;
        int64_t records = 0;
        while (parser.appendRecord(batch) != 0) {
            if (++records % 1024 == 0) batch.clear();
        }
        state.counters["records"] = static_cast<double>(records);
    }
    state.SetItemsProcessed(state.iterations() * (fileRows + 1));
}

// Reads and converts every record, as zxrun's row source does.
int64_t readAndConvertAll(zxrun::InputReader& reader, const zxrun::TextCodec& codec) {
    zxrun::RowConverter converter(reader.layout(), codec);
    std::vector<uint8_t> row(static_cast<size_t>(converter.rowLength()));
    zxrun::RecordBatch batch;
    int64_t rows = 0;
    while (reader.next(batch, 1024)) {
        for (size_t record = 0; record < batch.records(); ++record) converter.fill(batch, record, row.data());
        rows += static_cast<int64_t>(batch.records());
    }
    reader.finish();
    benchmark::DoNotOptimize(row.data());
    return rows;
}

void readAndConvert(benchmark::State& state) {
    zxhost::Host host;
    zxrun::TextCodec codec(*host.gcb()->locale);
    for (auto _ : state) {
        zxrun::InputReader reader(benchmarkFile(), {}, codec, {state.range(0), size_t{16} << 20});
        state.counters["rows"] = static_cast<double>(readAndConvertAll(reader, codec));
    }
    state.SetItemsProcessed(state.iterations() * fileRows);
}

// The host rows of the file's first keptRows records, in the layout of the
// whole file (as long as the longest cells), so that the rows are the ones
// the writer was always given for this file.
struct KeptRows {
    static constexpr size_t keptRows = 100'000;
    zxhost::Host host;
    zxrun::TextCodec codec{*host.gcb()->locale};
    std::vector<zxhost::TableColumn> columns;
    size_t rowLength = 0;
    size_t kept = 0;
    std::vector<uint8_t> rows;

    KeptRows() {
        zxrun::InputReader reader(benchmarkFile(), {}, codec, {0, size_t{16} << 20});
        columns = zxhost::Table(zxrun::tableColumns(reader.layout(), codec)).columns();  // with their offsets
        zxrun::RowConverter converter(reader.layout(), codec);
        rowLength = static_cast<size_t>(converter.rowLength());
        rows.resize(keptRows * rowLength);
        zxrun::RecordBatch batch;
        while (kept < keptRows && reader.next(batch, keptRows - kept)) {
            for (size_t record = 0; record < batch.records(); ++record, ++kept) {
                converter.fill(batch, record, rows.data() + kept * rowLength);
            }
        }
    }
};

// The kept rows rendered ten times over (1,000,000 lines).
template <class Renderer>
void renderRows(benchmark::State& state) {
    KeptRows input;
    Renderer renderer(input.columns, input.codec);
    std::string text;
    size_t bytes = 0;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            for (size_t row = 0; row < input.kept; ++row) {
                renderer.appendRow(input.rows.data() + row * input.rowLength, text);
                if (text.size() > blockSize) {
                    bytes += text.size();
                    text.clear();
                }
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.kept) * 10);
}

void writeRows(benchmark::State& state) { renderRows<zxrun::CsvRowRenderer>(state); }
void writeJsonLines(benchmark::State& state) { renderRows<zxrun::JsonLinesRenderer>(state); }

}  // namespace

BENCHMARK(plainByteLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(libcsvLargeBuffers)->Unit(benchmark::kMillisecond);
BENCHMARK(parseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(parseDialect)->Arg(0)->Arg(1)->ArgName("gzip")->Unit(benchmark::kMillisecond);
BENCHMARK(readAndConvert)->Arg(10000)->ArgName("sampleRows")->Unit(benchmark::kMillisecond);
BENCHMARK(readAndConvert)->Arg(0)->ArgName("sampleRows")->Name("readWholeFirst")->Unit(benchmark::kMillisecond);
BENCHMARK(writeRows)->Unit(benchmark::kMillisecond);
BENCHMARK(writeJsonLines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The run loop's cost: one whole zxsrvpl1 call over an in-memory table of
// 1,000,000 rows and 8 columns (text, integer, real, boolean, datetime)
// with an in-process echo connector, at block sizes 1,000 and 0 (all rows
// in one block), against a floor: the least work any implementation of the
// procedure must do for the same rows.
//
// The fair floor (fairFloor) does, per row, exactly this and nothing more:
//   - the host's moves, through the same bindings the module uses: the
//     record engine reads the row, the read binding moves its values into
//     bound variables; after the service, the write binding moves the
//     result variables into the output row and the engine writes it. The
//     output table has the columns the module declares (text columns sized
//     for the host encoding's widest characters), so the same bytes move;
//   - every value rendered to the text a connector is handed: texts as
//     their bytes, integers and reals with std::to_chars (the shortest text
//     that reads back), booleans as "true" / "false", datetimes as the
//     ISO 8601 text YYYY-MM-DDThh:mm:ss;
//   - the echo connector itself, driven directly: a new connector for every
//     run (as every call makes one), a new row, one value set per field,
//     the block executed, every result text fetched;
//   - every result text read back into the output row's value: texts
//     copied and blank-padded, numbers with std::from_chars, datetimes by
//     their fields.
// A connector takes texts, so no implementation can skip rendering and
// reading them, nor the host's moves, nor the connector's own work: this is
// the least. What the floor leaves out is what the module adds: the host's
// own formats and informats (which define the texts byte for byte), the
// width and blank padding of numeric texts, checks and messages.
//
// hostMovesOnly is the host's share alone: the rows read and written
// through the bindings with nothing in between.
//
// Prints rows per second of every run, then per block size the module's
// rate, the fair floor's (each the best of seven calls) and module time /
// floor time. Both keep one row they wrote, which must be the same
// bytes. --rows=N sets the table's rows (for profiling a smaller run under
// callgrind).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/echo_connector.h"
#include "bench/rows_option.h"
#include "host/host.h"
#include "host/table.h"
#include "platform/connector.h"
#include "zxsrv.h"

namespace {

int64_t tableRows = 1'000'000;

const std::vector<zxbench::EchoField> serviceFields = {
    {"NAME", fieldString, 24},   {"CITY", fieldString, 16},  {"COUNT", fieldInteger, 8}, {"AMOUNT", fieldReal, 8},
    {"RATE", fieldReal, 8},      {"ACTIVE", fieldBoolean, 8}, {"SEEN", fieldDateTime, 8}, {"CODE", fieldInteger, 8},
};

std::vector<zxhost::TableColumn> inputColumns() {
    return {zxhost::characterColumn("NAME", 24),       zxhost::characterColumn("CITY", 16),
            zxhost::numericColumn("COUNT"),            zxhost::numericColumn("AMOUNT"),
            zxhost::numericColumn("RATE"),             zxhost::numericColumn("ACTIVE"),
            zxhost::numericColumn("SEEN", 8, "DATETIME"), zxhost::numericColumn("CODE")};
}

zxhost::Table& inputTable() {
    static std::unique_ptr<zxhost::Table> table = [] {
        auto made = std::make_unique<zxhost::Table>(inputColumns());
        const char* cities[] = {"Oslo", "Lisboa", "Zurich", "Kraków", "Austin"};
        for (int64_t row = 0; row < tableRows; ++row) {
            made->appendRow({std::string("Customer ") + std::to_string(row), std::string(cities[row % 5]),
                             static_cast<double>(row % 977), 1234.5 + static_cast<double>(row) / 8.0,
                             static_cast<double>(row % 1000) / 1000.0, static_cast<double>(row % 2),
                             1.7e9 + static_cast<double>(row) * 61.0, static_cast<double>(row)});
        }
        return made;
    }();
    return *table;
}

// A host with the module anchored and the echo connector loadable.
struct BenchHost {
    BenchHost() {
        mcn_main(host.gcb(), nullptr);
        host.extensions().registerFactory(U"jwcnx", zxbench::echoConnectorFactory(serviceFields));
    }
    ~BenchHost() { mcn_main(nullptr, nullptr); }
    zxhost::Host host;
};

// Makes source hand out the rows of the input table from its first one,
// as a table read from storage would.
void streamInput(zxhost::Table& source, int64_t& next) {
    const zxhost::Table& input = inputTable();
    next = 0;
    source.setRowSource([&input, &next](uint8_t* row) {
        if (next >= tableRows) return false;
        std::memcpy(row, input.rowBytes(next++).data(), static_cast<size_t>(input.rowLength()));
        return true;
    });
    source.setReportedRowCount(tableRows);
}

// An output sink that keeps one row of the middle of the table, so that the
// module's results and the floor's can be compared.
struct SampledRows {
    int64_t written = 0;
    std::vector<uint8_t> sample;

    void attach(zxhost::Table& output) {
        written = 0;
        sample.clear();
        output.setRowSink([this, &output](const uint8_t* row) {
            if (written++ == tableRows / 2) sample.assign(row, row + output.rowLength());
        });
    }
};

// The sample row of each run kind and block size, for the comparison.
std::map<std::string, std::vector<uint8_t>>& samples() {
    static std::map<std::string, std::vector<uint8_t>> kept;
    return kept;
}

std::string sampleKey(const char* kind, int64_t blockSize) {
    return std::string(kind) + "/" + std::to_string(blockSize);
}

// One zxsrvpl1 call over the whole table; false when it failed.
bool callModule(int32_t blockSize, SampledRows& sink) {
    int32_t port = 21036, timeout = 10, minimum = 9;
    int32_t returnCode = -1;
    zxhost::Table source(inputColumns());
    int64_t next = 0;
    streamInput(source, next);
    zxhost::Table output;
    sink.attach(output);
    ServiceRequest request{"echo",      "http://localhost", &port, &blockSize,      &timeout,        "bench",
                           nullptr,     0,                  0,     source.handle(), output.handle(), &returnCode,
                           0,           0,                  nullptr, &minimum};
    zxsrvpl1(nullptr, &request);
    return returnCode == 0 && sink.written == tableRows;
}

void moduleCall(benchmark::State& state) {
    BenchHost bench;
    SampledRows sink;
    for (auto _ : state) {
        if (!callModule(static_cast<int32_t>(state.range(0)), sink)) state.SkipWithError("the procedure failed");
    }
    samples()[sampleKey("module", state.range(0))] = sink.sample;
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(tableRows), benchmark::Counter::kIsIterationInvariantRate);
}

// The host's table routines the floors call, from the GCB's vectors.
struct TableRoutines {
    explicit TableRoutines(GCB* gcb)
        : xvgeti(reinterpret_cast<XvgetiFunction>(gcb->vectors[tableVector][xvgetiSlot])),
          xvgetd(reinterpret_cast<XvgetdFunction>(gcb->vectors[tableVector][xvgetdSlot])),
          xvgett(reinterpret_cast<VectorFunction>(gcb->vectors[tableVector][xvgettSlot])),
          xvputi(reinterpret_cast<XvputiFunction>(gcb->vectors[tableVector][xvputiSlot])),
          xvputd(reinterpret_cast<XvputdFunction>(gcb->vectors[tableVector][xvputdSlot])),
          xvpute(reinterpret_cast<VectorFunction>(gcb->vectors[tableVector][xvputeSlot])),
          xvputt(reinterpret_cast<VectorFunction>(gcb->vectors[tableVector][xvputtSlot])) {}
    XvgetiFunction xvgeti;
    XvgetdFunction xvgetd;
    VectorFunction xvgett;
    XvputiFunction xvputi;
    XvputdFunction xvputd;
    VectorFunction xvpute;
    VectorFunction xvputt;
};

// One field of a floor run: the variable the read binding fills and the one
// the write binding empties.
struct FloorField {
    const zxbench::EchoField* field;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
};

// The output column the module declares for a service field: numbers as
// doubles, texts sized for the host encoding's widest characters.
int32_t outputLength(const zxbench::EchoField& field) {
    return field.type == fieldString ? getMaxStringSize(field.length) : 8;
}

// Both bindings of a floor run: every input column bound to a variable, and
// one output column declared per service field, bound to another.
struct FloorBindings {
    FloorBindings(const TableRoutines& routines, zxhost::Table& source, zxhost::Table& output) : routines(routines) {
        const auto& columns = source.columns();
        routines.xvgeti(source.handle(), static_cast<int32_t>(columns.size()), &reader);
        routines.xvputi(output.handle(), static_cast<int32_t>(serviceFields.size()), 0, &writer);
        for (size_t index = 0; index < serviceFields.size(); ++index) {
            const zxbench::EchoField& field = serviceFields[index];
            FloorField& bound = fields.emplace_back(
                FloorField{&field, std::vector<uint8_t>(static_cast<size_t>(columns[index].length) + 1),
                           std::vector<uint8_t>(static_cast<size_t>(outputLength(field)))});
            routines.xvgetd(reader, static_cast<int32_t>(index), 0, bound.input.data(), columns[index].length,
                            columns[index].kind, 0, 0);
            HostColumnDescriptor descriptor{};
            descriptor.name = field.name.c_str();
            descriptor.nameLength = static_cast<int16_t>(field.name.size());
            descriptor.kind = static_cast<uint8_t>(field.type == fieldString ? kindCharacter : kindNumeric);
            descriptor.length = static_cast<int32_t>(bound.output.size());
            int32_t word = 0;
            routines.xvputd(writer, &descriptor, 0, bound.output.data(), descriptor.length, &word, 0);
        }
        routines.xvpute(writer);
    }
    ~FloorBindings() {
        routines.xvgett(reader);
        routines.xvputt(writer);
    }
    const TableRoutines& routines;
    HostVector* reader = nullptr;
    HostVector* writer = nullptr;
    std::vector<FloorField> fields;
};

// The same rows through the host's bindings alone: read a row, move it into
// bound variables, move those into the output row, write it.
void hostMovesOnly(benchmark::State& state) {
    BenchHost bench;
    TableRoutines routines(bench.host.gcb());
    for (auto _ : state) {
        zxhost::Table source(inputColumns());
        int64_t next = 0;
        streamInput(source, next);
        zxhost::Table output;
        output.setRowSink([](const uint8_t*) {});
        FloorBindings bindings(routines, source, output);
        HostAccessRecord read{};
        read.table = source.handle();
        HostAccessRecord written{};
        written.table = output.handle();
        while (source.handle()->engine->entries[engineReadEntry](&read) == 0) {
            bindings.reader->row = read.row;
            bindings.reader->transfer(bindings.reader);
            // The output variables take the input's bytes, as far as they reach.
            for (FloorField& field : bindings.fields) {
                std::memcpy(field.output.data(), field.input.data(), std::min(field.input.size(), field.output.size()));
            }
            bindings.writer->row = output.handle()->currentRow;
            bindings.writer->transfer(bindings.writer);
            output.handle()->engine->entries[engineWriteEntry](&written);
        }
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(tableRows), benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int64_t secondsPerDay = 86400;

// YYYY-MM-DDThh:mm:ss of whole seconds since 1970 at out (19 bytes).
char* writeIsoDateTime(double value, char* out) {
    auto seconds = static_cast<int64_t>(std::floor(value));
    int64_t day = seconds / secondsPerDay - (seconds % secondsPerDay < 0 ? 1 : 0);
    auto clock = static_cast<int>(seconds - day * secondsPerDay);
    std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    int parts[] = {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())), clock / 3600, clock / 60 % 60, clock % 60};
    std::memcpy(out, "0000-00-00T00:00:00", 19);
    out[0] = static_cast<char>('0' + parts[0] / 1000);
    out[1] = static_cast<char>('0' + parts[0] / 100 % 10);
    constexpr int at[] = {2, 5, 8, 11, 14, 17};
    parts[0] %= 100;
    for (int index = 0; index < 6; ++index) {
        out[at[index]] = static_cast<char>('0' + parts[index] / 10);
        out[at[index] + 1] = static_cast<char>('0' + parts[index] % 10);
    }
    return out + 19;
}

int twoDigits(const char* text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// The seconds since 1970 of a text YYYY-MM-DDThh:mm:ss.
double readIsoDateTime(const char* text) {
    std::chrono::year_month_day date{std::chrono::year{twoDigits(text) * 100 + twoDigits(text + 2)},
                                     std::chrono::month{static_cast<unsigned>(twoDigits(text + 5))},
                                     std::chrono::day{static_cast<unsigned>(twoDigits(text + 8))}};
    int64_t day = std::chrono::sys_days{date}.time_since_epoch().count();
    return static_cast<double>(day * secondsPerDay + twoDigits(text + 11) * 3600 + twoDigits(text + 14) * 60 +
                               twoDigits(text + 17));
}

// The text a connector is handed for one input value, NUL-terminated at text.
void renderValue(const FloorField& field, char* text) {
    const zxbench::EchoField& service = *field.field;
    if (service.type == fieldString) {
        std::memcpy(text, field.input.data(), field.input.size() - 1);
        text[field.input.size() - 1] = '\0';
        return;
    }
    double value = 0;
    std::memcpy(&value, field.input.data(), sizeof value);
    char* end = text;
    switch (service.type) {
        case fieldBoolean: end = std::strcpy(text, value != 0 ? "true" : "false") + (value != 0 ? 4 : 5); break;
        case fieldInteger: end = std::to_chars(text, text + 32, static_cast<int64_t>(value)).ptr; break;
        case fieldDateTime: end = writeIsoDateTime(value, text); break;
        default: end = std::to_chars(text, text + 32, value).ptr; break;
    }
    *end = '\0';
}

// One result text read back into the output variable.
void readValue(FloorField& field, const char* text) {
    const zxbench::EchoField& service = *field.field;
    size_t length = std::strlen(text);
    if (service.type == fieldString) {
        size_t copied = std::min(length, field.output.size());
        std::memcpy(field.output.data(), text, copied);
        std::memset(field.output.data() + copied, ' ', field.output.size() - copied);
        return;
    }
    double value = 0;
    switch (service.type) {
        case fieldBoolean: value = std::strcmp(text, "true") == 0 ? 1.0 : 0.0; break;
        case fieldInteger: {
            int64_t integer = 0;
            std::from_chars(text, text + length, integer);
            value = static_cast<double>(integer);
            break;
        }
        case fieldDateTime: value = readIsoDateTime(text); break;
        default: std::from_chars(text, text + length, value); break;
    }
    std::memcpy(field.output.data(), &value, sizeof value);
}

// The least any implementation must do, block by block (see the head
// comment), over the whole table; false when rows were lost.
bool runFloor(const TableRoutines& routines, int64_t blockSize, SampledRows& sink) {
    zxhost::ConnectorFactory echoFactory = zxbench::echoConnectorFactory(serviceFields);
    // A new connector for every run, as every procedure call makes one.
    std::unique_ptr<Connector, void (*)(Connector*)> connector(echoFactory(nullptr),
                                                              [](Connector* made) { made->release(made); });
    Connector* echo = connector.get();
    char text[64];
    zxhost::Table source(inputColumns());
    int64_t next = 0;
    streamInput(source, next);
    zxhost::Table output;
    sink.attach(output);
    FloorBindings bindings(routines, source, output);
    HostAccessRecord read{};
    read.table = source.handle();
    HostAccessRecord written{};
    written.table = output.handle();
    bool more = true;
    while (more) {
        for (size_t index = 0; index < bindings.fields.size(); ++index) {
            const zxbench::EchoField& field = serviceFields[index];
            echo->runDefineInput(echo, static_cast<int64_t>(index), field.name.c_str(), field.type, field.length);
        }
        int64_t rows = 0;
        while (rows < blockSize && (more = source.handle()->engine->entries[engineReadEntry](&read) == 0)) {
            bindings.reader->row = read.row;
            bindings.reader->transfer(bindings.reader);
            echo->runNewRow(echo);
            for (size_t index = 0; index < bindings.fields.size(); ++index) {
                renderValue(bindings.fields[index], text);
                echo->runSetValue(echo, static_cast<int64_t>(index), text);
            }
            ++rows;
        }
        if (rows == 0) break;
        echo->runExecute(echo);
        int32_t results = echo->runGetRowCount(echo);
        for (int32_t row = 0; row < results; ++row) {
            for (size_t index = 0; index < bindings.fields.size(); ++index) {
                readValue(bindings.fields[index], echo->runGetValue(echo, static_cast<int64_t>(index), row));
            }
            bindings.writer->row = output.handle()->currentRow;
            bindings.writer->transfer(bindings.writer);
            output.handle()->engine->entries[engineWriteEntry](&written);
        }
    }
    return sink.written == tableRows;
}

// The floor's block size for a module block size (0: all rows in one block).
int64_t floorBlockSize(int64_t blockSize) { return blockSize == 0 ? tableRows : blockSize; }

void fairFloor(benchmark::State& state) {
    BenchHost bench;
    TableRoutines routines(bench.host.gcb());
    SampledRows sink;
    for (auto _ : state) {
        if (!runFloor(routines, floorBlockSize(state.range(0)), sink)) state.SkipWithError("the floor lost rows");
    }
    samples()[sampleKey("floor", state.range(0))] = sink.sample;
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(tableRows), benchmark::Counter::kIsIterationInvariantRate);
}

// The module's call and the floor's run one right after the other, seven
// times: on a shared machine whose speed drifts, two runs next to each other
// meet the same load, so the ratio of each pair is steadier than a ratio of
// rates measured apart. Reports the median of the pairs' module / floor.
void pairedRatio(benchmark::State& state) {
    BenchHost bench;
    TableRoutines routines(bench.host.gcb());
    SampledRows sink;
    std::vector<double> ratios;
    auto seconds = [](auto run) {
        auto start = std::chrono::steady_clock::now();
        bool done = run();
        std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        return done ? taken.count() : NAN;
    };
    for (auto _ : state) {
        for (int pair = 0; pair < 7; ++pair) {
            double module = seconds([&] { return callModule(static_cast<int32_t>(state.range(0)), sink); });
            double floor = seconds([&] { return runFloor(routines, floorBlockSize(state.range(0)), sink); });
            ratios.push_back(module / floor);
        }
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["module/floor"] = ratios[ratios.size() / 2];
    state.counters["lowest"] = ratios.front();
    state.counters["highest"] = ratios.back();
}

// Keeps the best rows per second of every benchmark's repetitions, to print
// the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto found = run.counters.find("rows/s");
            auto paired = run.counters.find("module/floor");
            if (paired != run.counters.end() && !run.error_occurred) {
                pairs_[run.run_name.str()] = {paired->second.value, run.counters.at("lowest").value,
                                              run.counters.at("highest").value};
            }
            if (found == run.counters.end() || run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
            double& best = rates_[run.run_name.str()];
            best = std::max(best, found->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %14s %14s %15s %26s %13s\n", "block", "module rows/s", "floor rows/s", "module / floor",
                    "paired: median (range)", "same results");
        for (const char* block : {"1000", "0"}) {
            double module = rateOf("moduleCall/" + std::string(block));
            double floor = rateOf("fairFloor/" + std::string(block));
            const auto& kept = samples();
            auto moduleSample = kept.find(std::string("module/") + block);
            auto floorSample = kept.find(std::string("floor/") + block);
            const char* same = moduleSample == kept.end() || floorSample == kept.end() ? "-"
                               : moduleSample->second == floorSample->second          ? "yes"
                                                                                      : "NO";
            const std::array<double, 3>* paired = pairedOf("pairedRatio/" + std::string(block));
            char pairedText[64] = "-";
            if (paired != nullptr) {
                std::snprintf(pairedText, sizeof pairedText, "%.2fx (%.2f-%.2f)", (*paired)[0], (*paired)[1],
                              (*paired)[2]);
            }
            std::printf("%-8s %14.0f %14.0f %14.2fx %26s %13s\n", block, module, floor,
                        module > 0 && floor > 0 ? floor / module : NAN, pairedText, same);
        }
        double moves = rateOf("hostMovesOnly");
        if (moves > 0) std::printf("%-8s %14s %14.0f   (the host's moves alone)\n", "-", "", moves);
    }

private:
    double rateOf(const std::string& prefix) const {
        for (const auto& [name, rate] : rates_) {
            if (name.rfind(prefix + "/", 0) == 0 || name == prefix) return rate;
        }
        return 0;
    }
    const std::array<double, 3>* pairedOf(const std::string& prefix) const {
        for (const auto& [name, ratios] : pairs_) {
            if (name.rfind(prefix + "/", 0) == 0 || name == prefix) return &ratios;
        }
        return nullptr;
    }
    std::map<std::string, double> rates_;
    std::map<std::string, std::array<double, 3>> pairs_;  // median, lowest and highest module / floor of the pairs
};

}  // namespace

// Each module run next to its floor, so that both meet much the same load
// of a shared machine; of the repetitions (one call each), the fastest
// counts, as the one least disturbed.
constexpr int repetitions = 7;
BENCHMARK(moduleCall)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions);
BENCHMARK(fairFloor)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions);
BENCHMARK(moduleCall)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions);
BENCHMARK(fairFloor)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions);
BENCHMARK(hostMovesOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions);
BENCHMARK(pairedRatio)->Arg(1000)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    zxbench::takeRowsOption(argc, argv, tableRows, 2);
    benchmark::Initialize(&argc, argv);
    inputTable();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

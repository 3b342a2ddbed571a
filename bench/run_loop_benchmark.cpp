// The run loop's cost: one whole zxsrvpl1 call over an in-memory table of
// 1,000,000 rows and 8 columns (text, integer, real, boolean, datetime)
// with an in-process echo connector, against the floor: the same rows read
// and written through the host's own bindings with nothing in between.
// Prints rows per second of each and the ratio module / floor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/echo_connector.h"
#include "host/host.h"
#include "host/table.h"
#include "zxsrv.h"

namespace {

constexpr int64_t tableRows = 1'000'000;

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

void moduleCall(benchmark::State& state) {
    BenchHost bench;
    int32_t port = 21036, blockSize = static_cast<int32_t>(state.range(0)), timeout = 10, minimum = 9;
    int32_t returnCode = -1;
    for (auto _ : state) {
        zxhost::Table source(inputColumns());
        int64_t next = 0;
        streamInput(source, next);
        zxhost::Table output;
        output.setRowSink([](const uint8_t*) {});
        ServiceRequest request{"echo",      "http://localhost", &port, &blockSize,      &timeout,        "bench",
                               nullptr,     0,                  0,     source.handle(), output.handle(), &returnCode,
                               0,           0,                  nullptr, &minimum};
        zxsrvpl1(nullptr, &request);
        if (returnCode != 0) state.SkipWithError("the procedure failed");
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(tableRows), benchmark::Counter::kIsIterationInvariantRate);
}

// The same rows through the host's bindings alone: read a row, move it into
// bound variables, move those into the output row, write it.
void hostFloor(benchmark::State& state) {
    BenchHost bench;
    GCB* gcb = bench.host.gcb();
    auto routine = [gcb](int vector, int slot) { return gcb->vectors[vector][slot]; };
    auto xvgeti = reinterpret_cast<XvgetiFunction>(routine(tableVector, xvgetiSlot));
    auto xvgetd = reinterpret_cast<XvgetdFunction>(routine(tableVector, xvgetdSlot));
    auto xvgett = reinterpret_cast<VectorFunction>(routine(tableVector, xvgettSlot));
    auto xvputi = reinterpret_cast<XvputiFunction>(routine(tableVector, xvputiSlot));
    auto xvputd = reinterpret_cast<XvputdFunction>(routine(tableVector, xvputdSlot));
    auto xvpute = reinterpret_cast<VectorFunction>(routine(tableVector, xvputeSlot));
    auto xvputt = reinterpret_cast<VectorFunction>(routine(tableVector, xvputtSlot));
    auto xvname = reinterpret_cast<XvnameFunction>(routine(variableVector, xvnameSlot));
    for (auto _ : state) {
        zxhost::Table source(inputColumns());
        int64_t next = 0;
        streamInput(source, next);
        zxhost::Table output;
        output.setRowSink([](const uint8_t*) {});
        const auto& columns = source.columns();
        std::vector<std::vector<uint8_t>> buffers;
        for (const auto& column : columns) buffers.emplace_back(static_cast<size_t>(column.length) + 1);
        HostVector* reader = nullptr;
        HostVector* writer = nullptr;
        xvgeti(source.handle(), static_cast<int32_t>(columns.size()), &reader);
        xvputi(output.handle(), static_cast<int32_t>(columns.size()), 0, &writer);
        for (size_t index = 0; index < columns.size(); ++index) {
            xvgetd(reader, static_cast<int32_t>(index), 0, buffers[index].data(), columns[index].length,
                   columns[index].kind, 0, 0);
            HostColumnDescriptor* descriptor = nullptr;
            xvname(source.handle(), static_cast<int32_t>(index), &descriptor);
            int32_t word = 0;
            xvputd(writer, descriptor, 0, buffers[index].data(), columns[index].length, &word, 0);
        }
        xvpute(writer);
        HostAccessRecord in{};
        in.table = source.handle();
        HostAccessRecord out{};
        out.table = output.handle();
        while (source.handle()->engine->entries[engineReadEntry](&in) == 0) {
            reader->row = in.row;
            reader->transfer(reader);
            writer->row = output.handle()->currentRow;
            writer->transfer(writer);
            output.handle()->engine->entries[engineWriteEntry](&out);
        }
        xvgett(reader);
        xvputt(writer);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(tableRows), benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps rows per second of every run, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto found = run.counters.find("rows/s");
            if (found != run.counters.end() && !run.error_occurred) rates_[run.benchmark_name()] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double floor = 0;
        for (const auto& [name, rate] : rates_) {
            if (name.rfind("hostFloor", 0) == 0) floor = rate;
        }
        std::printf("\n%-40s %14s %10s\n", "run", "rows/s", "of floor");
        for (const auto& [name, rate] : rates_) {
            std::printf("%-40s %14.0f %9.1f%%\n", name.c_str(), rate, floor > 0 ? 100.0 * rate / floor : NAN);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

BENCHMARK(moduleCall)->Arg(1000)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(hostFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    inputTable();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Wide tables through the module: one whole zxsrvpl1 call over an in-memory
// table of N columns, N = 1,000, 2,000, 4,000 and 8,000, with an in-process
// echo connector whose service takes every column and returns as many
// outputs. So the call binds N inputs by name (the table's columns are in
// the reverse order of the fields and named in lower case), declares N
// output columns, and moves every cell in and out, in blocks of 100 rows.
//
// Prints, per width, the fastest of the repetitions as time per cell
// (time / (rows x columns)) and that time as a ratio to the narrowest
// width's: a ratio near 1 is a call whose cost is linear in the width.
// --rows=N sets the rows (200 by default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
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

int64_t tableRows = 200;
constexpr int32_t blockRows = 100;

std::map<int64_t, double>& fastestPerCell() {  // width -> nanoseconds per cell
    static std::map<int64_t, double> fastest;
    return fastest;
}

// Field c is a real for even c, a text of 8 for odd c.
std::vector<zxbench::EchoField> serviceFields(int64_t width) {
    std::vector<zxbench::EchoField> fields;
    for (int64_t index = 0; index < width; ++index) {
        bool text = index % 2 == 1;
        fields.push_back({"FIELD_" + std::to_string(index), text ? fieldString : fieldReal, 8});
    }
    return fields;
}

std::unique_ptr<zxhost::Table> inputTable(const std::vector<zxbench::EchoField>& fields) {
    std::vector<zxhost::TableColumn> columns;
    for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
        std::string name = field->name;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        columns.push_back(field->type == fieldString ? zxhost::characterColumn(name, 8) : zxhost::numericColumn(name));
    }
    auto table = std::make_unique<zxhost::Table>(std::move(columns));
    std::vector<zxhost::CellValue> row;
    for (int64_t rowNumber = 0; rowNumber < tableRows; ++rowNumber) {
        row.clear();
        for (const zxhost::TableColumn& column : table->columns()) {
            if (column.kind == zxhost::TableColumn::kindCharacterColumn) {
                row.emplace_back(std::string("t") + std::to_string(rowNumber % 1000));
            } else {
                row.emplace_back(static_cast<double>(rowNumber) + 0.5);
            }
        }
        table->appendRow(row);
    }
    return table;
}

// One zxsrvpl1 call over the whole table; false when it failed.
bool callModule(zxhost::Table& input, int64_t& written) {
    int32_t port = 21036, timeout = 10, minimum = 9, blockSize = blockRows;
    int32_t returnCode = -1;
    zxhost::Table source(input.columns());
    int64_t next = 0;
    source.setRowSource([&input, &next](uint8_t* row) {
        if (next >= input.rowCount()) return false;
        std::memcpy(row, input.rowBytes(next++).data(), static_cast<size_t>(input.rowLength()));
        return true;
    });
    source.setReportedRowCount(input.rowCount());
    zxhost::Table output;
    written = 0;
    output.setRowSink([&written](const uint8_t*) { ++written; });
    ServiceRequest request{"echo",  "http://localhost", &port,   &blockSize,     &timeout,        "bench",
                           nullptr, 0,                  0,       source.handle(), output.handle(), &returnCode,
                           0,       0,                  nullptr, &minimum};
    zxsrvpl1(nullptr, &request);
    return returnCode == 0 && written == input.rowCount() &&
           output.columns().size() == input.columns().size();
}

void wideCall(benchmark::State& state) {
    const int64_t width = state.range(0);
    std::vector<zxbench::EchoField> fields = serviceFields(width);
    std::unique_ptr<zxhost::Table> input = inputTable(fields);
    zxhost::Host host;
    mcn_main(host.gcb(), nullptr);
    host.extensions().registerFactory(U"jwcnx", zxbench::echoConnectorFactory(fields));
    int64_t written = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        if (!callModule(*input, written)) state.SkipWithError("the procedure failed");
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - started;
        double perCell = took.count() / static_cast<double>(tableRows * width);
        auto [kept, added] = fastestPerCell().try_emplace(width, perCell);
        if (!added) kept->second = std::min(kept->second, perCell);
    }
    mcn_main(nullptr, nullptr);
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(tableRows * width), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(wideCall)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

int main(int argc, char** argv) {
    zxbench::takeRowsOption(argc, argv, tableRows, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& fastest = fastestPerCell();
    if (fastest.empty()) return 0;
    double first = fastest.begin()->second;
    std::printf("\n%lld rows, blocks of %d; the fastest call of each width\n", static_cast<long long>(tableRows),
                blockRows);
    std::printf("%8s %10s %8s\n", "columns", "ns/cell", "ratio");
    for (const auto& [width, perCell] : fastest) {
        std::printf("%8lld %10.1f %8.2f\n", static_cast<long long>(width), perCell, perCell / first);
    }
    return 0;
}

// zxrun's CSV reader over arbitrary files: the first pass refuses what it
// cannot take with an input error, and whatever it takes, the second pass
// streams without a fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "tools/input_error.h"
#include "tools/input_layout.h"
#include "tools/row_feeder.h"

namespace {

const std::string& inputPath() {
    static const std::string path = "/tmp/zxfuzz-csv-" + std::to_string(getpid()) + ".csv";
    return path;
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
    zxrun::TextCodec codec(*host.gcb()->locale);
    zxrun::InputLayout layout;
    try {
        layout = zxrun::scanInput(path, {}, codec);
    } catch (const zxrun::InputError&) {
        return 0;  // refused with a reason: fine
    }
    std::vector<zxhost::TableColumn> columns = zxrun::tableColumns(layout, codec);
    int64_t rowLength = 0;
    for (const zxhost::TableColumn& column : columns) rowLength += column.length;
    std::vector<uint8_t> row(static_cast<size_t>(rowLength) + 1);
    zxrun::RowFeeder feeder(path, layout, codec);
    int64_t rows = 0;
    while (feeder.fill(row.data())) ++rows;
    // The file was checked in full: the second pass reads every row of it.
    if (feeder.error() || rows != layout.rowCount) __builtin_trap();
    return 0;
}

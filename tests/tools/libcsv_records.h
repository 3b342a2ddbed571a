// The records of a CSV text as libcsv reads them in its strict mode, fed a
// line at a time: the reference the tests hold zxrun's own CSV parser to
// (the same cells, the same lines, the same refusals). Header-only: the
// CSV fuzzer uses it too. A UTF-8 byte-order mark at the start is dropped;
// empty lines are skipped.
#ifndef ZXTEST_TOOLS_LIBCSV_RECORDS_H
#define ZXTEST_TOOLS_LIBCSV_RECORDS_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <csv.h>

namespace zxtest {

struct ReferenceRecord {
    int64_t line = 0;  // the line (from 1) on which the record starts
    std::vector<std::string> cells;

    bool operator==(const ReferenceRecord&) const = default;
};

struct ReferenceRead {
    std::vector<ReferenceRecord> records;  // every record before a fault
    bool malformed = false;                // the text is refused
};

namespace libcsvDetail {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

inline int noBlanks(unsigned char) { return 0; }

struct Reading {
    ReferenceRead result;
    ReferenceRecord building;
    int64_t line = 1;  // the line being fed

    static void onCell(void* data, size_t size, void* context) {
        Reading& reading = *static_cast<Reading*>(context);
        std::string cell = data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
        if (reading.building.cells.empty()) {
            reading.building.line = reading.line - std::count(cell.begin(), cell.end(), '\n');
        }
        reading.building.cells.push_back(std::move(cell));
    }

    static void onRecordEnd(int, void* context) {
        Reading& reading = *static_cast<Reading*>(context);
        reading.result.records.push_back(std::move(reading.building));
        reading.building = ReferenceRecord{};
    }
};

}  // namespace libcsvDetail

// Fed a line at a time (up to and with its LF), so that every cell ends
// while line is the line it ends on: the way zxrun read CSV with libcsv.
inline ReferenceRead libcsvRecords(std::string_view text) {
    if (text.starts_with(libcsvDetail::byteOrderMark)) text.remove_prefix(libcsvDetail::byteOrderMark.size());
    csv_parser parser{};
    libcsvDetail::Reading reading;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        reading.result.malformed = true;
        return reading.result;
    }
    csv_set_space_func(&parser, libcsvDetail::noBlanks);
    auto onCell = &libcsvDetail::Reading::onCell;
    auto onRecordEnd = &libcsvDetail::Reading::onRecordEnd;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
        if (csv_parse(&parser, text.data(), length, onCell, onRecordEnd, &reading) != length) {
            reading.result.malformed = true;
            csv_free(&parser);
            return reading.result;
        }
        text.remove_prefix(length);
        if (newline != std::string_view::npos) ++reading.line;
    }
    if (csv_fini(&parser, onCell, onRecordEnd, &reading) != 0) reading.result.malformed = true;
    csv_free(&parser);
    return reading.result;
}

}  // namespace zxtest

#endif

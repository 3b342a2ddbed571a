// A batch of CSV records as zxrun's reader hands them out: the cells' bytes
// (unquoted: a doubled quote is one quote, the enclosing quotes are gone)
// one after another in one arena, and per cell the offset where it ends, so
// that reading a batch allocates nothing once its vectors have grown to the
// batch's size. Every record of a batch has the batch's column count of
// cells (the reader refuses a record with more or fewer).
#ifndef ZXRUN_RECORD_BATCH_H
#define ZXRUN_RECORD_BATCH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zxrun {

struct RecordBatch {
    std::string bytes;              // the cells' bytes, cell after cell, record after record
    std::vector<size_t> cellEnds;   // per cell (record * columns + column) the offset in bytes where it ends
    std::vector<int64_t> lines;     // per record the line (from 1) of the file on which it starts
    size_t columns = 0;             // cells per record
    int64_t firstRecord = 0;        // the index (from 0) of the batch's first record among the data records

    size_t records() const noexcept { return lines.size(); }
    int64_t line(size_t record) const noexcept { return lines[record]; }

    std::string_view cell(size_t record, size_t column) const noexcept {
        size_t index = record * columns + column;
        size_t begin = index == 0 ? 0 : cellEnds[index - 1];
        return std::string_view(bytes.data() + begin, cellEnds[index] - begin);
    }

    // The line on which a cell starts: a record's line breaks lie in its
    // cells (quoted), so the earlier cells' line feeds are counted. Only for
    // messages: it reads the cells before.
    int64_t cellLine(size_t record, size_t column) const noexcept {
        int64_t at = lines[record];
        for (size_t earlier = 0; earlier < column; ++earlier) {
            std::string_view text = cell(record, earlier);
            at += std::count(text.begin(), text.end(), '\n');
        }
        return at;
    }

    // Empties the batch; its arena and vectors keep their room.
    void clear() noexcept {
        bytes.clear();
        cellEnds.clear();
        lines.clear();
    }
};

}  // namespace zxrun

#endif

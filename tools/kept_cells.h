// How the kept input columns (tools/kept_columns.h) are written into the
// output rows: first in each row, before the service's columns, in either
// output format.
//
// A kept value is the input's cell as the input reader read it, unchanged:
// a number as it was written (007 stays 007, 1.50 stays 1.50), a text with
// its blanks, an empty cell as empty. In CSV it is one more cell (quoted
// when it holds a comma, a quote or a line break); in JSON Lines it is a
// JSON string (escaped as the output's texts are) under the kept column's
// name, before the service's keys.
//
// A row's kept cells are rendered once, when its input row is sent, into a
// piece of text (fragment) that waits for the row's answer; join() then
// writes the output line from the fragment and the service's row. The
// header, in CSV, names the kept columns before the service's.
#ifndef ZXRUN_KEPT_CELLS_H
#define ZXRUN_KEPT_CELLS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kept_columns.h"
#include "tools/record_batch.h"
#include "tools/row_renderer.h"

namespace zxrun {

class KeptCells {
public:
    KeptCells(OutputFormat format, std::vector<KeptColumn> columns);

    // The fragment of one record's kept cells, appended to out.
    void appendFragment(const RecordBatch& batch, size_t record, std::string& out) const;
    // The header line (with its line end): the kept names, then the
    // service's; nothing in JSON Lines.
    void appendHeader(const RowRenderer& service, std::string& out) const;
    // The output line of one row: its kept cells (fragment), then the
    // service's row (the renderer's table's row length).
    void appendRow(const RowRenderer& service, const uint8_t* row, std::string_view fragment, std::string& out) const;

    const std::vector<KeptColumn>& columns() const noexcept { return columns_; }

private:
    OutputFormat format_;
    std::vector<KeptColumn> columns_;
    std::vector<std::string> keys_;  // JSON Lines: per column, `"NAME":` with the comma before it but for the first
};

}  // namespace zxrun

#endif

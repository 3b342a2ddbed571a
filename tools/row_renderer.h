// How the output rows of a run become text: one interface for every output
// format, so that the writer of a run with one call (tools/csv_writer.h) and
// the workers of a run with jobs (tools/parallel_run.h) render alike.
//
// A renderer keeps no state beyond what its constructor settles and
// allocates nothing per cell (only the caller's string grows): one renderer
// may be used from several threads at once.
#ifndef ZXRUN_ROW_RENDERER_H
#define ZXRUN_ROW_RENDERER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/table.h"
#include "tools/text_codec.h"

namespace zxrun {

enum class OutputFormat {
    csv,       // RFC 4180, a header line first (tools/csv_writer.h)
    jsonLines  // one JSON object per row, no header (tools/jsonl_renderer.h)
};

class RowRenderer {
public:
    virtual ~RowRenderer() = default;
    // The line before the rows, with its line end; nothing for a format
    // without one, or a table without columns.
    virtual void appendHeader(std::string& out) const = 0;
    // The line of one row (the table's row length), with its line end;
    // nothing for a table without columns.
    virtual void appendRow(const uint8_t* row, std::string& out) const = 0;
    virtual const std::vector<zxhost::TableColumn>& columns() const noexcept = 0;
};

std::unique_ptr<RowRenderer> makeRowRenderer(OutputFormat format, std::vector<zxhost::TableColumn> columns,
                                             const TextCodec& codec);

}  // namespace zxrun

#endif

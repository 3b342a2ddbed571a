/*
 * Picks the renderer for an output format: JSON Lines when asked for, CSV for every other value,
 * with the columns moved into the one built.
 */
#include "tools/row_renderer.h"

#include "tools/csv_writer.h"
#include "tools/jsonl_renderer.h"

namespace zxrun {

std::unique_ptr<RowRenderer> makeRowRenderer(OutputFormat format, std::vector<zxhost::TableColumn> columns,
                                             const TextCodec& codec) {
    if (format == OutputFormat::jsonLines) return std::make_unique<JsonLinesRenderer>(std::move(columns), codec);
    return std::make_unique<CsvRowRenderer>(std::move(columns), codec);
}

}  // namespace zxrun

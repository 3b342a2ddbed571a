/*
 * Writes an output line in two steps: appendFragment renders a record's kept cells early, and
 * appendRow later joins that text to the row a RowRenderer writes. A fragment has no braces and no
 * line end, so the join supplies what the output format needs. Without kept columns the service's
 * renderer writes the line alone.
 */
#include "tools/kept_cells.h"

#include "tools/csv_writer.h"
#include "tools/jsonl_renderer.h"

namespace zxrun {

namespace {

constexpr std::string_view csvLineEnd = "\r\n";

}  // namespace

// No key holds the opening brace, since appendRow writes it: columns id and name give "id": and
// ,"name":.
KeptCells::KeptCells(OutputFormat format, std::vector<KeptColumn> columns)
    : format_(format), columns_(std::move(columns)) {
    for (const KeptColumn& column : columns_) {
        keys_.push_back((keys_.empty() ? "" : ",") + jsonString(column.name) + ":");
    }
}

void KeptCells::appendFragment(const RecordBatch& batch, size_t record, std::string& out) const {
    for (size_t index = 0; index < columns_.size(); ++index) {
        std::string_view cell = batch.cell(record, columns_[index].input);
        if (format_ == OutputFormat::jsonLines) {
            out += keys_[index];
            out += jsonString(cell);
            continue;
        }
        if (index > 0) out += ',';
        out += quoteCell(cell);
    }
}

void KeptCells::appendHeader(const RowRenderer& service, std::string& out) const {
    if (format_ == OutputFormat::jsonLines || columns_.empty()) {
        service.appendHeader(out);
        return;
    }
    for (size_t index = 0; index < columns_.size(); ++index) {
        if (index > 0) out += ',';
        out += quoteCell(columns_[index].name);
    }
    if (columns_.size() == 1 && columns_[0].name.empty() && service.columns().empty()) out += "\"\"";
    // The comma is written on trial: if the service appends nothing, out ends right after it, and
    // the line end takes its place.
    size_t separator = out.size();
    out += ',';
    service.appendHeader(out);
    if (out.size() == separator + 1) out.replace(separator, 1, csvLineEnd);  // the service has no columns
}

void KeptCells::appendRow(const RowRenderer& service, const uint8_t* row, std::string_view fragment,
                          std::string& out) const {
    if (columns_.empty()) {
        service.appendRow(row, out);
        return;
    }
    if (format_ == OutputFormat::jsonLines) {
        out += '{';
        out.append(fragment);
        // The service's object opens with its own brace at this offset. Overwriting it with a
        // comma merges the two objects: {"a":"1" followed by {"X":2} becomes {"a":"1","X":2}.
        size_t brace = out.size();
        service.appendRow(row, out);
        if (out.size() == brace) {
            out += "}\n";  // the service has no columns
        } else {
            out[brace] = ',';  // the service's object goes on after the kept keys
        }
        return;
    }
    out.append(fragment);
    size_t separator = out.size();
    out += ',';
    service.appendRow(row, out);
    if (out.size() > separator + 1) return;
    // The service has no columns: a row of one empty cell is written "", so
    // that it is not read as an empty line.
    out.resize(separator);
    // Two or more kept cells leave at least a comma in the fragment, so an empty one means a
    // single empty cell.
    if (fragment.empty()) out += "\"\"";
    out += csvLineEnd;
}

}  // namespace zxrun

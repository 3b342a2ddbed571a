/*
 * Turns the cells of one record into a fixed-length host row. The constructor settles where each
 * column starts; fill() then sends each cell to the character or the number path, which writes
 * exactly its column's bytes or throws InputError. Faults take one of two ways out: faultyText()
 * for text that a different column length would not help, contradiction() for a cell that clashes
 * with its column's settled kind or length. After a throw the row may be partly written and must
 * not be used.
 */
#include "tools/row_converter.h"

#include <cstring>
#include <string_view>

#include "host/datetime_text.h"
#include "host/number_text.h"
#include "tools/input_error.h"

namespace zxrun {

namespace {

std::string quotedForMessage(std::string_view cell) {
    // Long cells are cut to keep messages readable: one of 45 bytes shows its first 40 and then
    // "...".
    constexpr size_t shown = 40;
    std::string text(cell.substr(0, shown));
    if (cell.size() > shown) text += "...";
    return "\"" + text + "\"";
}

const char* kindName(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::numeric:
            return "numeric";
        case ColumnKind::dateTime:
            return "DATETIME";
        case ColumnKind::character:
            break;
    }
    return "character";
}

}  // namespace

// The columns lie end to end without alignment gaps: lengths 8, 3 and 20 give the offsets 0, 8 and
// 11 and a row length of 31. The layout is copied, but the codec is held by pointer and must
// outlive the converter.
RowConverter::RowConverter(const InputLayout& layout, const TextCodec& codec) : layout_(layout), codec_(&codec) {
    for (const ColumnSpec& column : layout_.columns) {
        offsets_.push_back(rowLength_);
        rowLength_ += column.length;
    }
}

void RowConverter::fill(const RecordBatch& batch, size_t record, uint8_t* row) {
    for (size_t column = 0; column < layout_.columns.size(); ++column) {
        uint8_t* target = row + offsets_[column];
        if (layout_.columns[column].kind == ColumnKind::character) {
            fillCharacter(batch, record, column, target);
        } else {
            // Numeric and DATETIME columns share this path, since both are stored as a double.
            fillNumber(batch, record, column, target);
        }
    }
}

void RowConverter::fillCharacter(const RecordBatch& batch, size_t record, size_t column, uint8_t* target) {
    std::string_view cell = batch.cell(record, column);
    auto length = static_cast<size_t>(layout_.columns[column].length);
    // NUL is valid UTF-8, so it gets a check of its own, before the conversion. Positions in the
    // message count from 1.
    if (const void* nul = std::memchr(cell.data(), '\0', cell.size())) {
        size_t at = static_cast<size_t>(static_cast<const char*>(nul) - cell.data());
        faultyText(batch, record, column,
                      "the text holds a NUL byte (at byte " + std::to_string(at + 1) +
                          "), which the host's texts cannot hold");
    }
    // host may point into hostText_, which the next conversion reuses, so it has to be copied into
    // the row before this method returns.
    std::string_view host;
    EncodeResult result = codec_->toHost(cell, hostText_, host);
    if (result == EncodeResult::invalidUtf8) {
        faultyText(batch, record, column,
                   "the text is not valid UTF-8 (at byte " + std::to_string(host.size() + 1) + ")");
    }
    if (result == EncodeResult::unmappable) {
        faultyText(batch, record, column,
                      "the text holds a character that the host encoding (Latin-1) cannot hold (after " +
                          quotedForMessage(host) + ")");
    }
    // The length is compared after the conversion, in host bytes: "é" takes two bytes in UTF-8 but
    // one in Latin-1, so there it fits a column of length 1. This check also keeps the subtraction
    // in the padding below from wrapping around.
    if (host.size() > length) {
        contradiction(batch, record, column,
                      "the cell is " + std::to_string(host.size()) + " bytes long, longer than the column's length " +
                          std::to_string(length));
    }
    std::memcpy(target, host.data(), host.size());
    // An empty cell becomes all blanks, and nothing of an earlier row stays behind in the column.
    std::memset(target + host.size(), ' ', length - host.size());
}

void RowConverter::fillNumber(const RecordBatch& batch, size_t record, size_t column, uint8_t* target) const {
    const ColumnSpec& settled = layout_.columns[column];
    std::string_view cell = batch.cell(record, column);
    double value = 0;
    // The column's kind picks the reader; both return nonzero when the cell does not read and
    // otherwise leave a double in value.
    if (settled.kind == ColumnKind::numeric ? zxhost::readNumber(cell, value) != 0
                                         : zxhost::readDateTime(cell, value) != 0) {
        contradiction(batch, record, column,
                      quotedForMessage(cell) +
                          (settled.kind == ColumnKind::numeric ? " does not read as a number"
                                                            : " does not read as an ISO 8601 date-time"));
    }
    // A full-length column takes the double's bytes as they are, by memcpy because target may be
    // unaligned (offset 11, say). Shorter columns go through storeShortNumeric, whose nonzero
    // result means that the value does not fit.
    if (settled.length == 8) {
        std::memcpy(target, &value, sizeof value);
    } else if (zxhost::storeShortNumeric(target, settled.length, value) != 0) {
        contradiction(batch, record, column,
                      quotedForMessage(cell) + " does not fit the column's " + std::to_string(settled.length) + " bytes");
    }
}

// A text the host cannot hold at all: no layout would take it.
void RowConverter::faultyText(const RecordBatch& batch, size_t record, size_t column, const std::string& what) const {
    // Unlike contradiction(), this gives no advice on schemas or samples, since neither would make
    // the text acceptable.
    std::string message = place(batch, record, column) + what;
    if (layout_.rowCount) {
        message += "; the input changed during the run (the record is not what the first pass checked)";
    }
    throw InputError(message);
}

std::string RowConverter::place(const RecordBatch& batch, size_t record, size_t column) const {
    // Columns are counted from 1 for the reader of the message, and the line is asked for by cell,
    // not by record.
    return layout_.source + ": line " + std::to_string(batch.cellLine(record, column)) + ", column " +
           std::to_string(column + 1) + " (" + layout_.columns[column].name + "): ";
}

// What to do depends on where the layout came from: a layout settled from
// the whole input is contradicted only by a file that changed since; one
// settled from a sample, by a later record the sample did not foresee.
void RowConverter::contradiction(const RecordBatch& batch, size_t record, size_t column,
                                 const std::string& what) const {
    const ColumnSpec& settled = layout_.columns[column];
    std::string message = place(batch, record, column) + what;
    if (layout_.rowCount) {
        // A known row count is tested first, so it decides the message even for a column described
        // in a schema.
        message += "; the input changed during the run (the record is not what the first pass checked)";
    } else if (settled.described) {
        // A larger sample is not suggested here, because the column's kind and length came from
        // the schema and not from the records.
        message += "; the schema gives the column as " + std::string(kindName(settled.kind)) + ", " +
                   std::to_string(settled.length) + " bytes";
    } else {
        message += "; the column was settled as " + std::string(kindName(settled.kind)) + ", " +
                   std::to_string(settled.length) + " bytes, from the first records: give it in a schema (--schema) "
                   "or settle the columns from more records (a larger --sample-rows, 0 for all)";
    }
    throw InputError(message);
}

}  // namespace zxrun

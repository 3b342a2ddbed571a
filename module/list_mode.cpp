// List mode: one row per service field in the output table (name, numeric or
// character, host length, input or output), first the input fields, then
// the output fields, and a numbered log line for each.
#include <algorithm>
#include <cstring>

#include "columns/bindings.h"
#include "columns/column_array.h"
#include "columns/field_types.h"
#include "module/modes.h"
#include "module/output_rows.h"
#include "module/table_access.h"
#include "platform/host.h"
#include "platform/pool.h"
#include "platform/text_literal.h"
#include "zxsrv.h"

namespace zxsrv {

namespace {

// The listing's columns in the table's order, laid out one after another in
// the row buffer. NAME is as wide as the longest field name; the others
// have widths of their own.
enum ListingField { nameField, typeField, lengthField, classField, listingFieldCount };

struct ListingColumn {
    TextLiteral name;
    uint8_t kind;
    int32_t width;  // 0 for NAME, whose width is the listing's
};

constexpr ListingColumn listingColumns[listingFieldCount] = {
    {"NAME", kindCharacter, 0},
    {"TYPE", kindCharacter, 8},
    {"LENGTH", kindNumeric, numericValueBytes},
    {"CLASS", kindCharacter, 8},
};

int32_t widthOf(int field, int32_t nameWidth) {
    return field == nameField ? nameWidth : listingColumns[field].width;
}

int32_t offsetOf(int field, int32_t nameWidth) {
    int32_t offset = 0;
    for (int before = 0; before < field; ++before) offset += widthOf(before, nameWidth);
    return offset;
}

static_assert(listingColumns[lengthField].width == sizeof(double), "LENGTH holds a double's bytes");

// The row buffer's bytes beside NAME.
constexpr int32_t fixedColumnsWidth = [] {
    int32_t width = 0;
    for (const ListingColumn& column : listingColumns) width += column.width;
    return width;
}();

// The input field's record: its name (also the block), type, and host kind
// and length as a character or numeric column would hold it.
bool describeInputField(ProcedureCall& call, int32_t index, InputColumn& column) {
    Connector* connector = call.state.connector;
    const char* name = nullptr;
    if (connector->infoGetInputColumn(connector, index, &name, &column.serviceType, &column.serviceLength) != 0) {
        printBxgError(connector);
        return false;
    }
    int32_t nameLength = wzstlen(name);
    auto* copy = static_cast<char*>(poolAllocate(int64_t{nameLength} + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, name, static_cast<size_t>(nameLength) + 1);
    column.hostValue = reinterpret_cast<uint8_t*>(copy);
    column.name = copy;
    if (isNumericType(column.serviceType)) {
        column.hostKind = kindNumeric;
        column.hostLength = numericValueBytes;
    } else {
        column.hostKind = kindCharacter;
        column.hostLength = textColumnLength(column.serviceLength, call.state.serverMajor, call.state.serverMinor);
    }
    return true;
}

bool describeInputFields(ProcedureCall& call) {
    int32_t count = call.state.inputCount;
    if (count < 0) return false;
    ColumnArray columns(poolAllocateArray<InputColumn>(int64_t{count} + 1));
    if (!columns) return false;
    for (int32_t index = 0; index < count; ++index) {
        if (!describeInputField(call, index, columns[index])) return false;
    }
    call.state.inputColumns = columns.release();
    return true;
}

// The records to list: as many as the count, fewer when the array ends first.
int32_t completeRecords(const InputColumn* columns, int32_t count) {
    int32_t complete = 0;
    while (columns != nullptr && complete < count && columns[complete].hostValue != nullptr) ++complete;
    return complete;
}

struct Listing {
    uint8_t* row;
    int32_t nameWidth;
    OutputRows output;
    bool logLines;
};

// Opens the listing's vector with its four columns bound into the row
// buffer; false when the host refuses any step (the vector is then closed).
bool openListingVector(HostTable* table, Listing& listing) {
    int32_t w = listing.nameWidth;
    HostColumnDescriptor descriptors[listingFieldCount];
    for (int field = 0; field < listingFieldCount; ++field) {
        host::xvnamei(&descriptors[field]);
        descriptors[field].name = listingColumns[field].name.text;
        descriptors[field].nameLength = static_cast<int16_t>(listingColumns[field].name.length);
        descriptors[field].kind = listingColumns[field].kind;
        descriptors[field].length = widthOf(field, w);
    }
    if (host::xvputi(table, listingFieldCount, 0, &listing.output.vector) != 0) return false;
    bool defined = true;
    for (int field = 0; field < listingFieldCount && defined; ++field) {
        int32_t hostWord = 0;
        defined = host::xvputd(listing.output.vector, &descriptors[field], 0, listing.row + offsetOf(field, w),
                               widthOf(field, w), &hostWord, 0) == 0;
    }
    if (defined && host::xvpute(listing.output.vector) == 0) return true;
    host::xvputt(listing.output.vector);
    return false;
}

// Writes and logs one field's row; false when its values never reached the
// row, which ends the listing.
bool listField(Listing& listing, const InputColumn& column, int64_t number, const char* classWord) {
    int32_t w = listing.nameWidth;
    char* row = reinterpret_cast<char*>(listing.row);
    const char* letter = column.hostKind == kindNumeric ? "N" : "C";
    double length = column.hostLength;
    vzmp(column.name, wzstlen(column.name), row + offsetOf(nameField, w), w);
    vzmp(letter, 1, row + offsetOf(typeField, w), widthOf(typeField, w));
    std::memcpy(row + offsetOf(lengthField, w), &length, sizeof length);
    vzmp(classWord, wzstlen(classWord), row + offsetOf(classField, w), widthOf(classField, w));
    if (!writeOutputRow(listing.output)) return false;
    if (!listing.logLines) return true;
    // The row is written; its NAME field, ended where TYPE begins, is the
    // name padded to the listing's width.
    row[offsetOf(typeField, w)] = '\0';
    const char* format = classWord[0] == 'I' ? "%15d %s %s %6d INPUT" : "%15d %s %s %6d OUTPUT";
    host::xpslog(format, number, row, letter, int64_t{column.hostLength});
    return true;
}

// Every complete field record listed, the inputs first; false when a row
// could not be written.
bool listAllFields(Listing& listing, const CallState& state, int32_t inputs, int32_t outputs) {
    for (int32_t index = 0; index < inputs; ++index) {
        if (!listField(listing, state.inputColumns[index], index + 1, "INPUT")) return false;
    }
    for (int32_t index = 0; index < outputs; ++index) {
        int64_t number = int64_t{state.inputCount} + index + 1;
        if (!listField(listing, state.outputColumns[index], number, "OUTPUT")) return false;
    }
    return true;
}

}  // namespace

bool prepareListing(ProcedureCall& call) noexcept {
    CallState& state = call.state;
    if (!describeInputFields(call)) return false;
    state.outputVector = initOutputColumns(state.connector, nullptr, state.outputCount, state.serverMajor,
                                           state.serverMinor, state.transcodeFlags, &state.outputColumns);
    return true;
}

int32_t listFields(ProcedureCall& call) noexcept {
    const CallState& state = call.state;
    int32_t inputs = completeRecords(state.inputColumns, state.inputCount);
    int32_t outputs = completeRecords(state.outputColumns, state.outputCount);
    int32_t nameWidth = 0;
    for (int32_t index = 0; index < inputs; ++index) nameWidth = std::max(nameWidth, wzstlen(state.inputColumns[index].name));
    for (int32_t index = 0; index < outputs; ++index) nameWidth = std::max(nameWidth, wzstlen(state.outputColumns[index].name));

    PoolBlock<uint8_t> row(static_cast<uint8_t*>(poolAllocate(int64_t{nameWidth} + fixedColumnsWidth)));
    if (!row) return returnListingMemory;
    HostTable* table = call.request.outputTable;
    Listing listing{row.get(), nameWidth, OutputRows{nullptr, accessRecordFor(table)},
                    call.request.suppressListLog == 0};
    if (!openListingVector(table, listing)) return returnTableFailed;
    int32_t code = listAllFields(listing, state, inputs, outputs) ? returnFinished : returnTableFailed;
    host::xvputt(listing.output.vector);
    return codeAfterRefusedRows(listing.output, code);
}

}  // namespace zxsrv

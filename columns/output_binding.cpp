// The output binding: one new column of the output table per service output
// field, named after the field, and the table's write binding through which
// each result row leaves the records' value buffers. Without a table only
// the records are built, for the field listing.
#include <algorithm>
#include <cstring>
#include <utility>

#include "columns/bindings.h"
#include "columns/column_array.h"
#include "columns/field_name.h"
#include "columns/field_types.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/pool.h"
#include "platform/text_literal.h"
#include "zxsrv.h"

namespace zxsrv {

namespace {

// Applied to the byte length after any scaling by bytes per character: 10000 characters at 4 bytes
// each come to 40000 and are cut to 32767.
constexpr int32_t maximumTextLength = 32767;
constexpr TextLiteral dateTimeFormat = "DATETIME";

// One instance is shared by every field of a binding. A null table means that only records are
// wanted, and vector then stays null because nothing is declared to the host.
struct OutputContext {
    Connector* connector;
    HostTable* table;
    HostVector* vector;
    int32_t serverMajor;
    int32_t serverMinor;
    int32_t transcodeFlags;
    void* dateTimeInformat;  // resolved with the first datetime field, shared by the rest
};

// The names point to the literal at namespace scope, so they stay valid after the descriptor, a
// local of buildField, is gone.
void describeDateTime(HostColumnDescriptor& descriptor) {
    descriptor.formatName = dateTimeFormat.text;
    descriptor.formatNameLength = static_cast<int16_t>(dateTimeFormat.length);
    descriptor.secondName = dateTimeFormat.text;
    descriptor.secondNameLength = static_cast<int16_t>(dateTimeFormat.length);
    descriptor.formatWidth = 20;
    descriptor.informatWidth = 20;
    descriptor.displayWidth = 20;
    descriptor.formatFlags = 1;
    descriptor.valueClass = 2;
}

// The result lies between 0 and 32767. A report of zero or less is only logged; the field still
// gets a record and a column.
int32_t textLength(const char* name, int32_t reported, const OutputContext& context) {
    if (reported <= 0) host::xpmrlog(host::taskHandle(), messageSet, messageOutputLengthNotPositive, name);
    int32_t length = textColumnLength(reported, context.serverMajor, context.serverMinor);
    // The test comes after textColumnLength because that call can enlarge the reported length: a
    // report under the maximum may still pass it in bytes.
    if (length > maximumTextLength) {
        host::xpslog("%2zLength of output column %s exceeds maximum permitted.  Truncated to %d bytes.", name,
                     int64_t{maximumTextLength});
        length = maximumTextLength;
    }
    return std::max(length, 0);  // a negative report takes no room
}

// Kind, length and datetime informat of the record, and the descriptor's fields.
void shapeColumn(OutputContext& context, const char* name, OutputColumn& column, HostColumnDescriptor& descriptor) {
    switch (column.serviceType) {
        case fieldBoolean:
        case fieldInteger:
        case fieldReal:
            column.hostKind = kindNumeric;
            column.hostLength = numericValueBytes;
            break;
        case fieldDateTime:
            column.hostKind = kindNumeric;
            column.hostLength = numericValueBytes;
            describeDateTime(descriptor);
            // A null result is not remembered as a failure, so the next datetime field asks again.
            // A column left without an informat is still built, but readDateTimeText then returns
            // 1 for each of its values.
            if (context.dateTimeInformat == nullptr) {
                context.dateTimeInformat = resolveDateTimeInformat();
            }
            column.dateTimeCode = context.dateTimeInformat;
            break;
        default:
            // Types not listed above, unknown ones included, become character columns here, while
            // storeResultValue refuses a type it does not know.
            column.hostKind = kindCharacter;
            column.hostLength = textLength(name, column.serviceLength, context);
            column.flags = static_cast<uint32_t>(context.transcodeFlags);
            break;
    }
    descriptor.kind = static_cast<uint8_t>(column.hostKind);
    descriptor.length = column.hostLength;
}

// The record's cleared block: the value buffer, then the name and its NUL.
bool allocateBlock(OutputColumn& column, const char* name, int32_t nameLength) {
    // hostLength must already be set, since it fixes where the name starts. A numeric field named
    // "score" takes 5 + 8 + 1 = 14 bytes, with the value at offset 0 and the name at offset 8. The
    // name's NUL is never written: it is the last byte of the cleared block.
    auto* block = static_cast<uint8_t*>(poolAllocateCleared(int64_t{nameLength} + column.hostLength + 1));
    if (block == nullptr) return false;
    column.hostValue = block;
    column.name = reinterpret_cast<char*>(block + column.hostLength);
    std::memcpy(column.name, name, static_cast<size_t>(nameLength));
    return true;
}

// After notDeclared the loop goes on, so later fields are still built and their own failures
// logged; stopped ends it. Either one makes the whole build count as failed.
enum class FieldOutcome { built, notDeclared, stopped };

// The order matters: the service's answer decides the shape, the shape gives the block its size,
// and the host is given addresses inside that block.
FieldOutcome buildField(OutputContext& context, int32_t index, OutputColumn& column) {
    HostColumnDescriptor descriptor{};
    const char* name = nullptr;
    if (context.connector->infoGetOutputColumn(context.connector, index, &name, &column.serviceType,
                                               &column.serviceLength) != 0) {
        printBxgError(context.connector);
        return FieldOutcome::stopped;
    }
    int32_t nameLength = wzstlen(name);
    shapeColumn(context, name, column, descriptor);
    if (!allocateBlock(column, name, nameLength)) return FieldOutcome::stopped;
    // The descriptor refers to the record's own copy of the name, not to the connector's pointer,
    // so it depends on nothing the connector may reuse for the next field.
    descriptor.name = column.name;
    // The length is capped before it is narrowed to 16 bits; 40000, for instance, would otherwise
    // turn negative.
    descriptor.nameLength = static_cast<int16_t>(std::min(nameLength, 32767));
    if (context.table == nullptr) return FieldOutcome::built;
    int32_t hostWord = 0;
    // The host is given the address of the value buffer itself, which is how later rows reach the
    // table. The block must therefore stay in place for as long as the vector is in use.
    if (host::xvputd(context.vector, &descriptor, 0, column.hostValue, column.hostLength, &hostWord, 0) != 0) {
        ShownFieldName shown(column.name);
        host::xpmlog(messageSet, messageColumnNotBound, shown.text());
        return FieldOutcome::notDeclared;
    }
    return FieldOutcome::built;
}

// Builds the record of every field; false when one failed. A failure to
// read a field or to allocate its block ends the building there.
bool buildFields(OutputContext& context, int32_t count, OutputColumn* columns) {
    bool built = true;
    for (int32_t index = 0; index < count; ++index) {
        FieldOutcome outcome = buildField(context, index, columns[index]);
        built = built && outcome == FieldOutcome::built;
        if (outcome == FieldOutcome::stopped) break;
    }
    return built;
}

}  // namespace

// A null return has two meanings. Without a table it is the normal result, and the records arrive
// through columnsOut; with a table it means failure, and columnsOut stays null unless handOver
// sets it.
HostVector* initOutputColumns(Connector* connector, HostTable* outputTable, int32_t count, int32_t serverMajor,
                              int32_t serverMinor, int32_t transcodeFlags, OutputColumn** columnsOut) noexcept {
    *columnsOut = nullptr;
    if (count < 0) return nullptr;
    ColumnArray array(poolAllocateArray<OutputColumn>(int64_t{count} + 1));
    if (!array) return nullptr;
    OutputContext context{connector, outputTable, nullptr, serverMajor, serverMinor, transcodeFlags, nullptr};
    if (outputTable == nullptr) {
        buildFields(context, count, array.get());
        *columnsOut = array.release();
        return nullptr;
    }
    if (host::xvputi(outputTable, count, 0, &context.vector) != 0) return nullptr;
    // The binding takes over the records and the vector before any field is built, so the early
    // return below leaves both with it. Only handOver passes them to the caller.
    PendingBinding<host::xvputt> binding(std::move(array));
    binding.vector() = context.vector;
    bool built = buildFields(context, count, binding.columns());
    // xvpute stands first so that it runs even when a field failed; with the operands swapped, a
    // failed build would skip it.
    if (host::xvpute(context.vector) != 0 || !built) return nullptr;
    return binding.handOver(columnsOut);
}

// Turns a reported length into bytes of the host encoding. Where the server reports bytes, they
// are first taken as 4 per character: 400 gives 100 characters, which is 100 bytes in a
// single-byte encoding and 400 at 4 bytes each. Below major version 8 the length is used
// unchanged.
int32_t textColumnLength(int32_t length, int32_t serverMajor, int32_t serverMinor) noexcept {
    if (serverMajor < 8) return length;
    if (reportsTextLengthInBytes(serverMajor, serverMinor)) return getMaxStringSize(length / 4);
    return getMaxStringSize(length);
}

}  // namespace zxsrv

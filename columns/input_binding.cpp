// The input binding: every service input field paired, by name, with a
// column of the input table, and the table's read binding through which
// each row's values arrive in the records' host value buffers.
#include <algorithm>
#include <cstring>
#include <limits>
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

constexpr TextLiteral dateWord = "DATE";

void logNotBound(const char* name) {
    ShownFieldName shown(name);
    host::xpmlog(messageSet, messageColumnNotBound, shown.text());
}

// Capacity of the value text for a field the service reports as type and length.
int64_t valueTextCapacity(const char* name, int32_t type, int32_t length, int32_t serverMajor, int32_t serverMinor) {
    if (isNumericType(type)) return numericTextCapacity;
    if (length <= 0) {
        host::xpmrlog(host::taskHandle(), messageSet, messageInputLengthNotPositive, name);
        return length;
    }
    if (reportsTextLengthInBytes(serverMajor, serverMinor)) return 4 * (length / 4);
    return 4 * int64_t{length};
}

// A column is rendered as a datetime when its format names a date, or when
// the service wants a datetime.
bool wantsDateTimeFormat(const InputColumn& column, const HostColumnDescriptor& descriptor) {
    bool datedColumn = column.hostKind == kindNumeric && descriptor.formatName != nullptr &&
                       descriptor.formatNameLength > 0 &&
                       wzstndx(descriptor.formatName, descriptor.formatNameLength, dateWord.text, dateWord.length) >= 0;
    return datedColumn || column.serviceType == fieldDateTime;
}

void warnOnTypeMismatch(const InputColumn& column) {
    if (isTextType(column.serviceType) && column.hostKind == kindNumeric) {
        host::xpmlog(messageSet, messageTextOnNumericColumn, column.name);
    } else if (isNumericType(column.serviceType) && column.hostKind == kindCharacter) {
        host::xpmlog(messageSet, messageNumericOnCharacterColumn, column.name);
    }
}

// A field the table lacks: no host value, an empty value text. The block is
// cleared, so the name ends in a NUL and the value text is empty.
bool bindAbsent(InputColumn& column, const char* name, int32_t nameLength) {
    column.hostIndex = -1;
    column.serviceType = fieldString;
    column.serviceLength = 0;
    column.hostKind = kindCharacter;
    column.hostLength = 0;
    auto* block = static_cast<uint8_t*>(poolAllocateCleared(int64_t{nameLength} + 3));
    if (block == nullptr) return false;
    column.hostValue = block;
    column.name = reinterpret_cast<char*>(block + 1);
    column.valueText = reinterpret_cast<char*>(block + nameLength + 2);
    std::memcpy(column.name, name, static_cast<size_t>(nameLength));
    return true;
}

// One cleared block: the host value (hostLength + 1), the name and its NUL,
// the value text (capacity + 4). A negative capacity takes no room. The
// renderings write exactly the capacity's characters and rely on the zeros
// after them as the value text's end.
bool allocatePaired(InputColumn& column, const char* name, int32_t nameLength) {
    int64_t capacity = std::max(column.serviceLength, 0);
    auto* block = static_cast<uint8_t*>(poolAllocateCleared(int64_t{nameLength} + capacity + column.hostLength + 6));
    if (block == nullptr) return false;
    column.hostValue = block;
    column.name = reinterpret_cast<char*>(block + column.hostLength + 1);
    column.valueText = column.name + nameLength + 1;
    std::memcpy(column.name, name, static_cast<size_t>(nameLength));
    return true;
}

struct BindingContext {
    Connector* connector;
    HostTable* table;
    bool allowAbsentColumns;
    bool trimText;
    int32_t serverMajor;
    int32_t serverMinor;
    int32_t transcodeFlags;
};

bool bindField(const BindingContext& context, int32_t index, InputColumn& column) {
    const char* name = nullptr;
    if (context.connector->infoGetInputColumn(context.connector, index, &name, &column.serviceType,
                                              &column.serviceLength) != 0) {
        printBxgError(context.connector);
        return false;
    }
    int32_t nameLength = wzstlen(name);
    int32_t hostIndex = -1;
    if (host::xvfind(context.table, name, nameLength, &hostIndex, 0) != 0) {
        if (context.allowAbsentColumns) return bindAbsent(column, name, nameLength);
        logNotBound(name);
        return false;
    }
    HostColumnDescriptor* descriptor = nullptr;
    if (host::xvname(context.table, hostIndex, &descriptor) != 0 || descriptor == nullptr) {
        logNotBound(name);
        return false;
    }
    column.hostIndex = hostIndex;
    column.hostKind = descriptor->kind;
    column.hostLength = std::max(descriptor->length, 0);
    column.flags = (context.trimText ? uint32_t{flagTrimText} : 0u) | static_cast<uint32_t>(context.transcodeFlags);
    if (wantsDateTimeFormat(column, *descriptor)) {
        column.dateTimeCode = resolveDateTimeFormat();
    }
    int64_t capacity =
        valueTextCapacity(name, column.serviceType, column.serviceLength, context.serverMajor, context.serverMinor);
    if (capacity > std::numeric_limits<int32_t>::max()) return false;  // no block of that size can be described
    column.serviceLength = static_cast<int32_t>(capacity);
    if (!allocatePaired(column, name, nameLength)) return false;
    warnOnTypeMismatch(column);
    return true;
}

// Opens the read binding and binds every paired column to its buffer.
HostVector* openReadBinding(HostTable* table, int32_t count, InputColumn* columns, bool& bound) {
    HostVector* vector = nullptr;
    bound = host::xvgeti(table, count, &vector) == 0;
    if (!bound) return vector;
    for (int32_t index = 0; index < count; ++index) {
        const InputColumn& column = columns[index];
        if (column.hostIndex < 0) continue;
        if (host::xvgetd(vector, column.hostIndex, 0, column.hostValue, column.hostLength, column.hostKind, 0, 0) !=
            0) {
            bound = false;
        }
    }
    host::xvsele(table);
    host::xvgete(vector);
    return vector;
}

}  // namespace

HostVector* initInputColumns(Connector* connector, HostTable* inputTable, int32_t count, int32_t allowAbsentColumns,
                             int32_t trimText, int32_t serverMajor, int32_t serverMinor, int32_t transcodeFlags,
                             InputColumn** columnsOut) noexcept {
    if (count < 0) return nullptr;
    ColumnArray array(poolAllocateArray<InputColumn>(int64_t{count} + 2));
    if (!array) return nullptr;
    *columnsOut = nullptr;
    PendingBinding<host::xvgett> binding(std::move(array));
    InputColumn* columns = binding.columns();
    BindingContext context{connector,   inputTable,  allowAbsentColumns != 0, trimText != 0,
                           serverMajor, serverMinor, transcodeFlags};
    bool bound = true;
    for (int32_t index = 0; index < count && bound; ++index) bound = bindField(context, index, columns[index]);
    if (bound) binding.vector() = openReadBinding(inputTable, count, columns, bound);
    if (!bound) return nullptr;
    return binding.handOver(columnsOut);
}

}  // namespace zxsrv

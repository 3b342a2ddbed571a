#include "columns/input_transfer.h"

#include <algorithm>
#include <cstring>

#include "columns/character_cut.h"
#include "columns/field_types.h"
#include "columns/host_values.h"
#include "platform/host.h"
#include "platform/pool.h"
#include "zxsrv.h"

namespace zxsrv {

namespace {

// The column's value as a double; false when a short value cannot be expanded.
bool numericValue(const InputColumn& column, double& value) {
    if (column.hostLength >= numericValueBytes) {
        std::memcpy(&value, column.hostValue, sizeof value);
        return true;
    }
    unsigned char scratch[numericValueBytes] = {};
    std::memcpy(scratch, column.hostValue, static_cast<size_t>(std::max(column.hostLength, 0)));
    return host::wzrftrc(scratch, column.hostLength, &value) == 0;
}

int32_t renderNumeric(InputColumn& column) {
    double value = 0;
    if (column.serviceType == fieldDateTime && column.dateTimeCode == nullptr) return 1;
    if (!numericValue(column, value)) return 1;
    int32_t width = column.serviceLength;
    // The value text reads as cleared beyond what is written. Integers,
    // reals and datetimes that are not missing are written across the whole
    // width; only the others leave bytes of the row before to clear.
    if (isMissing(value) || column.serviceType == fieldBoolean || width <= 0) {
        std::memset(column.valueText, 0, static_cast<size_t>(std::max(width, 0)));
    }
    switch (column.serviceType) {
        case fieldBoolean: return intToBoolean(column.valueText, width, value);
        case fieldInteger: return intToString(column.valueText, width, value);
        case fieldDateTime: return dateTimeToString(column.valueText, width, column.dateTimeCode, value);
        default: return doubleToString(column.valueText, width, value);  // real and text fields
    }
}

// Drops the trailing blanks of a character value, as characters of the host
// encoding. Skipped when the wide buffer or the conversion is not to be had.
// Kept out of line: inlined, its pool block and transcoding would make every
// value's transfer set up their frame.
[[gnu::noinline]] void trimTrailingBlanks(InputColumn& column) {
    int64_t wideCapacity = 4 * int64_t{column.hostLength};
    PoolBlock<uint32_t> wide(static_cast<uint32_t*>(poolAllocate(wideCapacity, poolFlagsTemporary)));
    HostLocale* locale = host::locale();
    if (!wide || locale == nullptr || locale->hostToWide == nullptr || locale->wideToHost == nullptr) return;
    int64_t produced = 0;
    int32_t flags = 1;
    if (host::transcode(locale->hostToWide, column.hostValue, column.hostLength, wide.get(), wideCapacity, &produced,
                        &flags) != 0) {
        return;
    }
    int64_t kept = jwzstrp(wide.get(), std::clamp<int64_t>(produced, 0, wideCapacity) / 4);
    int64_t written = 0;
    flags = 1;
    host::transcode(locale->wideToHost, wide.get(), kept * 4, column.hostValue, column.hostLength, &written, &flags);
    column.hostValue[std::clamp<int64_t>(written, 0, column.hostLength)] = '\0';
}

// A text field shorter than the host value: the value is cut at the last
// whole character that fits, and the NUL written there ends it.
int32_t cutToCapacity(InputColumn& column, int32_t capacity) {
    if (!isTextType(column.serviceType) || capacity >= column.hostLength) return capacity;
    const char* text = reinterpret_cast<const char*>(column.hostValue);
    int32_t cut = wholeCharactersFitting(text, capacity, hostEncodingIsUtf8());
    column.hostValue[cut] = '\0';
    return cut;
}

int32_t sendCharacters(InputColumn& column) {
    int32_t capacity = cutToCapacity(column, std::max(column.serviceLength, 0));
    if ((column.flags & flagTrimText) != 0 || column.serviceType == fieldReal) trimTrailingBlanks(column);
    int32_t length = std::min(column.hostLength, capacity);
    std::memcpy(column.valueText, column.hostValue, static_cast<size_t>(length));
    column.valueText[length] = '\0';
    return 0;
}

}  // namespace

int32_t transferFieldToIS(InputColumn* column) noexcept {
    if (column == nullptr || column->hostValue == nullptr) return 1;
    if (!isKnownType(column->serviceType)) return 1;
    switch (column->hostKind) {
        case kindNumeric: return renderNumeric(*column);
        case kindCharacter: return sendCharacters(*column);
        default: return 1;
    }
}

}  // namespace zxsrv

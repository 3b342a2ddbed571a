/*
 * Turns one result text into the bytes of its output column's value buffer. The service type picks
 * the path: text is copied straight into the buffer, while other known types are first read into a
 * double and then stored at the column's width. The record must already have its buffer, length
 * and, for datetimes, informat.
 */
#include "columns/result_storage.h"

#include <cstring>

#include "columns/character_cut.h"
#include "columns/field_types.h"
#include "columns/text_readers.h"
#include "platform/host.h"
#include "zxsrv.h"

namespace zxsrv {

namespace {

// With hostLength 5, the 6-byte UTF-8 text "abcdé" is cut to 4 bytes, because its last character
// would otherwise be split.
bool storeText(OutputColumn& column, const char* text, bool utf8HostEncoding) {
    int32_t length = wzstlen(text);
    int32_t copied = length <= column.hostLength ? length : wholeCharactersFitting(text, column.hostLength, utf8HostEncoding);
    vzmp(text, copied, reinterpret_cast<char*>(column.hostValue), column.hostLength);
    return true;
}

// As booleanToDouble, stringToInt, stringToDouble and stringToDate read.
bool readNumber(const OutputColumn& column, const char* text, double& value) {
    switch (column.serviceType) {
        case fieldBoolean: return readBooleanText(&value, text) == 0;
        case fieldInteger: return readIntegerText(&value, text, textLength(text)) == 0;
        case fieldReal: return readRealText(&value, text, textLength(text)) == 0;
        case fieldDateTime: return readDateTimeText(&value, text, column.dateTimeCode) == 0;
        default: return false;
    }
}

bool storeNumber(OutputColumn& column, double value) {
    if (column.hostLength < numericValueBytes) return host::wzcftrc(column.hostValue, column.hostLength, value) == 0;
    std::memcpy(column.hostValue, &value, sizeof value);
    return true;
}

}  // namespace

bool storeResultValue(OutputColumn& column, const char* text, bool utf8HostEncoding) noexcept {
    if (text == nullptr) return false;
    switch (column.serviceType) {
        case fieldString:
        case fieldOtherText: return storeText(column, text, utf8HostEncoding);
        case fieldBoolean:
        case fieldInteger:
        case fieldReal:
        case fieldDateTime: {
            double value = 0;
            // A text that does not read leaves the buffer as it was: even the missing value that
            // readBooleanText sets on failure is not stored.
            return readNumber(column, text, value) && storeNumber(column, value);
        }
        default: return false;
    }
}

}  // namespace zxsrv

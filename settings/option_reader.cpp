// The option string: the host system option "ZXOPTIONS", a free-form text
// of key=value settings separated by blanks, read anew on every call and
// searched in lower case. A value ends at a blank or at ")".
#include <algorithm>
#include <cstring>

#include "platform/host.h"
#include "platform/messages.h"
#include "settings/options.h"
#include "zxsrv.h"

namespace {

constexpr int32_t optionCapacity = 255;
constexpr zxsrv::TextLiteral optionStringName = "ZXOPTIONS";

struct ValueSpan {
    int32_t start;
    int32_t length;
};

// Position of the first blank or ")" at or after start, or -1.
int32_t valueEnd(const char* text, int32_t start, int32_t length) {
    for (int32_t position = start; position < length; ++position) {
        if (text[position] == ' ' || text[position] == ')') return position;
    }
    return -1;
}

// Locates the value that follows the key found at keyEnd; false (with
// message 138 logged) when the setting is malformed.
bool locateValue(const char* text, int32_t length, int32_t keyEnd, ValueSpan& span) {
    int32_t equals = wzstpos(text + keyEnd, length - keyEnd, '=');
    if (equals >= 0) {
        int32_t afterEquals = keyEnd + equals + 1;
        int32_t firstNonBlank = wzstnot(text + afterEquals, length - afterEquals, ' ');
        int32_t start = firstNonBlank < 0 ? afterEquals : afterEquals + firstNonBlank;
        int32_t end = start < length ? valueEnd(text, start, length) : -1;
        if (end >= 0) {
            span = ValueSpan{start, end - start};
            return true;
        }
    }
    zxsrv::host::xpmlog(messageSet, messageOptionMalformed);
    return false;
}

void deliver(const char* value, int32_t length, char* valueBuffer, int32_t* valueLength) {
    if (valueLength == nullptr) return;  // with or without a buffer: nothing to copy into
    if (valueBuffer != nullptr) {
        int32_t copied = std::clamp(*valueLength, 0, length);
        std::memcpy(valueBuffer, value, static_cast<size_t>(copied));
    }
    *valueLength = length;
}

}  // namespace

extern "C" int32_t getZxOption(const char* key, int32_t keyLength, char* valueBuffer, int32_t* valueLength) {
    char working[optionCapacity + 1];
    char* buffer = working;
    int32_t length = optionCapacity;
    int32_t status = zxsrv::host::xyrcgef(optionStringName.text, optionStringName.length, 0, 0, 0, &buffer, &length, 0,
                                          zxsrv::host::taskHandle());
    if (status != 0) return status;
    if (length < 0 || length >= optionCapacity) return 1;
    zxsrv::host::wzstrlo(working, length);
    working[length] = '\0';

    if (key == nullptr && keyLength > 0) return 1;
    int32_t at = wzbndx(working, length, key, keyLength);
    if (at < 0) return 1;
    ValueSpan span{};
    if (!locateValue(working, length, at + keyLength, span)) return 1;
    deliver(working + span.start, span.length, valueBuffer, valueLength);
    return 0;
}

namespace zxsrv {

OptionValue readOption(const char* key, int32_t keyLength, int32_t capacity) noexcept {
    OptionValue value;
    value.length = std::clamp(capacity, 0, static_cast<int32_t>(sizeof value.text));
    value.found = getZxOption(key, keyLength, value.text, &value.length) == 0;
    if (!value.found) value.length = 0;
    return value;
}

}  // namespace zxsrv

extern "C" int32_t getTranscodingOption() {
    // The key is searched by its first four letters, "tran", as the reader
    // has always done; a longer key would stop finding settings in use.
    zxsrv::OptionValue value = zxsrv::readOption("transcode", 4, 6);
    if (value.is("warn")) return 1;
    if (value.is("ignore")) return 2;
    return 0;
}

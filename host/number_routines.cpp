// The numeric routines of the service vectors: zfmb (numeric format),
// wzifmn (numeric informat), wzrlchr (integer reader), wzrftrc and wzcftrc
// (short numerics). What they write and read is described in
// host/number_text.h.
//
// zfmb (vector 39): request.width is the text width (1 to 32),
// request.source the address of the double, request.destination a buffer
// of at least width bytes. Exactly width characters are written, no NUL.
// A null request, source or destination, or a width out of range, is
// hostStatusBadRequest and nothing is written.
//
// wzifmn (vector 0): request.source and request.sourceLength give the text,
// all of which is read (request.width is not used); request.destination is
// the double. A null request or destination, a null source with a positive
// length, or a negative length is hostStatusBadRequest.
//
// wzrlchr (vector 0): text, length, mode, length word, integer out.
//   mode 1: the text is exactly length bytes; the length word is not used
//           (it may be null).
//   mode 0: the length word holds the capacity of the text's buffer; at
//           most the smaller of length and that capacity is read, and a
//           NUL byte ends the text early. A null length word is
//           hostStatusBadRequest.
// The length word is never written. Any other mode, a negative length, a
// null text with a positive length, or a null integer out is
// hostStatusBadRequest.
//
// wzrftrc (vector 0): stored bytes, length (3 to 7), double out.
// wzcftrc (vector 0): destination, length (3 to 7), double.
#include <cstring>
#include <string_view>

#include "host/host_statuses.h"
#include "host/number_text.h"
#include "host/routines.h"

namespace zxhost {

namespace {

int32_t zfmb(FormatRequest* request) {
    if (request == nullptr || request->source == nullptr || request->destination == nullptr) {
        return hostStatusBadRequest;
    }
    double value = 0;
    std::memcpy(&value, request->source, sizeof value);
    return writeNumber(value, request->width, static_cast<char*>(request->destination));
}

int32_t wzifmn(FormatRequest* request) {
    if (request == nullptr || request->destination == nullptr || request->sourceLength < 0 ||
        (request->source == nullptr && request->sourceLength > 0)) {
        return hostStatusBadRequest;
    }
    std::string_view text;
    if (request->sourceLength > 0) {
        text = std::string_view(static_cast<const char*>(request->source),
                                static_cast<std::size_t>(request->sourceLength));
    }
    double value = 0;
    int32_t status = readNumber(text, value);
    if (status == 0) std::memcpy(request->destination, &value, sizeof value);
    return status;
}

int32_t wzrlchr(const char* text, int32_t length, int32_t mode, int32_t* lengthWord, int64_t* value) {
    if (value == nullptr || length < 0 || (text == nullptr && length > 0)) return hostStatusBadRequest;
    std::size_t bytes = static_cast<std::size_t>(length);
    if (mode == 0) {
        if (lengthWord == nullptr) return hostStatusBadRequest;
        std::size_t capacity = *lengthWord > 0 ? static_cast<std::size_t>(*lengthWord) : 0;
        if (capacity < bytes) bytes = capacity;
        const void* end = bytes > 0 ? std::memchr(text, '\0', bytes) : nullptr;
        if (end != nullptr) bytes = static_cast<std::size_t>(static_cast<const char*>(end) - text);
    } else if (mode != 1) {
        return hostStatusBadRequest;
    }
    return readInteger(bytes > 0 ? std::string_view(text, bytes) : std::string_view(), *value);
}

int32_t wzrftrc(const void* stored, int32_t length, double* value) {
    if (value == nullptr) return hostStatusBadRequest;
    return loadShortNumeric(stored, length, *value);
}

int32_t wzcftrc(void* destination, int32_t length, double value) {
    return storeShortNumeric(destination, length, value);
}

}  // namespace

void installNumberRoutines(Host& host) {
    installRoutine<FormatFunction>(host, serviceVector, zfmbSlot, zfmb);
    installRoutine<FormatFunction>(host, systemVector, wzifmnSlot, wzifmn);
    installRoutine<WzrlchrFunction>(host, systemVector, wzrlchrSlot, wzrlchr);
    installRoutine<WzrftrcFunction>(host, systemVector, wzrftrcSlot, wzrftrc);
    installRoutine<WzcftrcFunction>(host, systemVector, wzcftrcSlot, wzcftrc);
}

}  // namespace zxhost

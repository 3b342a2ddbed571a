// The format routines of vector 39: xfrname resolves a format or informat
// by name, xfxbpn writes a value with a format, xfxbin reads a text with an
// informat. The renderings are described in host/datetime_text.h.
//
// xfrname (taskHandle, name, name length, kind, 0, handle out): kind 'F'
// (70) asks for a format, 'I' (73) for an informat. Names are compared
// without regard to case, and blanks after the name are ignored. The host
// has the formats IS8601DT and DATETIME (both write ISO 8601 date-times)
// and the informat ANYDTDTM. On success *handle is the format's handle
// (host-owned, valid for the life of the process), status 0. An unknown
// name, or a name of the other kind, sets *handle to null and gives
// hostStatusUnknownFormat; a null handle out gives hostStatusBadRequest.
//
// xfxbpn (request, handle): request.source is the address of the double,
// request.destination the text buffer, request.width the width. Exactly
// width characters are written, no NUL. request.destinationLength, when
// not 0, is the buffer's size; a size below the width is refused.
//
// xfxbin (request, handle): request.source and request.sourceLength give
// the text (request.width is not used); request.destination is the double.
// Status 0 on success (never the note status).
//
// Both refuse with hostStatusBadRequest a null request, source or
// destination (a null text is accepted when its length is 0), and a handle
// that is not a handle of theirs: null, an informat's handle for xfxbpn, a
// format's for xfxbin.
#include <cctype>
#include <cstring>
#include <string_view>

#include "host/datetime_text.h"
#include "host/host_statuses.h"
#include "host/routines.h"

namespace zxhost {

namespace {

constexpr int32_t formatKind = 'F';
constexpr int32_t informatKind = 'I';

struct FormatRecord {
    std::string_view name;
    int32_t kind;
};

constexpr FormatRecord formatRecords[] = {
    {"IS8601DT", formatKind},
    {"DATETIME", formatKind},
    {"ANYDTDTM", informatKind},
};

bool sameName(std::string_view name, std::string_view known) {
    if (name.size() != known.size()) return false;
    for (std::size_t index = 0; index < name.size(); ++index) {
        if (std::toupper(static_cast<unsigned char>(name[index])) != known[index]) return false;
    }
    return true;
}

// The record behind a handle, when the handle is one of ours of the given kind.
const FormatRecord* recordOf(void* handle, int32_t kind) {
    for (const FormatRecord& record : formatRecords) {
        if (handle == &record) return record.kind == kind ? &record : nullptr;
    }
    return nullptr;
}

int32_t xfrname(void*, const char* name, int32_t nameLength, int32_t kind, int64_t, void** handle) {
    if (handle == nullptr) return hostStatusBadRequest;
    *handle = nullptr;
    if (name == nullptr || nameLength <= 0) return hostStatusUnknownFormat;
    std::string_view wanted(name, static_cast<std::size_t>(nameLength));
    while (!wanted.empty() && wanted.back() == ' ') wanted.remove_suffix(1);
    for (const FormatRecord& record : formatRecords) {
        if (record.kind == kind && sameName(wanted, record.name)) {
            *handle = const_cast<FormatRecord*>(&record);
            return 0;
        }
    }
    return hostStatusUnknownFormat;
}

int32_t xfxbpn(FormatRequest* request, void* handle) {
    if (request == nullptr || recordOf(handle, formatKind) == nullptr || request->source == nullptr ||
        request->destination == nullptr) {
        return hostStatusBadRequest;
    }
    if (request->destinationLength != 0 && request->destinationLength < request->width) return hostStatusBadRequest;
    double value = 0;
    std::memcpy(&value, request->source, sizeof value);
    return writeDateTime(value, request->width, static_cast<char*>(request->destination));
}

int32_t xfxbin(FormatRequest* request, void* handle) {
    if (request == nullptr || recordOf(handle, informatKind) == nullptr || request->destination == nullptr ||
        request->sourceLength < 0 || (request->source == nullptr && request->sourceLength > 0)) {
        return hostStatusBadRequest;
    }
    std::string_view text;
    if (request->sourceLength > 0) {
        text = std::string_view(static_cast<const char*>(request->source),
                                static_cast<std::size_t>(request->sourceLength));
    }
    double value = 0;
    int32_t status = readDateTime(text, value);
    if (status == 0) std::memcpy(request->destination, &value, sizeof value);
    return status;
}

}  // namespace

void installFormatRoutines(Host& host) {
    installRoutine<XfrnameFunction>(host, serviceVector, xfrnameSlot, xfrname);
    installRoutine<FormatByHandleFunction>(host, serviceVector, xfxbpnSlot, xfxbpn);
    installRoutine<FormatByHandleFunction>(host, serviceVector, xfxbinSlot, xfxbin);
}

}  // namespace zxhost

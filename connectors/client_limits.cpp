/*
 * Overwrites the fields of a ClientLimits with what the environment sets, one variable after
 * another. A variable's text must pass a strict digit parser before its field is touched, so an
 * unset, empty or unreadable one leaves the field as the caller passed it.
 */
#include "connectors/client_limits.h"

#include <cstdlib>
#include <limits>
#include <string_view>

#include "protocol/escaped_text.h"

namespace zxconnectors {

namespace {

// A whole number from 1 up, digits only; false for anything else, an
// overflow included.
bool readCount(std::string_view text, std::size_t& count) {
    if (text.empty()) return false;
    std::size_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return false;
        std::size_t next = static_cast<std::size_t>(digit - '0');
        // Tested before multiplying, as the product could wrap around to a small value. Were the
        // maximum 255, 25 followed by a 6 would be refused, since (255 - 6) / 10 is 24.
        if (value > (std::numeric_limits<std::size_t>::max() - next) / 10) return false;
        value = value * 10 + next;
    }
    if (value == 0) return false;
    count = value;
    return true;
}

bool readVariable(const char* name, std::size_t& limit, std::string& reason) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return true;  // the default stands
    if (readCount(value, limit)) return true;
    reason = std::string(name) + " is \"" + zxprotocol::escapedText(value) +
             "\", which is not a whole number from 1 up";
    return false;
}

}  // namespace

bool clientLimitsFromEnvironment(ClientLimits& limits, std::string& reason) {
    // Stops at the first variable that does not read; fields before it may already be changed when
    // this returns false.
    return readVariable(replyBytesVariable, limits.replyBytes, reason) &&
           readVariable(headerBytesVariable, limits.headerBytes, reason) &&
           readVariable("ZXSRV_MAX_REPLY_ROWS", limits.decode.rows, reason) &&
           readVariable("ZXSRV_MAX_REPLY_VALUES", limits.decode.values, reason) &&
           readVariable("ZXSRV_MAX_FIELDS", limits.decode.fields, reason) &&
           readVariable("ZXSRV_MAX_DEPTH", limits.decode.nestingDepth, reason);
}

}  // namespace zxconnectors

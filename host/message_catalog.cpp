/*
 * Maps a message number of one set to the format that formatLog renders. The formats sit in a
 * constant table sorted by number, which messageFormat searches by halving. Each format opens with
 * a directive that sets its severity, error or warning, and its remaining directives fix the order
 * and kind of the inserts a caller has to supply.
 */
#include "host/message_catalog.h"

#include <algorithm>
#include <array>

#include "platform/messages.h"

namespace zxhost {

namespace {

// The format views a string literal, so the view messageFormat returns stays valid for the whole
// run.
struct CatalogEntry {
    int32_t number;
    std::string_view format;
};

// Message set 716, in number order.
constexpr std::array<CatalogEntry, 20> serviceMessages = {{
    {messageConnectFailed, "%3zCould not connect to the data-management server %s on port %d."},
    {messageColumnNotBound, "%3zThe service field %s could not be bound to a column of the table."},
    {messageConnectorError, "%3z%s: %s %s"},
    {messageServerUnreachable, "%3zThe data-management server could not be reached."},
    {messageCredentialsRefused, "%3zThe data-management server refused the user name or password."},
    {messageReplyNotUnderstood, "%3zThe reply of the data-management server could not be understood."},
    {messageVersionUnreadable, "%3zThe version of the data-management server could not be read (status %d)."},
    {messageConnectorNotLoaded, "%3zThe service connector %s could not be loaded."},
    {messageTextOnNumericColumn, "%2zThe text field %s is paired with a numeric column."},
    {messageNumericOnCharacterColumn, "%2zThe numeric field %s is paired with a character column."},
    {messageValueNotTransferred, "%3zThe value of field %s in row %d of the block could not be transferred."},
    {messageOptionMalformed, "%3zThe option string ZXOPTIONS holds a malformed setting."},
    {messageInputLengthNotPositive, "%2zThe service reports a length of 0 or less for the input field %s."},
    {messageOutputLengthNotPositive, "%2zThe service reports a length of 0 or less for the output field %s."},
    {messageServerTooOld,
     "%3zThe data-management server version %d.%d at %s, port %d, is older than the lowest version accepted."},
    {messageRowNotRead, "%3zRow %d of the input table could not be read."},
    {messageTableEndedEarly, "%3zThe input table ended after %d rows, before the %d rows it reports."},
    {messageRowNotMoved, "%3zThe values of row %d of the input table could not be moved into the host variables."},
    {messageResultNotMoved, "%3zThe values of row %d of the output table could not be moved out of the host variables."},
    {messageRowsNotWritten, "%3z%d rows could not be written to the output table."},
}};

}  // namespace

// Works only while the table is in ascending order of number: a new message goes in at its place
// by number, and the array's length grows with it. An entry out of order could make the search
// miss messages that are present.
std::optional<std::string_view> messageFormat(int32_t set, int32_t number) noexcept {
    // The entries do not carry their set, so it is checked once here.
    if (set != messageSet) return std::nullopt;
    auto found = std::lower_bound(serviceMessages.begin(), serviceMessages.end(), number,
                                  [](const CatalogEntry& entry, int32_t wanted) { return entry.number < wanted; });
    // The search yields the first entry not below the wanted number, which need not be the wanted
    // one. With numbers 10, 20 and 30, asking for 25 lands on 30 and asking for 31 lands on the
    // end; both give nothing.
    if (found == serviceMessages.end() || found->number != number) return std::nullopt;
    return found->format;
}

}  // namespace zxhost

// The host's option string, as a connector reads it: the host system option
// "ZXOPTIONS", a text of key=value settings separated by blanks, such as
// "(zxsrvprotocol=wireline connections=4)". Keys are matched whole and in
// any case; a value ends at a blank or at ")". The plain and TLS connectors
// read it through the host routine xyrcgef of the GCB they are given as
// context; without a context there is no option string.
#ifndef ZXCONNECTORS_HOST_OPTIONS_H
#define ZXCONNECTORS_HOST_OPTIONS_H

#include <optional>
#include <string>
#include <string_view>

namespace zxconnectors {

// The value of key in an option string; nothing when the key is not there,
// "" when it has no value.
std::optional<std::string> optionValueIn(std::string_view optionString, std::string_view key);

// The value of key in the host's option string; nothing without a context,
// without the option, or without the key in it.
std::optional<std::string> hostOptionValue(void* context, std::string_view key);

}  // namespace zxconnectors

#endif

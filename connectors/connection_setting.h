// How many connections a connector sends a block's parts on at once
// (parallel_delivery.h): the option string's key "connections" (read
// through the host, host_options.h; the wireline connector, given no
// context, has none), else the environment variable ZXSRV_CONNECTIONS. The
// option string wins when both are set; one that is unset or empty leaves
// the other, or the default: the machine's cores, at most 4 (1 when the
// count is not known). A value in force must be a whole number from 1 to 64,
// digits only; any other makes the connector refuse every operation, saying
// which setting is wrong and what it holds. Read when a connection opens.
#ifndef ZXCONNECTORS_CONNECTION_SETTING_H
#define ZXCONNECTORS_CONNECTION_SETTING_H

#include <optional>
#include <string>

namespace zxconnectors {

inline constexpr const char* connectionsVariable = "ZXSRV_CONNECTIONS";
inline constexpr const char* connectionsOption = "connections";
inline constexpr int mostConnections = 64;

// The default for a machine of cores cores (0: not known).
int defaultConnections(unsigned cores);
// The default for this machine.
int defaultConnections();

// The connections set by an option value and an environment value (either
// may be absent); false with a reason naming the setting and its value when
// the one in force does not read.
bool readConnections(const std::optional<std::string>& optionValue, const char* environmentValue, int& connections,
                     std::string& reason);

// The same from the host's option string (context: the host's GCB, or null)
// and the process environment.
bool connectionsFromHost(void* context, int& connections, std::string& reason);

}  // namespace zxconnectors

#endif

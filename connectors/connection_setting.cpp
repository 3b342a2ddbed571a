/*
 * Settles one number of connections from three sources in a fixed order: the host's option string,
 * the environment, then the machine's cores. The first source that holds a text decides, even when
 * that text is wrong, so a mistyped setting is reported and not silently replaced by the next one.
 * The parsing takes plain values, and only the last function reaches for the host and the
 * environment.
 */
#include "connectors/connection_setting.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "connectors/host_options.h"
#include "protocol/escaped_text.h"

namespace zxconnectors {

namespace {

constexpr int mostDefaultConnections = 4;

// A whole number from 1 to mostConnections, digits only.
bool readCount(std::string_view text, int& count) {
    if (text.empty()) return false;
    int value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return false;
        // Holding the value at 65 keeps the next step at 659 or less, so no length of digits
        // overflows an int: "1000" goes 1, 10, 65, 65 and is refused.
        value = std::min(value * 10 + (digit - '0'), mostConnections + 1);  // past the range stays past it
    }
    if (value < 1 || value > mostConnections) return false;
    count = value;
    return true;
}

std::string unreadable(const std::string& setting, std::string_view value) {
    return setting + " is \"" + zxprotocol::escapedText(value) + "\", which is not a whole number from 1 to " +
           std::to_string(mostConnections);
}

}  // namespace

int defaultConnections(unsigned cores) {
    if (cores == 0) return 1;
    // The minimum is taken while still unsigned, so the cast sees 4 at most.
    return static_cast<int>(std::min<unsigned>(cores, mostDefaultConnections));
}

int defaultConnections() { return defaultConnections(std::thread::hardware_concurrency()); }

bool readConnections(const std::optional<std::string>& optionValue, const char* environmentValue, int& connections,
                     std::string& reason) {
    if (optionValue && !optionValue->empty()) {
        if (readCount(*optionValue, connections)) return true;
        reason = unreadable(std::string("the option ") + connectionsOption, *optionValue);
        return false;
    }
    if (environmentValue != nullptr && *environmentValue != '\0') {
        if (readCount(environmentValue, connections)) return true;
        reason = unreadable(connectionsVariable, environmentValue);
        return false;
    }
    connections = defaultConnections();
    return true;
}

bool connectionsFromHost(void* context, int& connections, std::string& reason) {
    // Both sources are fetched up front, but the environment's text counts only when the option is
    // absent or empty.
    return readConnections(hostOptionValue(context, connectionsOption), std::getenv(connectionsVariable), connections,
                           reason);
}

}  // namespace zxconnectors

// Connection settings for sibling modules: the server URL built from a host
// name, and the default host, port and time-out from the host options
// "ZXSRVHOST", "ZXSRVPORT" and "ZXSRVTIMEOUT" (the time-out also from the
// environment), the protocol module and the supported server versions.
#include <cstring>
#include <limits>

#include "platform/host.h"
#include "platform/pool.h"
#include "platform/text_literal.h"
#include "settings/options.h"
#include "zxsrv.h"

namespace {

using zxsrv::TextLiteral;

constexpr char defaultHost[] = "localhost";
constexpr int32_t defaultTimeout = 10;
constexpr int32_t numberBufferSize = 16;
constexpr TextLiteral httpPrefix = "http://";
constexpr TextLiteral httpsPrefix = "https://";
constexpr TextLiteral hostOption = "ZXSRVHOST";
constexpr TextLiteral portOption = "ZXSRVPORT";
constexpr TextLiteral timeoutOption = "ZXSRVTIMEOUT";  // a host option and an environment variable
constexpr TextLiteral plainProtocolModule = "ZXSRVPL1";

// Any other status, a failing one included, counts as set; the callers then judge by the reported
// length.
bool isNoValue(int32_t status) { return status == hostStatusNoValue || status == hostStatusEmptyValue; }

bool startsWith(const char* text, int32_t length, TextLiteral prefix) {
    // The length is tested first so that memcmp stays inside a text shorter than the prefix.
    return length >= prefix.length && std::memcmp(text, prefix.text, static_cast<size_t>(prefix.length)) == 0;
}

// The option's text in a 16-byte buffer, when it is set and shorter than 16.
struct NumberText {
    bool set = false;
    bool usable = false;
    char text[numberBufferSize] = {};
    int32_t length = numberBufferSize;
};

NumberText fetchNumberOption(TextLiteral name) {
    NumberText option;
    int32_t status =
        zxsrv::host::wyrcget(name.text, name.length, 0, 0, 0, option.text, &option.length, zxsrv::host::taskHandle());
    // The length went in as the buffer's 16 bytes. A value "8080" that comes back with length 4 is
    // usable; a length still at 16, or beyond it, is set but not usable.
    option.set = !isNoValue(status);
    option.usable = option.set && option.length >= 0 && option.length < numberBufferSize;
    return option;
}

// The integer read from text, or fallback when the reader refuses it or it
// does not fit a 32-bit result.
int32_t readInteger(const char* text, int32_t length, int32_t mode, int32_t* lengthWord, int32_t fallback) {
    int64_t value = 0;
    if (zxsrv::host::wzrlchr(text, length, mode, lengthWord, &value) != 0) return fallback;
    // The reader delivers 64 bits. Without this test 4294967296 would be cut to 0 by the cast and
    // pass for a real setting.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return fallback;
    return static_cast<int32_t>(value);
}

// The last source of the time-out, asked only when the host option is not set; a variable that
// cannot be fetched or read gives 10.
int32_t timeoutFromEnvironment() {
    char text[numberBufferSize] = {};
    int32_t length = 0;
    if (zxsrv::host::wzosvar(timeoutOption.text, timeoutOption.length, text, numberBufferSize, &length) != 0) {
        return defaultTimeout;
    }
    int32_t capacity = numberBufferSize;
    return readInteger(text, length, 0, &capacity, defaultTimeout);
}

}  // namespace

extern "C" {

char* allocFullHost(const char* host) {
    if (host == nullptr) {
        char* url = static_cast<char*>(zxsrv::poolAllocate(int64_t{httpPrefix.length} + 1));
        if (url != nullptr) std::memcpy(url, httpPrefix.text, static_cast<size_t>(httpPrefix.length) + 1);
        return url;
    }
    int32_t length = wzstlen(host);
    bool isUrl = startsWith(host, length, httpsPrefix) || startsWith(host, length, httpPrefix);
    int32_t prefixLength = isUrl ? 0 : httpPrefix.length;
    char* url = static_cast<char*>(zxsrv::poolAllocate(int64_t{length} + prefixLength + 1));
    if (url == nullptr) return nullptr;
    std::memcpy(url, httpPrefix.text, static_cast<size_t>(prefixLength));
    // The extra byte carries the host's terminating zero across.
    std::memcpy(url + prefixLength, host, static_cast<size_t>(length) + 1);
    return url;
}

void freeFullHost(char* url) { zxsrv::poolFree(url); }

char* getDefaultHost(char* buffer, int32_t length) {
    if (buffer == nullptr || length <= 0) return buffer;
    int32_t reported = length;
    // reported goes in as the buffer's size and comes back as the length of the option's value,
    // which decides below where the terminator goes.
    int32_t status =
        zxsrv::host::wyrcget(hostOption.text, hostOption.length, 0, 0, 0, buffer, &reported, zxsrv::host::taskHandle());
    if (isNoValue(status)) {
        if (length >= static_cast<int32_t>(sizeof defaultHost)) {
            std::memcpy(buffer, defaultHost, sizeof defaultHost);
        } else {
            std::memcpy(buffer, defaultHost, static_cast<size_t>(length));
        }
    } else if (reported >= 0 && reported < length) {
        buffer[reported] = '\0';
    } else {
        // The value fills the buffer or is longer, so its last byte is given up for the terminator
        // and the name is cut to length - 1 characters.
        buffer[length - 1] = '\0';
    }
    return buffer;
}

// Both results are string literals, so the caller must not free them. An absent key or a value
// other than "wireline" means the plain module.
const char* getProtocolOption(void) {
    return zxsrv::readProtocolOption().is("wireline") ? "ZXSRVPL2" : plainProtocolModule.text;
}

// The fallback follows the protocol module: 21036 for ZXSRVPL1, 21037 for the wireline module. It
// serves when the port option is missing, too long for the buffer or not readable as a 32-bit
// integer.
int32_t getDefaultPort(void) {
    int32_t fallback = wzstcom(getProtocolOption(), plainProtocolModule.length, plainProtocolModule.text,
                               plainProtocolModule.length) == 0
                           ? 21036
                           : 21037;
    NumberText option = fetchNumberOption(portOption);
    if (!option.usable) return fallback;
    return readInteger(option.text, option.length, 1, &option.length, fallback);
}

int32_t getDefaultTimeout(void) {
    NumberText option = fetchNumberOption(timeoutOption);
    // Only an option that is not set leads to the environment. One that is set but unusable gives
    // 10 directly, so a bad host option is not replaced by the variable.
    if (!option.set) return timeoutFromEnvironment();
    if (!option.usable) return defaultTimeout;
    return readInteger(option.text, option.length, 1, &option.length, defaultTimeout);
}

// Selector 0 is the lowest major version and 1 the lowest minor version that isSupportedServer
// compares with; an unknown selector gives -1.
int32_t getSupportedServerVersion(int32_t which) {
    switch (which) {
        case 0: return 9;
        case 1: return -1;
        case 2: return 0;
        default: return -1;
    }
}

int32_t isSupportedServer(int32_t major, int32_t minor) {
    // The capacity of 3 just holds "off". A longer value such as "offline" keeps its full length
    // of 7 and does not match, so the check stays on.
    if (zxsrv::readOption("srvverchk", 3).is("off")) return 1;
    if (major < getSupportedServerVersion(0)) return 0;
    if (minor < 0) return 1;
    // With the minimum minor version at -1, every minor that gets here passes: 9.0 is supported,
    // while 8.5 was refused above by its major version.
    return minor >= getSupportedServerVersion(1) ? 1 : 0;
}

}  // extern "C"

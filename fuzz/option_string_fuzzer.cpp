// The option string reader over arbitrary option strings.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zxhost::Host& host = zxfuzz::fuzzHost();
    host.options().set("ZXOPTIONS", std::string(reinterpret_cast<const char*>(data), size));
    host.log().clear();
    // The empty key and the bare "=" are names an option string can hardly hold properly, so they
    // probe the edges of the key matching.
    const char* keys[] = {"zxsrvprotocol", "transcode", "srvverchk", "iwa", "", "="};
    for (const char* key : keys) {
        for (int32_t capacity : {0, 1, 3, 8, 255}) {
            char value[256];
            int32_t length = capacity;
            // On entry length is the room offered, at most 255 of the 256 bytes; after status 0 it
            // must lie within 0 to 255.
            if (getZxOption(key, wzstlen(key), value, &length) == 0 && (length < 0 || length > 255)) __builtin_trap();
        }
        int32_t length = 0;
        // A null buffer with no room is tried as well.
        getZxOption(key, wzstlen(key), nullptr, &length);
    }
    int32_t transcoding = getTranscodingOption();
    if (transcoding < 0 || transcoding > 2) __builtin_trap();
    getProtocolOption();
    isSupportedServer(8, 0);
    zxfuzz::requireEmptyPool();
    return 0;
}

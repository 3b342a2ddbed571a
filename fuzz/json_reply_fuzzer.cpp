// The JSON reply decoders a connector uses, over arbitrary bodies.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string reason;
    zxprotocol::ServerVersion version;
    zxprotocol::decodeJson(body, version, reason);
    zxprotocol::ServiceDescription description;
    zxprotocol::decodeJson(body, description, reason);
    zxprotocol::RunReply reply;
    if (zxprotocol::decodeJson(body, reply, reason)) {
        if (reply.rows.columns() != reply.outputs.size()) __builtin_trap();
        // What decodes encodes and decodes to the same reply.
        zxprotocol::RunReply again;
        if (!zxprotocol::decodeJson(zxprotocol::encodeJson(reply), again, reason) || !(again == reply)) __builtin_trap();
    }
    zxprotocol::ErrorReply error;
    zxprotocol::decodeJson(body, error, reason);
    return 0;
}

// The wireline request decoder the server uses, over arbitrary bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wireline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    if (size >= zxprotocol::frameHeaderSize) {
        uint32_t length = 0;
        zxprotocol::FrameType type{};
        zxprotocol::decodeHeader(data, length, type, reason);
    }
    std::string service, blockId;
    zxprotocol::RunRequest request;
    if (zxprotocol::decodeRunRequest(bytes, service, blockId, request, reason)) {
        if (request.rows.columns() != request.inputs.size()) __builtin_trap();
        std::string again = zxprotocol::encodeRunRequest(service, blockId, request);
        std::string service2, blockId2;
        zxprotocol::RunRequest request2;
        if (!zxprotocol::decodeRunRequest(again, service2, blockId2, request2, reason) || !(request2 == request) ||
            service2 != service || blockId2 != blockId) {
            __builtin_trap();
        }
    }
    return 0;
}

// The wireline request decoder the server uses, over arbitrary bytes:
// within the default limits, and within small ones that what decodes never
// passes.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wireline.h"

namespace {

// Two macros are enough to reach the macro limit with a short input; a request with three has to
// be refused.
zxprotocol::DecodeLimits smallLimits() {
    zxprotocol::DecodeLimits limits;
    limits.rows = 8;
    limits.values = 16;
    limits.fields = 4;
    limits.textBytes = 16;
    limits.macros = 2;
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    // decodeHeader gets a bare pointer and no size, so the input must hold a whole header before
    // the call.
    if (size >= zxprotocol::frameHeaderSize) {
        uint32_t length = 0;
        zxprotocol::FrameType type{};
        zxprotocol::decodeHeader(data, length, type, reason);
    }
    for (const zxprotocol::DecodeLimits& limits : {zxprotocol::DecodeLimits{}, smallLimits()}) {
        std::string service, blockId;
        zxprotocol::RunRequest request;
        zxprotocol::DecodeResult result = zxprotocol::decodeRunRequest(bytes, service, blockId, request, limits);
        if (!result && result.reason.empty()) __builtin_trap();
        // A refusal that gives its reason is a good outcome; the checks below apply only to an
        // accepted request.
        if (!result) continue;
        // Each row must have one value per declared input, or rows and inputs could not be matched
        // by position.
        if (request.rows.columns() != request.inputs.size()) __builtin_trap();
        if (request.rows.rows() > limits.rows || request.inputs.size() > limits.fields ||
            request.macros.size() > limits.macros || request.rows.rows() * request.rows.columns() > limits.values) {
            __builtin_trap();
        }
        std::string again = zxprotocol::encodeRunRequest(service, blockId, request);
        std::string service2, blockId2;
        zxprotocol::RunRequest request2;
        // The second decode writes to fresh objects, so equality cannot come from leftovers. The
        // service and block id are compared on their own because they are decoded beside the
        // request, not into it.
        if (!zxprotocol::decodeRunRequest(again, service2, blockId2, request2, limits) || !(request2 == request) ||
            service2 != service || blockId2 != blockId) {
            __builtin_trap();
        }
    }
    return 0;
}

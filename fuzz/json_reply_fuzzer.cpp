// The JSON reply decoders a connector uses, over arbitrary bodies: within
// the default limits, and within small ones that what decodes never passes.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json_codec.h"

namespace {

zxprotocol::DecodeLimits smallLimits() {
    zxprotocol::DecodeLimits limits;
    limits.nestingDepth = 4;
    limits.rows = 8;
    limits.values = 16;
    limits.fields = 4;
    limits.textBytes = 16;
    return limits;
}

// A refusal always says why.
void checkReason(const zxprotocol::DecodeResult& result) {
    if (!result && result.reason.empty()) __builtin_trap();
    if (result.outcome == zxprotocol::DecodeOutcome::beyondLimit && result.limit == zxprotocol::DecodeLimit::none) {
        __builtin_trap();
    }
}

// The room a decoder made, whether the body decoded or not: value slots for
// no more values than the limit (grown twice over at most), text room for
// no more than the body's bytes (the same).
void checkRoom(const zxprotocol::RunReply& reply, const zxprotocol::DecodeLimits& limits, std::size_t bodyBytes) {
    if (reply.rows.capacityBytes() > 2 * (bodyBytes + 64) + 2 * 8 * limits.values) __builtin_trap();
}

void checkWithin(const zxprotocol::RunReply& reply, const zxprotocol::DecodeLimits& limits) {
    if (reply.rows.rows() > limits.rows || reply.outputs.size() > limits.fields ||
        reply.rows.rows() * reply.rows.columns() > limits.values) {
        __builtin_trap();
    }
    for (std::size_t row = 0; row < reply.rows.rows(); ++row) {
        for (std::size_t column = 0; column < reply.rows.columns(); ++column) {
            if (reply.rows.view(row, column).size() > limits.textBytes) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const zxprotocol::DecodeLimits& limits : {zxprotocol::DecodeLimits{}, smallLimits()}) {
        zxprotocol::ServerVersion version;
        checkReason(zxprotocol::decodeJson(body, version, limits));
        zxprotocol::ServiceDescription description;
        zxprotocol::DecodeResult described = zxprotocol::decodeJson(body, description, limits);
        checkReason(described);
        if (described && (description.inputs.size() > limits.fields || description.outputs.size() > limits.fields)) {
            __builtin_trap();
        }
        zxprotocol::RunReply reply;
        zxprotocol::DecodeResult ran = zxprotocol::decodeJson(body, reply, limits);
        checkReason(ran);
        checkRoom(reply, limits, size);
        if (ran) {
            if (reply.rows.columns() != reply.outputs.size()) __builtin_trap();
            checkWithin(reply, limits);
            // What decodes encodes and decodes to the same reply.
            zxprotocol::RunReply again;
            if (!zxprotocol::decodeJson(zxprotocol::encodeJson(reply), again, limits) || !(again == reply)) {
                __builtin_trap();
            }
        }
        zxprotocol::ErrorReply error;
        checkReason(zxprotocol::decodeJson(body, error, limits));
    }
    return 0;
}

// The wireline frame and reply decoders a connector uses, over arbitrary
// bytes: within the default limits, and within small ones that what decodes
// never passes.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wireline.h"

namespace {

// Limits low enough for short inputs to reach. Rows and values bind separately: 8 rows of 2
// columns fill both exactly, while with 3 columns the sixth row would make 18 values and pass the
// 16.
zxprotocol::DecodeLimits smallLimits() {
    zxprotocol::DecodeLimits limits;
    limits.rows = 8;
    limits.values = 16;
    limits.fields = 4;
    limits.textBytes = 16;
    return limits;
}

// A refusal must say why; a success is not checked here.
void checkReason(const zxprotocol::DecodeResult& result) {
    if (!result && result.reason.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    zxprotocol::Frame frame;
    // The outcome is ignored, as either answer is acceptable for arbitrary bytes.
    zxprotocol::decodeFrame(bytes, frame, reason);
    // Every payload decoder, on the raw bytes as a payload.
    zxprotocol::ServerVersion version;
    zxprotocol::decodeVersionReply(bytes, version, reason);
    for (const zxprotocol::DecodeLimits& limits : {zxprotocol::DecodeLimits{}, smallLimits()}) {
        // Declared inside the loop, so nothing decoded under the default limits carries over into
        // the pass with the small ones.
        zxprotocol::ServiceDescription description;
        zxprotocol::DecodeResult described = zxprotocol::decodeDescribeReply(bytes, description, limits);
        checkReason(described);
        if (described) {
            if (description.inputs.size() > limits.fields || description.outputs.size() > limits.fields) {
                __builtin_trap();
            }
            zxprotocol::ServiceDescription again;
            // Round trip: what was decoded must encode to bytes that the same limits accept and
            // that decode to an equal description.
            if (!zxprotocol::decodeDescribeReply(zxprotocol::encodeDescribeReply(description), again, limits) ||
                !(again == description)) {
                __builtin_trap();
            }
        }
        zxprotocol::RunReply reply;
        zxprotocol::DecodeResult ran = zxprotocol::decodeRunReply(bytes, reply, limits);
        checkReason(ran);
        if (ran) {
            // The cell count is checked besides the row count, since few rows can still hold too
            // many values when they are wide.
            if (reply.rows.rows() > limits.rows || reply.rows.rows() * reply.rows.columns() > limits.values) {
                __builtin_trap();
            }
            zxprotocol::RunReply again;
            if (!zxprotocol::decodeRunReply(zxprotocol::encodeRunReply(reply), again, limits) || !(again == reply)) {
                __builtin_trap();
            }
        }
    }
    zxprotocol::WirelineError error;
    // The error and text decoders take no limits, so they run once, outside the loop.
    zxprotocol::decodeErrorReply(bytes, error, reason);
    std::string text;
    zxprotocol::decodeText(bytes, text, reason);
    return 0;
}

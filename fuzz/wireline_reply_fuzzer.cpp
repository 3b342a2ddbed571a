// The wireline frame and reply decoders a connector uses, over arbitrary bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wireline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    zxprotocol::Frame frame;
    zxprotocol::decodeFrame(bytes, frame, reason);
    // Every payload decoder, on the raw bytes as a payload.
    zxprotocol::ServerVersion version;
    zxprotocol::decodeVersionReply(bytes, version, reason);
    zxprotocol::ServiceDescription description;
    zxprotocol::decodeDescribeReply(bytes, description, reason);
    zxprotocol::RunReply reply;
    if (zxprotocol::decodeRunReply(bytes, reply, reason)) {
        zxprotocol::RunReply again;
        if (!zxprotocol::decodeRunReply(zxprotocol::encodeRunReply(reply), again, reason) || !(again == reply)) {
            __builtin_trap();
        }
    }
    zxprotocol::WirelineError error;
    zxprotocol::decodeErrorReply(bytes, error, reason);
    std::string text;
    zxprotocol::decodeText(bytes, text, reason);
    return 0;
}

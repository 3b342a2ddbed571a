// Reading one wireline frame in a test, through whatever reads exactly N
// bytes from its connection (a scripted peer's socket, a client that waits
// with a deadline), so that each keeps its own way of waiting.
#ifndef ZXTEST_FRAME_READING_H
#define ZXTEST_FRAME_READING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/wireline.h"

namespace zxtest {

// readExactly(std::string& out, std::size_t size) fills out with exactly size
// bytes and says true, or says false when the connection ends (or its wait
// runs out) first. The frame, or nothing when the bytes end first or the
// header does not decode.
template <class ReadExactly>
std::optional<zxprotocol::Frame> readFrame(ReadExactly&& readExactly) {
    std::string header;
    if (!readExactly(header, zxprotocol::frameHeaderSize)) return std::nullopt;
    uint32_t length = 0;
    zxprotocol::Frame frame;
    std::string reason;
    if (!zxprotocol::decodeHeader(reinterpret_cast<const unsigned char*>(header.data()), length, frame.type, reason)) {
        return std::nullopt;
    }
    if (!readExactly(frame.payload, std::size_t{length} - 2)) return std::nullopt;
    return frame;
}

}  // namespace zxtest

#endif

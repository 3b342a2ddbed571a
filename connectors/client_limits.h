// What a connector accepts from a server before it refuses the reply as
// beyond its limits. Every limit is checked as the reply arrives, before it
// is buffered or rows are built from it, so that a hostile server cannot make
// the connector (and the host process it runs in) hold more than these allow.
//
// Each limit is read from the environment when the connector is made:
//
//   ZXSRV_MAX_REPLY_BYTES   bytes of a reply body after decompression, or of a wireline reply frame
//   ZXSRV_MAX_HEADER_BYTES  bytes of an HTTP reply's status line and headers, every line counted
//   ZXSRV_MAX_REPLY_ROWS    rows of one reply
//   ZXSRV_MAX_REPLY_VALUES  values of one reply (rows times outputs)
//   ZXSRV_MAX_FIELDS        fields of a description, outputs of a reply
//   ZXSRV_MAX_DEPTH         arrays and objects inside one another in a JSON reply
//
// A variable that is unset or empty leaves the default; any other value
// must be a whole number from 1 up, or the connector refuses to work.
#ifndef ZXCONNECTORS_CLIENT_LIMITS_H
#define ZXCONNECTORS_CLIENT_LIMITS_H

#include <cstddef>
#include <string>

#include "protocol/decode_limits.h"

namespace zxconnectors {

struct ClientLimits {
    std::size_t replyBytes = std::size_t{256} << 20;  // a reply body (decompressed) or wireline reply frame
    std::size_t headerBytes = std::size_t{64} << 10;  // an HTTP reply's status line and headers
    // Rows, values, fields and depth of a reply (defaults 1000000, 16000000,
    // 4096, 16); the text limit stays at its default.
    zxprotocol::DecodeLimits decode;
};

// The names of the variables, for messages that tell how to change a limit.
inline constexpr const char* replyBytesVariable = "ZXSRV_MAX_REPLY_BYTES";
inline constexpr const char* headerBytesVariable = "ZXSRV_MAX_HEADER_BYTES";

// The limits the environment sets; false with a reason naming the variable
// and its value when one does not read as a whole number from 1 up.
bool clientLimitsFromEnvironment(ClientLimits& limits, std::string& reason);

}  // namespace zxconnectors

#endif

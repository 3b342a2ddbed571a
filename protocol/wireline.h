// The wireline form: the same messages as binary frames over one TCP
// connection. A frame is
//
//   u32 length   bytes after this field (version, type and payload), big-endian
//   u8  version  wirelineVersion
//   u8  type     FrameType
//   payload      the message, in the primitives below
//
// Primitives: u8; u32 and i32 big-endian; text = u32 byte count + bytes;
// value = u8 (0 absent, 1 present) + text when present. Every count is
// checked against what remains of the frame before anything is read, so a
// malformed or truncated frame is refused with a reason, never read past;
// then against the decoder's limits (rows, values, fields, macros, text
// bytes), so that a count within the frame cannot make the decoder build or
// walk more than they allow (rows without columns take no bytes at all).
#ifndef ZXPROTOCOL_WIRELINE_H
#define ZXPROTOCOL_WIRELINE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/decode_limits.h"
#include "protocol/messages.h"

namespace zxprotocol {

inline constexpr uint8_t wirelineVersion = 1;
inline constexpr std::size_t frameHeaderSize = 6;           // length, version, type
inline constexpr uint32_t maximumFrameLength = 256u << 20;  // what a peer accepts

enum class FrameType : uint8_t {
    hello = 1,            // client: text SCRAM client-first message, or "" to go without credentials
    challenge = 2,        // server: text SCRAM server-first message
    proof = 3,            // client: text SCRAM client-final message
    welcome = 4,          // server: text SCRAM server-final message, or "" when no credentials are needed
    versionRequest = 5,   // client: nothing
    versionReply = 6,     // server: i32 major, i32 minor
    describeRequest = 7,  // client: text service name
    describeReply = 8,    // server: text name, fields inputs, fields outputs, u8 one row per input row (may be absent: 0)
    runRequest = 9,       // client: text service, text block id, fields inputs, macros, rows
    runReply = 10,        // server: texts outputs, rows
    errorReply = 11,      // server: i32 status (an HTTP status), text message, text detail
    goodbye = 12          // client: nothing; the connection ends
};
// fields = u32 count, then per field: text name, i32 type, i32 length
// macros = u32 count, then per macro: text name, text value
// rows   = u32 row count, u32 column count, then row by row: value per column
// texts  = u32 count, then text per entry

struct WirelineError {
    int32_t status = 0;  // the HTTP status the error stands for
    ErrorReply reply;
};

struct Frame {
    FrameType type = FrameType::goodbye;
    std::string payload;
};

// Encoding: a whole frame, header included.
std::string encodeFrame(FrameType type, std::string_view payload);
std::string encodeText(std::string_view text);  // a payload of one text
std::string encodeVersionReply(const ServerVersion& version);
std::string encodeDescribeReply(const ServiceDescription& description);
std::string encodeRunRequest(std::string_view service, std::string_view blockId, const RunRequest& request);
// The same with rows [firstRow, firstRow + rowCount) of the request's alone
// (cut to the rows there are), read in place: a part of a block is encoded
// without a copy of its rows.
std::string encodeRunRequest(std::string_view service, std::string_view blockId, const RunRequest& request,
                             std::size_t firstRow, std::size_t rowCount);
std::string encodeRunReply(const RunReply& reply);
std::string encodeErrorReply(const WirelineError& error);

// The length field of a frame header, checked: false when the version is
// not ours or the length is out of range.
bool decodeHeader(const unsigned char header[frameHeaderSize], uint32_t& length, FrameType& type, std::string& reason);
// A whole frame from bytes (header included); false on anything malformed.
bool decodeFrame(std::string_view bytes, Frame& frame, std::string& reason);

// Payloads that count rows or fields, within the limits given.
DecodeResult decodeDescribeReply(std::string_view payload, ServiceDescription& description,
                                 const DecodeLimits& limits);
DecodeResult decodeRunRequest(std::string_view payload, std::string& service, std::string& blockId,
                              RunRequest& request, const DecodeLimits& limits);
DecodeResult decodeRunReply(std::string_view payload, RunReply& reply, const DecodeLimits& limits);

// Payloads within the default limits: false with a reason when one does not decode.
bool decodeText(std::string_view payload, std::string& text, std::string& reason);
bool decodeVersionReply(std::string_view payload, ServerVersion& version, std::string& reason);
bool decodeDescribeReply(std::string_view payload, ServiceDescription& description, std::string& reason);
bool decodeRunRequest(std::string_view payload, std::string& service, std::string& blockId, RunRequest& request,
                      std::string& reason);
bool decodeRunReply(std::string_view payload, RunReply& reply, std::string& reason);
bool decodeErrorReply(std::string_view payload, WirelineError& error, std::string& reason);

}  // namespace zxprotocol

#endif

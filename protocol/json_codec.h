// The messages as JSON bodies of the HTTP wire form. Decoders never trust
// their input: a malformed, truncated or ill-shaped body is refused with a
// readable reason, never a crash or a read past the text. They read the
// body as a stream of tokens and build the message as they go, checking the
// limits at each token: a body nested deeper, or holding more rows, values,
// fields, macros or longer texts than the limits allow is refused at the
// first token past the limit, before anything more is built.
#ifndef ZXPROTOCOL_JSON_CODEC_H
#define ZXPROTOCOL_JSON_CODEC_H

#include <string>
#include <string_view>

#include "protocol/decode_limits.h"
#include "protocol/messages.h"

namespace zxprotocol {

std::string encodeJson(const ServerVersion& version);
std::string encodeJson(const ServiceDescription& description);
std::string encodeJson(const RunRequest& request);
std::string encodeJson(const RunReply& reply);
std::string encodeJson(const ErrorReply& error);

DecodeResult decodeJson(std::string_view body, ServerVersion& version, const DecodeLimits& limits);
DecodeResult decodeJson(std::string_view body, ServiceDescription& description, const DecodeLimits& limits);
DecodeResult decodeJson(std::string_view body, RunRequest& request, const DecodeLimits& limits);
DecodeResult decodeJson(std::string_view body, RunReply& reply, const DecodeLimits& limits);
DecodeResult decodeJson(std::string_view body, ErrorReply& error, const DecodeLimits& limits);

// The same within the default limits, for callers that need only to know
// whether the body decoded, and why not.
bool decodeJson(std::string_view body, ServerVersion& version, std::string& reason);
bool decodeJson(std::string_view body, ServiceDescription& description, std::string& reason);
bool decodeJson(std::string_view body, RunRequest& request, std::string& reason);
bool decodeJson(std::string_view body, RunReply& reply, std::string& reason);
bool decodeJson(std::string_view body, ErrorReply& error, std::string& reason);

}  // namespace zxprotocol

#endif

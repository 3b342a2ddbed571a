// The messages as JSON bodies of the HTTP wire form. Decoders never trust
// their input: a malformed, truncated or ill-shaped body gives false and a
// readable reason, never a crash or a read past the text.
#ifndef ZXPROTOCOL_JSON_CODEC_H
#define ZXPROTOCOL_JSON_CODEC_H

#include <string>
#include <string_view>

#include "protocol/messages.h"

namespace zxprotocol {

std::string encodeJson(const ServerVersion& version);
std::string encodeJson(const ServiceDescription& description);
std::string encodeJson(const RunRequest& request);
std::string encodeJson(const RunReply& reply);
std::string encodeJson(const ErrorReply& error);

bool decodeJson(std::string_view body, ServerVersion& version, std::string& reason);
bool decodeJson(std::string_view body, ServiceDescription& description, std::string& reason);
bool decodeJson(std::string_view body, RunRequest& request, std::string& reason);
bool decodeJson(std::string_view body, RunReply& reply, std::string& reason);
bool decodeJson(std::string_view body, ErrorReply& error, std::string& reason);

}  // namespace zxprotocol

#endif

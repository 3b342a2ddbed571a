#include "protocol/json_codec.h"

// RAPIDJSON_SSE2 stays off: the packaged library's vectorized text scans
// take the bytes 0x1A to 0x1F for ordinary ones, so its writer would send them
// raw (which is not JSON) and its reader would accept them raw.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "protocol/utf8_check.h"


namespace zxprotocol {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using Value = rapidjson::Value;

void writeString(Writer& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void writeFields(Writer& writer, const std::vector<Field>& fields) {
    writer.StartArray();
    for (const Field& field : fields) {
        writer.StartObject();
        writer.Key("name");
        writeString(writer, field.name);
        writer.Key("type");
        writer.Int(field.type);
        writer.Key("length");
        writer.Int(field.length);
        writer.EndObject();
    }
    writer.EndArray();
}

std::string finished(const rapidjson::StringBuffer& buffer) { return std::string(buffer.GetString(), buffer.GetSize()); }

void writeRows(Writer& writer, const ValueTable& rows) {
    writer.StartArray();
    for (std::size_t row = 0; row < rows.rows(); ++row) {
        writer.StartArray();
        for (std::size_t column = 0; column < rows.columns(); ++column) {
            if (rows.present(row, column)) {
                writeString(writer, rows.view(row, column));
            } else {
                writer.Null();
            }
        }
        writer.EndArray();
    }
    writer.EndArray();
}

// ---- Decoding ----

// A body parsed: a document whose texts may lie in the copy of the body.
struct ParsedBody {
    std::string text;
    rapidjson::Document document;
};

bool parse(std::string_view body, ParsedBody& parsed, std::string& reason) {
    // Iterative parsing: deep nesting cannot exhaust the stack. A body that
    // is well-formed UTF-8 as a whole (nearly every one) needs no check of
    // each text's encoding, and without a NUL byte it can be parsed in place,
    // in a NUL-terminated copy; any other is parsed as it is, with that check,
    // which finds and names the fault.
    rapidjson::Document& document = parsed.document;
    if (isWellFormedUtf8(body) && body.find('\0') == std::string_view::npos) {
        parsed.text.assign(body);
        document.ParseInsitu<rapidjson::kParseIterativeFlag>(parsed.text.data());
    } else {
        constexpr unsigned checkingEncoding = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
        document.Parse<checkingEncoding>(body.data(), body.size());
    }
    if (document.HasParseError()) {
        reason = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) + " at offset " +
                 std::to_string(document.GetErrorOffset());
        return false;
    }
    if (!document.IsObject()) {
        reason = "the body is not a JSON object";
        return false;
    }
    return true;
}

const Value* member(const Value& object, const char* name) {
    auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// A text value as bytes: escapes such as a lone surrogate that decode to
// no character make the text ill-formed.
bool textOf(const Value& value, std::string_view& text) {
    text = std::string_view(value.GetString(), value.GetStringLength());
    return isWellFormedUtf8(text);
}

bool readString(const Value& object, const char* name, std::string& out, std::string& reason) {
    const Value* value = member(object, name);
    std::string_view text;
    if (value == nullptr || !value->IsString()) {
        reason = std::string("\"") + name + "\" is missing or not a text";
        return false;
    }
    if (!textOf(*value, text)) {
        reason = std::string("\"") + name + "\" is not well-formed UTF-8";
        return false;
    }
    out.assign(text);
    return true;
}

bool readInt(const Value& object, const char* name, int32_t& out, std::string& reason) {
    const Value* value = member(object, name);
    if (value == nullptr || !value->IsInt()) {
        reason = std::string("\"") + name + "\" is missing or not a 32-bit integer";
        return false;
    }
    out = value->GetInt();
    return true;
}

const Value* readArray(const Value& object, const char* name, std::string& reason) {
    const Value* value = member(object, name);
    if (value == nullptr || !value->IsArray()) {
        reason = std::string("\"") + name + "\" is missing or not an array";
        return nullptr;
    }
    return value;
}

bool readFields(const Value& object, const char* name, std::vector<Field>& fields, std::string& reason) {
    const Value* array = readArray(object, name, reason);
    if (array == nullptr) return false;
    fields.clear();
    for (const Value& item : array->GetArray()) {
        Field field;
        if (!item.IsObject() || !readString(item, "name", field.name, reason) ||
            !readInt(item, "type", field.type, reason) || !readInt(item, "length", field.length, reason)) {
            if (!item.IsObject()) reason = std::string("an entry of \"") + name + "\" is not an object";
            reason = std::string(name) + "[" + std::to_string(fields.size()) + "]: " + reason;
            return false;
        }
        fields.push_back(std::move(field));
    }
    return true;
}

bool readRows(const Value& object, std::size_t width, ValueTable& rows, std::string& reason) {
    const Value* array = readArray(object, "rows", reason);
    if (array == nullptr) return false;
    rows.reset(width);
    std::size_t index = 0;
    for (const Value& row : array->GetArray()) {
        if (!row.IsArray() || row.Size() != width) {
            reason = "row " + std::to_string(index) + " does not hold " + std::to_string(width) + " values";
            return false;
        }
        rows.addRow();
        for (rapidjson::SizeType column = 0; column < row.Size(); ++column) {
            const Value& value = row[column];
            std::string_view text;
            if (value.IsString()) {
                if (!textOf(value, text)) {
                    reason = "row " + std::to_string(index) + ", value " + std::to_string(column) +
                             " is not well-formed UTF-8";
                    return false;
                }
                rows.set(column, text);
            } else if (!value.IsNull()) {
                reason = "row " + std::to_string(index) + ", value " + std::to_string(column) +
                         " is neither a text nor null";
                return false;
            }
        }
        ++index;
    }
    return true;
}

}  // namespace

std::string encodeJson(const ServerVersion& version) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("major");
    writer.Int(version.major);
    writer.Key("minor");
    writer.Int(version.minor);
    writer.EndObject();
    return finished(buffer);
}

std::string encodeJson(const ServiceDescription& description) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("name");
    writeString(writer, description.name);
    writer.Key("inputs");
    writeFields(writer, description.inputs);
    writer.Key("outputs");
    writeFields(writer, description.outputs);
    writer.EndObject();
    return finished(buffer);
}

std::string encodeJson(const RunRequest& request) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("inputs");
    writeFields(writer, request.inputs);
    writer.Key("rows");
    writeRows(writer, request.rows);
    writer.Key("macros");
    writer.StartArray();
    for (const Macro& macro : request.macros) {
        writer.StartObject();
        writer.Key("name");
        writeString(writer, macro.first);
        writer.Key("value");
        writeString(writer, macro.second);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return finished(buffer);
}

std::string encodeJson(const RunReply& reply) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("outputs");
    writer.StartArray();
    for (const std::string& name : reply.outputs) writeString(writer, name);
    writer.EndArray();
    writer.Key("rows");
    writeRows(writer, reply.rows);
    writer.EndObject();
    return finished(buffer);
}

std::string encodeJson(const ErrorReply& error) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("error");
    writer.StartObject();
    writer.Key("message");
    writeString(writer, error.message);
    writer.Key("detail");
    writeString(writer, error.detail);
    writer.EndObject();
    writer.EndObject();
    return finished(buffer);
}

bool decodeJson(std::string_view body, ServerVersion& version, std::string& reason) {
    ParsedBody parsed;
    const Value& document = parsed.document;
    return parse(body, parsed, reason) && readInt(document, "major", version.major, reason) &&
           readInt(document, "minor", version.minor, reason);
}

bool decodeJson(std::string_view body, ServiceDescription& description, std::string& reason) {
    ParsedBody parsed;
    const Value& document = parsed.document;
    return parse(body, parsed, reason) && readString(document, "name", description.name, reason) &&
           readFields(document, "inputs", description.inputs, reason) &&
           readFields(document, "outputs", description.outputs, reason);
}

bool decodeJson(std::string_view body, RunRequest& request, std::string& reason) {
    ParsedBody parsed;
    const Value& document = parsed.document;
    if (!parse(body, parsed, reason) || !readFields(document, "inputs", request.inputs, reason) ||
        !readRows(document, request.inputs.size(), request.rows, reason)) {
        return false;
    }
    request.macros.clear();
    const Value* macros = member(document, "macros");
    if (macros == nullptr) return true;  // no macros
    if (!macros->IsArray()) {
        reason = "\"macros\" is not an array";
        return false;
    }
    for (const Value& item : macros->GetArray()) {
        Macro macro;
        if (!item.IsObject() || !readString(item, "name", macro.first, reason) ||
            !readString(item, "value", macro.second, reason)) {
            reason = "macros[" + std::to_string(request.macros.size()) + "] is not a name and a value";
            return false;
        }
        request.macros.push_back(std::move(macro));
    }
    return true;
}

bool decodeJson(std::string_view body, RunReply& reply, std::string& reason) {
    ParsedBody parsed;
    const Value& document = parsed.document;
    if (!parse(body, parsed, reason)) return false;
    const Value* outputs = readArray(document, "outputs", reason);
    if (outputs == nullptr) return false;
    reply.outputs.clear();
    for (const Value& name : outputs->GetArray()) {
        std::string_view text;
        if (!name.IsString() || !textOf(name, text)) {
            reason = "an output name is not a well-formed text";
            return false;
        }
        reply.outputs.emplace_back(text);
    }
    return readRows(document, reply.outputs.size(), reply.rows, reason);
}

bool decodeJson(std::string_view body, ErrorReply& error, std::string& reason) {
    ParsedBody parsed;
    const Value& document = parsed.document;
    if (!parse(body, parsed, reason)) return false;
    const Value* inner = member(document, "error");
    if (inner == nullptr || !inner->IsObject()) {
        reason = "\"error\" is missing or not an object";
        return false;
    }
    if (!readString(*inner, "message", error.message, reason)) return false;
    error.detail.clear();
    const Value* detail = member(*inner, "detail");
    std::string_view text;
    if (detail != nullptr && detail->IsString() && textOf(*detail, text)) error.detail.assign(text);
    return true;
}

}  // namespace zxprotocol

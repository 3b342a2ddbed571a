#include "server/access_log_json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "protocol/utf8_check.h"

namespace zxserver {

namespace {

constexpr std::size_t shortTextBytes = 64;     // a peer's address, a user name
constexpr std::size_t requestTextBytes = 200;  // a request, a service name
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Non-ASCII written as \u escapes: no raw C1 control or bidirectional
// override reaches the terminal or the tool that reads the log.
using AsciiWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;

void writeText(AsciiWriter& writer, std::string_view text, std::size_t limit) {
    std::string safe = wellFormedText(text, limit);
    writer.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
}

void writeField(AsciiWriter& writer, const char* name, std::string_view text, std::size_t limit) {
    writer.Key(name);
    if (text.empty()) {
        writer.Null();
    } else {
        writeText(writer, text, limit);
    }
}

bool httpFront(const AccessRecord& record) { return record.form == "http" || record.form == "https"; }

// "POST /v1/services/echo/run": the method, then the path (which may hold blanks).
void writeHttpRequest(AsciiWriter& writer, std::string_view request) {
    std::size_t blank = request.find(' ');
    bool whole = blank != std::string_view::npos && blank > 0;
    writeField(writer, "method", whole ? request.substr(0, blank) : std::string_view(), shortTextBytes);
    writeField(writer, "path", whole ? request.substr(blank + 1) : std::string_view(), requestTextBytes);
}

// "run echo": the kind, without the service that follows it.
void writeWirelineKind(AsciiWriter& writer, std::string_view request, const std::string& service) {
    std::string_view kind = request;
    std::string suffix = " " + service;
    if (kind.size() >= suffix.size() && kind.substr(kind.size() - suffix.size()) == suffix) {
        kind.remove_suffix(suffix.size());
    }
    writeField(writer, "kind", kind, shortTextBytes);
}

}  // namespace

std::string wellFormedText(std::string_view text, std::size_t limit) {
    if (text.size() > limit) {
        std::size_t cut = limit;
        // Back to the start of the character the cut falls in (at most three continuation bytes).
        for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
            --cut;
        }
        text = text.substr(0, cut);
    }
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t good = zxprotocol::wellFormedUtf8Prefix(text);
        out.append(text.substr(0, good));
        if (good == text.size()) break;
        out.append(replacement);
        text.remove_prefix(good + 1);
    }
    return out;
}

std::string formatAccessJson(const AccessRecord& record, std::chrono::system_clock::time_point when) {
    rapidjson::StringBuffer buffer;
    AsciiWriter writer(buffer);
    writer.StartObject();
    writer.Key("time");
    std::string stamp = accessTimestamp(when);
    writer.String(stamp.data(), static_cast<rapidjson::SizeType>(stamp.size()));
    writeField(writer, "peer", record.peer, shortTextBytes);
    writeField(writer, "front", record.form, shortTextBytes);
    writeField(writer, "user", record.user == "-" ? std::string_view() : std::string_view(record.user),
               shortTextBytes);
    writeField(writer, "request", record.request == "-" ? std::string_view() : std::string_view(record.request),
               requestTextBytes);
    writeField(writer, "event", record.event, shortTextBytes);
    // An event is no request: it has nothing to take apart.
    std::string_view request = record.event.empty() ? std::string_view(record.request) : std::string_view();
    if (httpFront(record)) {
        writeHttpRequest(writer, request);
    } else {
        writeWirelineKind(writer, request, record.service);
    }
    writeField(writer, "service", record.service, requestTextBytes);
    writer.Key("status");
    writer.Int(record.status);
    writer.Key("rows");
    writer.Uint64(record.rows);
    writer.Key("bytes");
    writer.Uint64(record.bytes);
    writer.Key("duration_ms");
    writer.Int64(record.milliseconds);
    writer.EndObject();
    // The writer leaves DEL as it is; it can stand only inside a string, where its escape means the same.
    std::string line;
    line.reserve(buffer.GetSize());
    for (char character : std::string_view(buffer.GetString(), buffer.GetSize())) {
        if (character == '\x7F') {
            line += "\\u007f";
        } else {
            line += character;
        }
    }
    return line;
}

}  // namespace zxserver

#include "tools/jsonl_renderer.h"

#include <array>
#include <cmath>
#include <cstring>

#include "tools/cell_text.h"

namespace zxrun {

namespace {

constexpr std::string_view nullValue = "null";

// The escape of every byte that needs one; empty for the others.
constexpr std::array<std::string_view, 256> escapes = [] {
    std::array<std::string_view, 256> table{};
    constexpr std::string_view controls[] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    for (size_t byte = 0; byte < 0x20; ++byte) table[byte] = controls[byte];
    table['"'] = "\\\"";
    table['\\'] = "\\\\";
    table[0x7F] = "\\u007f";
    return table;
}();

constexpr uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ULL * byte; }

// Whether any of the word's bytes is below 0x20, or is '"', '\' or 0x7F
// (the classic tests for a zero byte and for a byte below n).
bool holdsEscapedByte(uint64_t word) {
    auto holds = [word](unsigned char byte) {
        uint64_t differing = word ^ everyByte(byte);
        return (differing - everyByte(1)) & ~differing & everyByte(0x80);
    };
    uint64_t below = (word - everyByte(0x20)) & ~word & everyByte(0x80);
    return (below | holds('"') | holds('\\') | holds(0x7F)) != 0;
}

// Eight bytes at a time: most texts need no escape, and are looked at once.
bool needsEscapes(std::string_view text) {
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (holdsEscapedByte(word)) return true;
    }
    for (; at < text.size(); ++at) {
        if (!escapes[static_cast<unsigned char>(text[at])].empty()) return true;
    }
    return false;
}

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        std::string_view escape = escapes[static_cast<unsigned char>(c)];
        if (escape.empty()) {
            out += c;
        } else {
            out.append(escape);
        }
    }
}

// A text just appended to out (from start) is escaped where it stands; only
// a text that needs an escape is copied.
void escapeInPlace(std::string& out, size_t start) {
    std::string_view text(out.data() + start, out.size() - start);
    if (!needsEscapes(text)) return;
    std::string copy(text);
    out.resize(start);
    appendEscaped(out, copy);
}

}  // namespace

std::string jsonString(std::string_view utf8) {
    std::string text = "\"";
    appendEscaped(text, utf8);
    text += '"';
    return text;
}

JsonLinesRenderer::JsonLinesRenderer(std::vector<zxhost::TableColumn> columns, const TextCodec& codec)
    : columns_(std::move(columns)), codec_(&codec) {
    for (const zxhost::TableColumn& column : columns_) {
        keys_.push_back((keys_.empty() ? "{" : ",") + jsonString(codec_->toUtf8(column.name)) + ":");
        dateTime_.push_back(column.format == "DATETIME");
    }
}

void JsonLinesRenderer::appendValue(size_t index, const uint8_t* row, std::string& out) const {
    const zxhost::TableColumn& column = columns_[index];
    if (column.kind == zxhost::TableColumn::kindCharacterColumn) {
        std::string_view bytes(reinterpret_cast<const char*>(row + column.offset), static_cast<size_t>(column.length));
        out += '"';
        size_t start = out.size();
        codec_->appendUtf8(withoutTrailingBlanks(bytes), out);
        escapeInPlace(out, start);
        out += '"';
        return;
    }
    double value = numberAt(column, row);
    if (!std::isfinite(value)) {
        out.append(nullValue);
    } else if (!dateTime_[index]) {
        appendNumberText(out, value);
    } else {
        size_t quote = out.size();
        out += '"';
        if (appendDateTimeText(out, value) == DateTimeText::dateTime) {
            out += '"';
        } else {
            out.erase(quote, 1);  // outside the calendar: the number, as a number
        }
    }
}

void JsonLinesRenderer::appendRow(const uint8_t* row, std::string& out) const {
    if (columns_.empty()) return;
    for (size_t index = 0; index < columns_.size(); ++index) {
        out.append(keys_[index]);
        appendValue(index, row, out);
    }
    out += "}\n";
}

}  // namespace zxrun

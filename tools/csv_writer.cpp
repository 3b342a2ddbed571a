#include "tools/csv_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "host/datetime_text.h"
#include "host/number_text.h"

namespace zxrun {

namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr int32_t dateTimeWidth = 48;  // room for every fraction the host writes

// Character columns are mostly padding: it is skipped 32, then eight blanks at a time.
std::string_view withoutTrailingBlanks(std::string_view text) {
    constexpr uint64_t eightBlanks = 0x2020202020202020ULL;
    size_t end = text.size();
    while (end >= 32) {
        uint64_t words[4];
        std::memcpy(words, text.data() + end - 32, sizeof words);
        uint64_t differing = (words[0] ^ eightBlanks) | (words[1] ^ eightBlanks) | (words[2] ^ eightBlanks) |
                             (words[3] ^ eightBlanks);
        if (differing != 0) break;
        end -= 32;
    }
    while (end >= 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + end - 8, sizeof word);
        if (word != eightBlanks) break;
        end -= 8;
    }
    while (end > 0 && text[end - 1] == ' ') --end;
    return text.substr(0, end);
}

double numberAt(const zxhost::TableColumn& column, const uint8_t* row) {
    double value = 0;
    if (column.length == 8) {
        std::memcpy(&value, row + column.offset, sizeof value);
    } else {
        zxhost::loadShortNumeric(row + column.offset, column.length, value);
    }
    return value;
}

// The bytes that make a cell quoted.
constexpr std::array<bool, 256> quotedBytes = [] {
    std::array<bool, 256> bytes{};
    bytes[','] = bytes['"'] = bytes['\r'] = bytes['\n'] = true;
    return bytes;
}();

// Whether any of word's eight bytes is the byte pattern repeats (the classic
// test for a zero byte, after the word is XORed with the pattern).
constexpr uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ULL * byte; }

bool holdsByte(uint64_t word, uint64_t pattern) {
    uint64_t differing = word ^ pattern;
    return ((differing - everyByte(1)) & ~differing & everyByte(0x80)) != 0;
}

// Eight bytes at a time: most texts need no quotes, and are looked at once.
bool needsQuotes(std::string_view cell) {
    size_t at = 0;
    for (; at + 8 <= cell.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, cell.data() + at, sizeof word);
        if (holdsByte(word, everyByte(',')) || holdsByte(word, everyByte('"')) || holdsByte(word, everyByte('\r')) ||
            holdsByte(word, everyByte('\n'))) {
            return true;
        }
    }
    return std::any_of(cell.begin() + static_cast<std::ptrdiff_t>(at), cell.end(),
                       [](char c) { return quotedBytes[static_cast<unsigned char>(c)]; });
}

// Appends the cell, quoted when it holds a comma, a quote or a line break.
void appendQuoted(std::string& line, std::string_view cell) {
    if (!needsQuotes(cell)) {
        line.append(cell);
        return;
    }
    line += '"';
    for (char c : cell) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

// Whether the exponent form of a plain decimal text ("-0.00125": "-1.25e-03")
// is shorter: to_chars writes the shorter of the two, the plain one on a tie.
bool exponentFormIsShorter(std::string_view plain) {
    if (plain.front() == '-') plain.remove_prefix(1);
    if (plain.size() <= 5) return false;  // an exponent form takes 5 characters at least ("1e+05")
    size_t point = plain.find('.');
    std::string_view whole = plain.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : plain.substr(point + 1);
    int exponent = 0;
    size_t significant = 0;
    if (whole != "0") {
        exponent = static_cast<int>(whole.size()) - 1;
        // A plain text has no trailing zeros after a point; a whole number may.
        size_t kept = fraction.empty() ? whole.find_last_not_of('0') + 1 : whole.size();
        significant = kept + fraction.size();
    } else if (!fraction.empty()) {
        size_t zeros = fraction.find_first_not_of('0');
        exponent = -static_cast<int>(zeros) - 1;
        significant = fraction.size() - zeros;
    } else {
        significant = 1;  // zero: "0e+00"
    }
    size_t exponentDigits = std::abs(exponent) >= 100 ? 3 : 2;
    size_t exponentForm = significant + (significant > 1 ? 1 : 0) + 2 + exponentDigits;
    return exponentForm < plain.size();
}

// Numbers and date-times never need quotes. The plain text of most numbers
// comes from writeShortFixed, far cheaper than to_chars's general method,
// which writes every other.
void appendNumber(std::string& line, double value) {
    if (std::isnan(value)) return;
    char text[64];
    size_t length = zxhost::writeShortFixed(value, text);
    if (length == 0 || exponentFormIsShorter(std::string_view(text, length))) {
        length = static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
    }
    line.append(text, length);
}

void appendDateTime(std::string& line, double value) {
    if (std::isnan(value)) return;
    // Whole seconds (most date-times) have no fraction: the 19 characters
    // of YYYY-MM-DDThh:mm:ss are written as they are, with no blanks to trim.
    if (value == std::trunc(value) && value >= zxhost::earliestDateTime && value < zxhost::dateTimeLimit) {
        size_t at = line.size();
        line.resize(at + zxhost::shortestDateTimeWidth);
        if (zxhost::writeDateTime(value, zxhost::shortestDateTimeWidth, line.data() + at) == 0) return;
        line.resize(at);
    }
    char text[dateTimeWidth];
    if (zxhost::writeDateTime(value, dateTimeWidth, text) != 0) {
        appendNumber(line, value);  // outside the calendar: the number itself
        return;
    }
    line.append(withoutTrailingBlanks(std::string_view(text, sizeof text)));
}

class StreamLineSink : public CsvLineSink {
public:
    explicit StreamLineSink(std::ostream& out) : out_(&out) {}
    void header(std::string_view line) override { write(line); }
    void row(std::string_view line) override { write(line); }
    bool flush() override {
        out_->flush();
        return static_cast<bool>(*out_);
    }

private:
    void write(std::string_view line) { out_->write(line.data(), static_cast<std::streamsize>(line.size())); }

    std::ostream* out_;
};

// A cell just appended to out (from start) that needs quotes is quoted in
// place: the string grows by its quotes, and its bytes move back from the end.
void quoteInPlace(std::string& out, size_t start) {
    std::string_view cell(out.data() + start, out.size() - start);
    if (!needsQuotes(cell)) return;
    size_t quotes = static_cast<size_t>(std::count(cell.begin(), cell.end(), '"'));
    size_t oldEnd = out.size();
    out.resize(oldEnd + quotes + 2);
    size_t to = out.size();
    out[--to] = '"';
    for (size_t from = oldEnd; from > start;) {
        char c = out[--from];
        out[--to] = c;
        if (c == '"') out[--to] = '"';
    }
    out[--to] = '"';
}

}  // namespace

CsvWriter::CsvWriter(std::ostream& out, const TextCodec& codec)
    : streamSink_(std::make_unique<StreamLineSink>(out)), sink_(streamSink_.get()), codec_(&codec) {}

std::string quoteCell(std::string_view cell) {
    std::string quoted;
    appendQuoted(quoted, cell);
    return quoted;
}

std::string numberCell(double value) {
    std::string text;
    appendNumber(text, value);
    return text;
}

std::string dateTimeCell(double value) {
    std::string text;
    appendDateTime(text, value);
    return text;
}

CsvRowRenderer::CsvRowRenderer(std::vector<zxhost::TableColumn> columns, const TextCodec& codec)
    : columns_(std::move(columns)), codec_(&codec) {
    for (const zxhost::TableColumn& column : columns_) dateTime_.push_back(column.format == "DATETIME");
}

void CsvRowRenderer::appendHeader(std::string& out) const {
    if (columns_.empty()) return;
    for (size_t index = 0; index < columns_.size(); ++index) {
        if (index > 0) out += ',';
        appendQuoted(out, codec_->toUtf8(columns_[index].name));
    }
    if (columns_.size() == 1 && columns_[0].name.empty()) out += "\"\"";
    out += lineEnd;
}

void CsvRowRenderer::appendCell(size_t index, const uint8_t* row, std::string& out) const {
    const zxhost::TableColumn& column = columns_[index];
    if (column.kind == zxhost::TableColumn::kindCharacterColumn) {
        std::string_view bytes(reinterpret_cast<const char*>(row + column.offset), static_cast<size_t>(column.length));
        size_t start = out.size();
        codec_->appendUtf8(withoutTrailingBlanks(bytes), out);
        quoteInPlace(out, start);
        return;
    }
    double value = numberAt(column, row);
    if (dateTime_[index]) {
        appendDateTime(out, value);
    } else {
        appendNumber(out, value);
    }
}

void CsvRowRenderer::appendRow(const uint8_t* row, std::string& out) const {
    if (columns_.empty()) return;
    size_t lastCell = 0;
    for (size_t index = 0; index < columns_.size(); ++index) {
        if (index > 0) out += ',';
        lastCell = out.size();
        appendCell(index, row, out);
    }
    // A lone empty cell is quoted, so that the row is not read as an empty line.
    if (columns_.size() == 1 && out.size() == lastCell) out += "\"\"";
    out += lineEnd;
}

const CsvRowRenderer& CsvWriter::renderer(const std::vector<zxhost::TableColumn>& columns) {
    if (!renderer_) renderer_.emplace(columns, *codec_);
    return *renderer_;
}

void CsvWriter::writeHeader(const std::vector<zxhost::TableColumn>& columns) {
    headerWritten_ = true;
    if (columns.empty()) return;
    line_.clear();
    renderer(columns).appendHeader(line_);
    sink_->header(line_);
}

void CsvWriter::writeRow(const std::vector<zxhost::TableColumn>& columns, const uint8_t* row) {
    if (!headerWritten_) writeHeader(columns);
    ++rowsWritten_;
    if (columns.empty()) return;
    line_.clear();
    renderer(columns).appendRow(row, line_);
    sink_->row(line_);
}

bool CsvWriter::finish(const std::vector<zxhost::TableColumn>& columns) {
    if (!headerWritten_) writeHeader(columns);
    return sink_->flush();
}

}  // namespace zxrun

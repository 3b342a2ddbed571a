/*
 * Turns host table rows into text lines and hands each finished line to a sink. CsvWriter builds a
 * header or row in its reused line_ buffer, through a renderer made for its format at the first
 * line, then passes it to sink_, which is the caller's or its own wrapper round a stream.
 * CsvRowRenderer does the CSV part: it appends cells straight to the caller's string and quotes
 * character cells there afterwards. The header goes out before the first row, or from finish when
 * no row came, so finish belongs after the last row.
 */
#include "tools/csv_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tools/cell_text.h"

namespace zxrun {

namespace {

constexpr std::string_view lineEnd = "\r\n";

// The bytes that make a cell quoted.
constexpr std::array<bool, 256> quotedBytes = [] {
    std::array<bool, 256> bytes{};
    bytes[','] = bytes['"'] = bytes['\r'] = bytes['\n'] = true;
    return bytes;
}();

// Whether any of word's eight bytes is the byte pattern repeats (the classic
// test for a zero byte, after the word is XORed with the pattern).
constexpr uint64_t everyByte(unsigned char byte) { return 0x0101010101010101ULL * byte; }

// A matching byte becomes 0 after the XOR; subtracting 1 turns it into 0xFF, whose high bit
// survives the masks. The borrow can also flag a 0x01 byte just above a zero one, but then a real
// match exists, so the yes-or-no answer stays exact.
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
    // The last 0 to 7 bytes go through the table. The cast keeps UTF-8 bytes from 0x80 up from
    // becoming negative indexes where char is signed.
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

class StreamLineSink : public CsvLineSink {
public:
    explicit StreamLineSink(std::ostream& out) : out_(&out) {}
    void header(std::string_view line) override { write(line); }
    void row(std::string_view line) override { write(line); }
    // Writes are not checked one by one: a failed write leaves the stream's error state set, so it
    // still shows here.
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
    // Counted before the resize, which may move the string's buffer and leave cell dangling.
    size_t quotes = static_cast<size_t>(std::count(cell.begin(), cell.end(), '"'));
    size_t oldEnd = out.size();
    out.resize(oldEnd + quotes + 2);
    size_t to = out.size();
    out[--to] = '"';
    // Going backwards, to stays ahead of from by the quotes still to be doubled plus one, so no
    // unread byte is overwritten. For a"b the size grows from 3 to 6, and the result is "a""b".
    for (size_t from = oldEnd; from > start;) {
        char c = out[--from];
        out[--to] = c;
        if (c == '"') out[--to] = '"';
    }
    out[--to] = '"';
}

}  // namespace

// sink_ takes its pointer from streamSink_, so streamSink_ must stay declared before it in the
// class.
CsvWriter::CsvWriter(std::ostream& out, const TextCodec& codec, OutputFormat format)
    : streamSink_(std::make_unique<StreamLineSink>(out)), sink_(streamSink_.get()), codec_(&codec), format_(format) {}

std::string quoteCell(std::string_view cell) {
    std::string quoted;
    appendQuoted(quoted, cell);
    return quoted;
}

std::string numberCell(double value) {
    std::string text;
    appendNumberText(text, value);
    return text;
}

std::string dateTimeCell(double value) {
    std::string text;
    appendDateTimeText(text, value);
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
    // A single unnamed column would otherwise give an empty line, which CsvParser skips, taking
    // the first row for the header.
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
    // Text from this branch skips the quoting check, so it must not hold a comma, a quote or a
    // line break.
    double value = numberAt(column, row);
    if (dateTime_[index]) {
        appendDateTimeText(out, value);
    } else {
        appendNumberText(out, value);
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

const RowRenderer& CsvWriter::renderer(const std::vector<zxhost::TableColumn>& columns) {
    // Only the first call's columns count; later ones are ignored, so a writer must be given the
    // same layout throughout.
    if (!renderer_) renderer_ = makeRowRenderer(format_, columns, *codec_);
    return *renderer_;
}

void CsvWriter::writeHeader(const std::vector<zxhost::TableColumn>& columns) {
    headerWritten_ = true;
    if (columns.empty() && kept_ == nullptr) return;
    line_.clear();
    if (kept_ != nullptr) {
        kept_->appendHeader(renderer(columns), line_);
    } else {
        renderer(columns).appendHeader(line_);
    }
    // line_ stays empty when the renderer has no header to give, and the sink then gets no header
    // call.
    if (!line_.empty()) sink_->header(line_);
}

void CsvWriter::writeRow(const std::vector<zxhost::TableColumn>& columns, const uint8_t* row) {
    if (!headerWritten_) writeHeader(columns);
    ++rowsWritten_;
    // The row is counted even though a table without columns yields no line.
    if (columns.empty()) return;
    line_.clear();
    renderer(columns).appendRow(row, line_);
    sink_->row(line_);
}

void CsvWriter::writeRow(const std::vector<zxhost::TableColumn>& columns, const uint8_t* row, std::string_view kept) {
    if (!headerWritten_) writeHeader(columns);
    ++rowsWritten_;
    line_.clear();
    kept_->appendRow(renderer(columns), row, kept, line_);
    sink_->row(line_);
}

bool CsvWriter::finish(const std::vector<zxhost::TableColumn>& columns) {
    if (!headerWritten_) writeHeader(columns);
    return sink_->flush();
}

}  // namespace zxrun

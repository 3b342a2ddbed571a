#include "tools/csv_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "host/datetime_text.h"
#include "host/number_text.h"

namespace zxrun {

namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr int32_t dateTimeWidth = 48;  // room for every fraction the host writes

// Character columns are mostly padding: it is skipped eight blanks at a time.
std::string_view withoutTrailingBlanks(std::string_view text) {
    constexpr uint64_t eightBlanks = 0x2020202020202020ULL;
    size_t end = text.size();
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

}  // namespace

std::string quoteCell(std::string_view cell) {
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(cell);
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string numberCell(double value) {
    if (std::isnan(value)) return {};
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string dateTimeCell(double value) {
    if (std::isnan(value)) return {};
    zxhost::RenderedDateTime rendered = zxhost::formatDateTime(value, dateTimeWidth);
    if (rendered.status != 0) return numberCell(value);  // outside the calendar: the number itself
    return std::string(withoutTrailingBlanks(rendered.text));
}

std::string CsvWriter::cellText(const zxhost::TableColumn& column, const uint8_t* row) const {
    if (column.kind == zxhost::TableColumn::kindCharacterColumn) {
        std::string_view bytes(reinterpret_cast<const char*>(row + column.offset), static_cast<size_t>(column.length));
        return codec_->toUtf8(withoutTrailingBlanks(bytes));
    }
    double value = numberAt(column, row);
    return column.format == "DATETIME" ? dateTimeCell(value) : numberCell(value);
}

void CsvWriter::writeLine(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t index = 0; index < cells.size(); ++index) {
        if (index > 0) line += ',';
        line += quoteCell(cells[index]);
    }
    // A lone empty cell is quoted, so that the row is not read as an empty line.
    if (cells.size() == 1 && cells[0].empty()) line = "\"\"";
    line += lineEnd;
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
}

void CsvWriter::writeHeader(const std::vector<zxhost::TableColumn>& columns) {
    cells_.clear();
    for (const zxhost::TableColumn& column : columns) cells_.push_back(codec_->toUtf8(column.name));
    if (!cells_.empty()) writeLine(cells_);
    headerWritten_ = true;
}

void CsvWriter::writeRow(const std::vector<zxhost::TableColumn>& columns, const uint8_t* row) {
    if (!headerWritten_) writeHeader(columns);
    cells_.clear();
    for (const zxhost::TableColumn& column : columns) cells_.push_back(cellText(column, row));
    if (!cells_.empty()) writeLine(cells_);
    ++rowsWritten_;
}

bool CsvWriter::finish(const std::vector<zxhost::TableColumn>& columns) {
    if (!headerWritten_) writeHeader(columns);
    out_->flush();
    return static_cast<bool>(*out_);
}

}  // namespace zxrun

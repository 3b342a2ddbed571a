// JSON Lines output for zxrun: one JSON object per row, on a line of its own
// ending in LF, and no header line.
//
// The keys are the output column names, in the table's order; the values:
// numbers as JSON numbers in the texts the CSV output has (tools/cell_text.h),
// the missing value (and an infinity, which JSON cannot write) as null,
// DATETIME columns as JSON strings of the ISO text the CSV output has (a
// value outside the calendar as the number), character values as JSON
// strings in UTF-8 without their trailing blanks. In a string '"' and '\'
// are escaped, and so is every control byte (0x00 to 0x1F, 0x7F): as \n, \r,
// \t, \b, \f, or \u00XX. Texts come through the host's codec, whose UTF-8 is
// always well-formed (a byte run the host encoding does not read becomes
// U+FFFD), so every line is valid JSON.
#ifndef ZXRUN_JSONL_RENDERER_H
#define ZXRUN_JSONL_RENDERER_H

#include <string>
#include <string_view>
#include <vector>

#include "tools/row_renderer.h"

namespace zxrun {

// The JSON string of a UTF-8 text, with its quotes.
std::string jsonString(std::string_view utf8);

class JsonLinesRenderer final : public RowRenderer {
public:
    JsonLinesRenderer(std::vector<zxhost::TableColumn> columns, const TextCodec& codec);

    void appendHeader(std::string&) const override {}
    void appendRow(const uint8_t* row, std::string& out) const override;
    const std::vector<zxhost::TableColumn>& columns() const noexcept override { return columns_; }

private:
    void appendValue(size_t column, const uint8_t* row, std::string& out) const;

    std::vector<zxhost::TableColumn> columns_;
    std::vector<std::string> keys_;  // per column: what comes before its value, `{"NAME":` or `,"NAME":`
    std::vector<bool> dateTime_;     // per column: numeric with the DATETIME format
    const TextCodec* codec_;
};

}  // namespace zxrun

#endif

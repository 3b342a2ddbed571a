#include "tools/input_layout.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host/datetime_text.h"
#include "host/number_text.h"
#include "tools/ascii_case.h"
#include "tools/csv_parser.h"
#include "tools/input_error.h"

namespace zxrun {

namespace {

constexpr char dateTimeFormat[] = "DATETIME";

// "YYYY-MM-DD" then "T", "t" or a blank and "hh:mm": a date with a time.
bool hasDateAndTime(std::string_view text) {
    auto digits = [&](size_t from, size_t count) {
        return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(from + count),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    return text.size() >= 16 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' && digits(8, 2) &&
           (text[10] == 'T' || text[10] == 't' || text[10] == ' ') && digits(11, 2) && text[13] == ':' &&
           digits(14, 2);
}

// A cell as a message shows it: in quotes, its first 40 bytes.
std::string quotedForMessage(std::string_view cell) {
    constexpr size_t shown = 40;
    std::string text(cell.substr(0, shown));
    if (cell.size() > shown) text += "...";
    return "\"" + text + "\"";
}

struct ColumnScan {
    ColumnSpec spec;
    const SchemaColumn* schema = nullptr;
    bool allNumbers = true;
    bool allDateTimes = true;
    bool anyValue = false;
    size_t longest = 0;
};

class InputScanner {
public:
    InputScanner(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec)
        : parser_(path), schema_(schema), codec_(codec) {}

    InputLayout scan() {
        CsvRecord record;
        if (!parser_.next(record)) {
            throw InputError(parser_.path() + ": the file is empty; its first line names the columns");
        }
        readHeader(record);
        matchSchema();
        InputLayout layout;
        while (parser_.next(record)) {
            ++layout.rowCount;
            checkRecord(record);
        }
        for (ColumnScan& column : columns_) layout.columns.push_back(settle(column));
        layout.identity = parser_.identity();
        return layout;
    }

private:
    std::string place(const CsvRecord& record, size_t column) const {
        return parser_.path() + ": line " + std::to_string(record.cellLine(column)) + ", column " +
               std::to_string(column + 1) + " (" + columns_[column].spec.name + ")";
    }

    void readHeader(const CsvRecord& header) {
        for (size_t index = 0; index < header.cells.size(); ++index) {
            const std::string& name = header.cells[index];
            std::string where = parser_.path() + ": line " + std::to_string(header.cellLine(index)) + ", column " +
                                std::to_string(index + 1);
            if (name.empty()) throw InputError(where + ": the column has no name");
            refuseNul(name, where + " (the name)");
            encode(name, where + " (the name)");
            for (const ColumnScan& earlier : columns_) {
                if (equalIgnoringCase(earlier.spec.name, name)) {
                    throw InputError(where + ": the name " + name + " is taken by an earlier column");
                }
            }
            ColumnScan column;
            column.spec.name = name;
            columns_.push_back(std::move(column));
        }
    }

    void matchSchema() {
        for (const SchemaColumn& described : schema_) {
            auto found = std::find_if(columns_.begin(), columns_.end(),
                                      [&](const ColumnScan& column) { return equalIgnoringCase(column.spec.name, described.name); });
            if (found == columns_.end()) {
                throw InputError("the schema's line " + std::to_string(described.line) + " describes column " +
                                 described.name + ", which " + parser_.path() + " does not have");
            }
            found->schema = &described;
        }
    }

    // The text in the host encoding; an InputError naming where when it has none.
    std::string_view encode(std::string_view cell, const std::string& where) {
        std::string_view host;
        EncodeResult result = codec_.toHost(cell, hostText_, host);
        if (result != EncodeResult::converted) encodingFault(result, host, where);
        return host;
    }

    // The host's texts end at a NUL byte: a value holding one would reach the
    // service cut short, so it is refused before anything is sent.
    static void refuseNul(std::string_view cell, const std::string& where) {
        size_t at = cell.find('\0');
        if (at == std::string_view::npos) return;
        throw InputError(where + ": the text holds a NUL byte (at byte " + std::to_string(at + 1) +
                         "), which the host's texts cannot hold");
    }

    [[noreturn]] static void encodingFault(EncodeResult result, std::string_view host, const std::string& where) {
        if (result == EncodeResult::invalidUtf8) {
            throw InputError(where + ": the text is not valid UTF-8 (at byte " + std::to_string(host.size() + 1) + ")");
        }
        throw InputError(where + ": the text holds a character that the host encoding (Latin-1) cannot hold (after " +
                         quotedForMessage(host) + ")");
    }

    void checkRecord(const CsvRecord& record) {
        if (record.cells.size() != columns_.size()) {
            throw InputError(parser_.path() + ": line " + std::to_string(record.line) + ": the record has " +
                             std::to_string(record.cells.size()) + " cells, but the header names " +
                             std::to_string(columns_.size()) + " columns");
        }
        for (size_t index = 0; index < columns_.size(); ++index) {
            checkCell(columns_[index], record, index);
        }
    }

    // The place of a cell is written out only for a fault: most cells have none.
    void checkCell(ColumnScan& column, const CsvRecord& record, size_t index) {
        const std::string& cell = record.cells[index];
        if (std::memchr(cell.data(), '\0', cell.size()) != nullptr) refuseNul(cell, place(record, index));
        std::string_view host;
        EncodeResult result = codec_.toHost(cell, hostText_, host);
        if (result != EncodeResult::converted) encodingFault(result, host, place(record, index));
        column.longest = std::max(column.longest, host.size());
        if (host.size() > static_cast<size_t>(longestCharacterColumn)) {
            throw InputError(place(record, index) + ": the cell is " + std::to_string(host.size()) +
                             " bytes long; a column holds at most " + std::to_string(longestCharacterColumn));
        }
        if (column.schema != nullptr) {
            checkAgainstSchema(*column.schema, cell, host, record, index);
            return;
        }
        if (!column.allNumbers && !column.allDateTimes) return;  // character, whatever follows
        std::string_view text = zxhost::trimBlanks(cell);
        if (text.empty()) return;
        double value = 0;
        column.anyValue = true;
        column.allNumbers = column.allNumbers && zxhost::readNumber(cell, value) == 0;
        column.allDateTimes = column.allDateTimes && hasDateAndTime(text) && zxhost::readDateTime(cell, value) == 0;
    }

    void checkAgainstSchema(const SchemaColumn& schema, std::string_view cell, std::string_view host,
                            const CsvRecord& record, size_t index) const {
        double value = 0;
        switch (schema.kind) {
            case ColumnKind::character:
                if (schema.length && host.size() > static_cast<size_t>(*schema.length)) {
                    throw InputError(place(record, index) + ": the cell is " + std::to_string(host.size()) +
                                     " bytes long, longer than the column's length " + std::to_string(*schema.length));
                }
                return;
            case ColumnKind::numeric:
                if (zxhost::readNumber(cell, value) != 0) {
                    throw InputError(place(record, index) + ": " + quotedForMessage(cell) + " does not read as a number");
                }
                return;
            case ColumnKind::dateTime:
                if (zxhost::readDateTime(cell, value) != 0) {
                    throw InputError(place(record, index) + ": " + quotedForMessage(cell) +
                                     " does not read as an ISO 8601 date-time");
                }
                return;
        }
    }

    static ColumnSpec settle(const ColumnScan& column) {
        ColumnSpec spec = column.spec;
        if (column.schema != nullptr) {
            spec.kind = column.schema->kind;
            bool character = spec.kind == ColumnKind::character;
            spec.length = column.schema->length.value_or(character ? static_cast<int32_t>(std::max<size_t>(column.longest, 1))
                                                                   : 8);
            return spec;
        }
        if (column.anyValue && column.allNumbers) {
            spec.kind = ColumnKind::numeric;
            spec.length = 8;
        } else if (column.anyValue && column.allDateTimes) {
            spec.kind = ColumnKind::dateTime;
            spec.length = 8;
        } else {
            spec.kind = ColumnKind::character;
            spec.length = static_cast<int32_t>(std::max<size_t>(column.longest, 1));
        }
        return spec;
    }

    CsvParser parser_;
    const std::vector<SchemaColumn>& schema_;
    const TextCodec& codec_;
    std::vector<ColumnScan> columns_;
    std::string hostText_;  // a cell's conversion, when the host's encoding is not UTF-8
};

}  // namespace

InputLayout scanInput(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec) {
    return InputScanner(path, schema, codec).scan();
}

std::vector<zxhost::TableColumn> tableColumns(const InputLayout& layout, const TextCodec& codec) {
    std::vector<zxhost::TableColumn> columns;
    std::string name;
    for (const ColumnSpec& spec : layout.columns) {
        if (codec.toHost(spec.name, name) != EncodeResult::converted) {
            throw InputError("column " + spec.name + " has a name the host encoding cannot hold");
        }
        switch (spec.kind) {
            case ColumnKind::numeric:
                columns.push_back(zxhost::numericColumn(name, spec.length));
                break;
            case ColumnKind::dateTime:
                columns.push_back(zxhost::numericColumn(name, spec.length, dateTimeFormat));
                break;
            case ColumnKind::character:
                columns.push_back(zxhost::characterColumn(name, spec.length));
                break;
        }
    }
    return columns;
}

}  // namespace zxrun

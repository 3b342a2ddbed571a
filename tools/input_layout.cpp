/*
 * Works out the name, type and length of each input column, and refuses cells the host could not
 * take. readHeader gets the names, from the file or from positions; LayoutInference ties them to
 * the schema, then gathers evidence from each record passed to check. settle turns that evidence
 * into a layout, with exact lengths after a whole scan or with headroom after a sample. scanInput
 * runs these steps over a whole input, and tableColumns translates the layout into the host's
 * column descriptions.
 */
#include "tools/input_layout.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host/datetime_text.h"
#include "host/number_text.h"
#include "tools/ascii_case.h"
#include "tools/csv_parser.h"
#include "tools/input_error.h"
#include "tools/input_source.h"

namespace zxrun {

namespace {

constexpr char dateTimeFormat[] = "DATETIME";

// "YYYY-MM-DD" then "T", "t" or a blank and "hh:mm": a date with a time.
bool hasDateAndTime(std::string_view text) {
    // Does not check bounds: the size test in the return statement must come before any call.
    // "2024-05-01T09:30" has exactly the 16 characters needed, while a bare "2024-05-01" fails.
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

// The evidence gathered on one column. The two all... flags start true and can only turn false, so
// a single contrary value settles the matter. anyValue keeps a column of blanks from passing as
// numeric, and longest counts bytes in the host's encoding.
struct ColumnScan {
    ColumnSpec spec;
    const SchemaColumn* schema = nullptr;
    bool allNumbers = true;
    bool allDateTimes = true;
    bool anyValue = false;
    size_t longest = 0;
};

// The host's texts end at a NUL byte: a value holding one would reach the
// service cut short, so it is refused before anything is sent.
void refuseNul(std::string_view cell, const std::string& where) {
    size_t at = cell.find('\0');
    if (at == std::string_view::npos) return;
    throw InputError(where + ": the text holds a NUL byte (at byte " + std::to_string(at + 1) +
                     "), which the host's texts cannot hold");
}

// host is the part converted before the fault: with 6 bytes in it, the message for invalid UTF-8
// points at byte 7.
[[noreturn]] void encodingFault(EncodeResult result, std::string_view host, const std::string& where) {
    if (result == EncodeResult::invalidUtf8) {
        throw InputError(where + ": the text is not valid UTF-8 (at byte " + std::to_string(host.size() + 1) + ")");
    }
    throw InputError(where + ": the text holds a character that the host encoding (Latin-1) cannot hold (after " +
                     quotedForMessage(host) + ")");
}

}  // namespace

int32_t characterHeadroom(size_t longest) {
    // Twice the sample's longest cell leaves room for a later cell somewhat
    // longer than any in the sample (names, addresses vary by a few bytes);
    // at least 64 bytes, because short samples say little about the longest
    // cell to come; the row grows with it, so it is bounded by the column limit.
    size_t length = std::max<size_t>(longest * 2, 64);
    // A longest cell of 20 bytes gives 64, one of 50 gives 100. The limit is applied last, so it
    // also wins over the doubled length.
    return static_cast<int32_t>(std::min<size_t>(length, static_cast<size_t>(longestCharacterColumn)));
}

// Holds the schema and the codec by reference, and each ColumnScan may point into the schema's
// vector. Both must outlive the inference, and the vector must not change meanwhile.
struct LayoutInference::State {
    std::string source;
    const std::vector<SchemaColumn>& schema;
    const TextCodec& codec;
    std::vector<ColumnScan> columns;
    CaselessMap<size_t> columnNumbers;  // a header name to its column's number
    std::string hostText;  // a cell's conversion, when the host's encoding is not UTF-8

    State(std::string path, const std::vector<SchemaColumn>& described, const TextCodec& textCodec)
        : source(std::move(path)), schema(described), codec(textCodec) {}

    // The place of a cell is written out only for a fault: most cells have none.
    std::string place(const RecordBatch& batch, size_t record, size_t column) const {
        return source + ": line " + std::to_string(batch.cellLine(record, column)) + ", column " +
               std::to_string(column + 1) + " (" + columns[column].spec.name + ")";
    }

    // Fills columns and columnNumbers in header order, so a column's number is also its cell's
    // index in each record. It builds its own places for messages because place() reads the
    // column's name, which is not stored yet.
    void readHeader(const RecordBatch& header) {
        for (size_t index = 0; index < header.columns; ++index) {
            std::string_view name = header.cell(0, index);
            // The place is written out only for a fault: finding its line reads the names before.
            auto where = [&] {
                return source + ": line " + std::to_string(header.cellLine(0, index)) + ", column " +
                       std::to_string(index + 1);
            };
            if (name.empty()) throw InputError(where() + ": the column has no name");
            if (name.find('\0') != std::string_view::npos) refuseNul(name, where() + " (the name)");
            std::string_view host;
            EncodeResult result = codec.toHost(name, hostText, host);
            if (result != EncodeResult::converted) encodingFault(result, host, where() + " (the name)");
            // Inserts and tests for a duplicate in one step: nothing is inserted when the map
            // already holds an equal name.
            if (!columnNumbers.try_emplace(std::string(name), index).second) {
                throw InputError(where() + ": the name " + std::string(name) + " is taken by an earlier column");
            }
            ColumnScan column;
            column.spec.name = std::string(name);
            columns.push_back(std::move(column));
        }
    }

    // Each schema entry must find its column, but not the reverse: a column the schema leaves out
    // keeps a null pointer and has its type inferred.
    void matchSchema() {
        for (const SchemaColumn& described : schema) {
            auto found = columnNumbers.find(std::string_view(described.name));
            if (found == columnNumbers.end()) {
                throw InputError("the schema's line " + std::to_string(described.line) + " describes column " +
                                 described.name + ", which " + source + " does not have");
            }
            columns[found->second].schema = &described;
        }
    }

    // The NUL, encoding and length checks come first and apply whatever the column's type. Even a
    // column that looks numeric needs its longest cell measured, since a later value can make it
    // character: after 1 and 2 comes "n/a", and the earlier cells' lengths still count.
    void checkCell(ColumnScan& column, const RecordBatch& batch, size_t record, size_t index) {
        std::string_view cell = batch.cell(record, index);
        if (std::memchr(cell.data(), '\0', cell.size()) != nullptr) refuseNul(cell, place(batch, record, index));
        std::string_view host;
        EncodeResult result = codec.toHost(cell, hostText, host);
        if (result != EncodeResult::converted) encodingFault(result, host, place(batch, record, index));
        column.longest = std::max(column.longest, host.size());
        // The limit is on the converted text, not on the bytes in the file: an "é" takes two bytes
        // in UTF-8 but one in Latin-1.
        if (host.size() > static_cast<size_t>(longestCharacterColumn)) {
            throw InputError(place(batch, record, index) + ": the cell is " + std::to_string(host.size()) +
                             " bytes long; a column holds at most " + std::to_string(longestCharacterColumn));
        }
        // A described column is only verified. Its cells never touch the inference flags, and
        // settle takes its kind from the schema.
        if (column.schema != nullptr) {
            checkAgainstSchema(*column.schema, cell, host, batch, record, index);
            return;
        }
        if (!column.allNumbers && !column.allDateTimes) return;  // character, whatever follows
        std::string_view text = zxhost::trimBlanks(cell);
        // A blank cell says nothing about the type, so a gap among numbers does not turn the
        // column into character.
        if (text.empty()) return;
        double value = 0;
        column.anyValue = true;
        // Only the status of the reading counts; the value is thrown away. Once a flag is false,
        // the && skips further parsing for it.
        column.allNumbers = column.allNumbers && zxhost::readNumber(cell, value) == 0;
        // hasDateAndTime is stricter than the reader alone has to be: a value without a time of
        // day never makes an inferred date-time column, though a schema may still describe one.
        column.allDateTimes = column.allDateTimes && hasDateAndTime(text) && zxhost::readDateTime(cell, value) == 0;
    }

    // Throws at the first cell that does not fit the described kind. Unlike inference, it does not
    // skip blank cells: the number and date-time readers decide on them. A character column
    // without a length has nothing more to check here.
    void checkAgainstSchema(const SchemaColumn& described, std::string_view cell, std::string_view host,
                            const RecordBatch& batch, size_t record, size_t index) const {
        double value = 0;
        switch (described.kind) {
            case ColumnKind::character:
                if (described.length && host.size() > static_cast<size_t>(*described.length)) {
                    throw InputError(place(batch, record, index) + ": the cell is " + std::to_string(host.size()) +
                                     " bytes long, longer than the column's length " +
                                     std::to_string(*described.length));
                }
                return;
            case ColumnKind::numeric:
                if (zxhost::readNumber(cell, value) != 0) {
                    throw InputError(place(batch, record, index) + ": " + quotedForMessage(cell) +
                                     " does not read as a number");
                }
                return;
            case ColumnKind::dateTime:
                if (zxhost::readDateTime(cell, value) != 0) {
                    throw InputError(place(batch, record, index) + ": " + quotedForMessage(cell) +
                                     " does not read as an ISO 8601 date-time");
                }
                return;
        }
    }

    static int32_t characterLength(size_t longest, bool wholeInput) {
        // After a whole scan the longest cell is the exact need, with 1 as the least so that a
        // column of empty cells still has a length. After a sample, later cells may be longer.
        return wholeInput ? static_cast<int32_t>(std::max<size_t>(longest, 1)) : characterHeadroom(longest);
    }

    static ColumnSpec settle(const ColumnScan& column, bool wholeInput) {
        ColumnSpec spec = column.spec;
        if (column.schema != nullptr) {
            spec.kind = column.schema->kind;
            spec.described = true;
            bool character = spec.kind == ColumnKind::character;
            // The schema's length comes first. Without one, a character column whose longest cell
            // is 12 bytes gets 12 after a whole scan and 64 after a sample; the other kinds get 8.
            spec.length = column.schema->length.value_or(character ? characterLength(column.longest, wholeInput) : 8);
            return spec;
        }
        // Numbers are tried before date-times, so a column whose values all read as both becomes
        // numeric. A column without any value falls through to character.
        if (column.anyValue && column.allNumbers) {
            spec.kind = ColumnKind::numeric;
            spec.length = 8;
        } else if (column.anyValue && column.allDateTimes) {
            spec.kind = ColumnKind::dateTime;
            spec.length = 8;
        } else {
            spec.kind = ColumnKind::character;
            spec.length = characterLength(column.longest, wholeInput);
        }
        return spec;
    }
};

LayoutInference::LayoutInference(const RecordBatch& header, const std::vector<SchemaColumn>& schema,
                                 const TextCodec& codec, std::string source)
    : state_(std::make_unique<State>(std::move(source), schema, codec)) {
    state_->readHeader(header);
    // Must follow readHeader, which fills the map of names searched here.
    state_->matchSchema();
}

// Defined here because destroying the unique_ptr needs the complete State.
LayoutInference::~LayoutInference() = default;

size_t LayoutInference::columnCount() const noexcept { return state_->columns.size(); }

// The record must have a cell for each column; scanInput compares the counts before a record gets
// here. The first fault throws, leaving the record's later cells unchecked.
void LayoutInference::check(const RecordBatch& batch, size_t record) {
    for (size_t index = 0; index < state_->columns.size(); ++index) {
        state_->checkCell(state_->columns[index], batch, record, index);
    }
}

// Changes nothing in the state. Row count, identity and dialect are left for the caller to fill
// in, as scanInput does.
InputLayout LayoutInference::settle(bool wholeInput) const {
    InputLayout layout;
    layout.source = state_->source;
    for (const ColumnScan& column : state_->columns) layout.columns.push_back(State::settle(column, wholeInput));
    return layout;
}

std::string cellCountFault(const std::string& source, int64_t line, size_t cells, size_t columns) {
    return source + ": line " + std::to_string(line) + ": the record has " + std::to_string(cells) +
           " cells, but the header names " + std::to_string(columns) + " columns";
}

namespace {

// The names a table without a header has: its columns' positions.
void positionalNames(size_t columns, int64_t line, RecordBatch& header) {
    // Cells lie end to end in bytes, and cellEnds marks where each one stops: three columns give
    // "123" with ends 1, 2 and 3. The header must be empty at the start.
    for (size_t column = 1; column <= columns; ++column) {
        header.bytes += std::to_string(column);
        header.cellEnds.push_back(header.bytes.size());
    }
    header.lines.push_back(line);
}

// The last cell appended to batch.
std::string_view lastCell(const RecordBatch& batch) {
    size_t cells = batch.cellEnds.size();
    // A cell begins where the one before it ends: with ends 3 and 7, the last cell is the 4 bytes
    // from offset 3.
    size_t begin = cells > 1 ? batch.cellEnds[cells - 2] : 0;
    return std::string_view(batch.bytes).substr(begin, batch.cellEnds.back() - begin);
}

// A first record of one cell that holds ';', a TAB or '|' was most likely
// split by another delimiter than the dialect's.
void refuseLikelyOtherDelimiter(std::string_view onlyCell, int64_t line, const InputDialect& dialect,
                                const std::string& source) {
    std::string flag = delimiterHint(onlyCell, dialect);
    // No hint means the user chose the delimiter or the cell holds no other candidate, so a true
    // one-column file goes through.
    if (flag.empty()) return;
    throw InputError(source + ": line " + std::to_string(line) + ": the " +
                     (dialect.header ? "header" : "first record") + " reads as one column, " +
                     quotedForMessage(onlyCell) + ", in a file split by another delimiter: try " + flag);
}

}  // namespace

// Without a header line, the first record is already data: it is kept in records for the caller to
// process, and the names are made up from its cell count. Only header gets its column count here;
// the caller sets that of records.
size_t readHeader(CsvParser& parser, const InputDialect& dialect, RecordBatch& header, RecordBatch& records) {
    header.clear();
    RecordBatch& first = dialect.header ? header : records;
    size_t cells = parser.appendRecord(first);
    if (cells == 0) {
        throw InputError(parser.path() + (dialect.header ? ": the file is empty; its first line names the columns"
                                                         : ": the file holds no record"));
    }
    if (cells == 1) refuseLikelyOtherDelimiter(lastCell(first), first.lines.back(), dialect, parser.path());
    if (!dialect.header) positionalNames(cells, first.lines.back(), header);
    header.columns = cells;
    return cells;
}

InputLayout scanInput(const InputSource& input, const std::vector<SchemaColumn>& schema, const TextCodec& codec,
                      const InputDialect& dialect) {
    CsvParser parser(input, dialect);
    RecordBatch header;
    RecordBatch batch;
    readHeader(parser, dialect, header, batch);
    LayoutInference inference(header, schema, codec, input.name());
    batch.columns = inference.columnCount();
    int64_t rows = 0;
    // Each round checks the record read before, then reads the next. With no header line, the
    // first round thus checks the record readHeader left in the batch; otherwise the batch starts
    // empty and that step is passed over.
    for (;;) {
        if (batch.records() == 1) {
            inference.check(batch, 0);
            ++rows;
        }
        batch.clear();
        size_t cells = parser.appendRecord(batch);
        if (cells == 0) break;
        // Compared before the record reaches check, which reads one cell per column.
        if (cells != batch.columns) {
            throw InputError(cellCountFault(input.name(), batch.line(0), cells, batch.columns));
        }
    }
    // Every record has been measured by now, so character columns can have their exact lengths.
    InputLayout layout = inference.settle(true);
    layout.rowCount = rows;
    layout.identity = parser.identity();
    layout.dialect = dialect;
    return layout;
}

InputLayout scanInput(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec,
                      const InputDialect& dialect) {
    // Only this overload settles the dialect, so a path ending in ".gz" turns on decompression.
    // The other one takes the dialect as it stands.
    return scanInput(InputSource(path), schema, codec, settledFor(dialect, path));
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
                // To the host a date-time is a number too; the format is all that sets it apart
                // from a plain numeric column.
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

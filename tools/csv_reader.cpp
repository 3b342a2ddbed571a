/*
 * Loads a CSV file into fixed-width table rows in two passes. The first pass, scanInput, reads the
 * header, matches it against an optional schema, checks the cells and settles each column's kind
 * and length in an InputLayout, which tableColumns turns into the host's column descriptions. The
 * second pass, RowFeeder, opens the file again and writes one row per fill call, at offsets
 * computed from that layout, so the layout has to come from a scan of the same file. Both passes
 * pull records from CsvParser, which feeds libcsv a line at a time and queues the records its
 * callbacks complete. Faults travel as InputError up to RowFeeder::fill, which keeps the text in
 * error_ instead of throwing.
 */
#include "tools/csv_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include <csv.h>

#include "host/datetime_text.h"
#include "host/number_text.h"

namespace zxrun {

namespace {

constexpr size_t readChunk = 64 * 1024;
// The upper bound for a schema's character length and for a cell's size in the host encoding.
// Because checkCell enforces it, the longest cell of a column fits an int32_t when settle narrows
// it.
constexpr int32_t longestCharacterColumn = 32767;
// Dropped at the start of the input and of the schema text; left in place, it would become part of
// the first column's name and no lookup by that name would match.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr char dateTimeFormat[] = "DATETIME";

// Only the letters A to Z are folded; other bytes, such as those of accented UTF-8 letters, must
// be identical. The sizes are compared first because this form of std::equal reads b for the full
// length of a.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Folds ASCII letters only and does not depend on the locale; it serves the schema's keywords, so
// NUMERIC and numeric are the same word.
std::string lowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// "YYYY-MM-DD" then "T", "t" or a blank and "hh:mm": a date with a time.
bool hasDateAndTime(std::string_view text) {
    // Does no bounds check of its own: the size test has to stay first in the condition below, so
    // that the short circuit keeps these reads inside the text.
    auto digits = [&](size_t from, size_t count) {
        return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(from + count),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    // "2024-05-01T08:30" is the shortest text accepted, with 16 bytes; what follows the minutes is
    // left to readDateTime. "2024-05-01" has 10 bytes and fails, so without a schema a column of
    // plain dates does not become a date-time column.
    return text.size() >= 16 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' && digits(8, 2) &&
           (text[10] == 'T' || text[10] == 't' || text[10] == ' ') && digits(11, 2) && text[13] == ':' &&
           digits(14, 2);
}

// Keeps messages short when a cell is huge: at most 40 bytes are shown, and the dots appear only
// when something was cut, so a cell of exactly 40 bytes is shown whole.
std::string quotedForMessage(std::string_view cell) {
    constexpr size_t shown = 40;
    std::string text(cell.substr(0, shown));
    if (cell.size() > shown) text += "...";
    return "\"" + text + "\"";
}

}  // namespace

// ---- CsvRecord and CsvParser ----------------------------------------------

int64_t CsvRecord::cellLine(size_t index) const {
    int64_t cellStart = line;
    for (size_t earlier = 0; earlier < index && earlier < cells.size(); ++earlier) {
        cellStart += std::count(cells[earlier].begin(), cells[earlier].end(), '\n');
    }
    return cellStart;
}

// libcsv reads the bytes in its strict mode (a quote opens a quoted cell
// only as the cell's first byte; after a closing quote come a second quote,
// a comma or a line end; blanks belong to the cell). It is fed a line at a
// time, so that every cell and record ends while line is the line it ends
// on. Cells are written into records that are handed back and forth with
// the caller, whose strings keep their room from record to record, so that
// reading allocates nothing once it runs.
struct CsvParser::State {
    std::string path;
    std::FILE* file = nullptr;
    csv_parser parser{};
    bool parserReady = false;
    std::vector<char> buffer = std::vector<char>(readChunk);
    size_t start = 0;
    size_t end = 0;
    bool atStart = true;
    bool finished = false;
    int64_t line = 1;          // the line being fed to the parser
    int64_t recordStart = 0;   // the line the record being built began on; 0 between records
    CsvRecord building;
    size_t cellCount = 0;      // cells of the record being built
    std::deque<CsvRecord> ready;
    std::vector<CsvRecord> spare;  // records given back, to be built into again

    // Also cleans up when the CsvParser constructor throws halfway: parserReady and file tell
    // which of the two were acquired, so csv_free never sees a parser that csv_init did not set
    // up.
    ~State() {
        if (parserReady) csv_free(&parser);
        if (file != nullptr) std::fclose(file);
    }

    // libcsv calls this as each cell ends, with the State passed to csv_parse as context. The cell
    // is written over the string a recycled record already holds at that position; cells is
    // enlarged only when this record has more cells than that one had.
    static void onCell(void* data, size_t size, void* context) {
        State& state = *static_cast<State*>(context);
        CsvRecord& record = state.building;
        if (state.cellCount >= record.cells.size()) record.cells.resize(state.cellCount + 1);
        std::string& cell = record.cells[state.cellCount];
        if (data != nullptr) {
            cell.assign(static_cast<const char*>(data), size);
        } else {
            // The string may still hold a cell of an earlier record, so it has to be emptied
            // explicitly.
            cell.clear();
        }
        if (state.cellCount == 0) record.line = state.line - std::count(cell.begin(), cell.end(), '\n');
        ++state.cellCount;
    }

    static void onRecordEnd(int, void* context) {
        State& state = *static_cast<State*>(context);
        // A recycled record may have had more cells than this one; the leftovers are cut off here,
        // or they would be taken for cells of this record.
        state.building.cells.resize(state.cellCount);
        state.ready.push_back(std::move(state.building));
        // The moved-from record is reset before use, then replaced by a spare one if the caller
        // has handed any back.
        state.building = CsvRecord{};
        if (!state.spare.empty()) {
            state.building = std::move(state.spare.back());
            state.spare.pop_back();
        }
        state.cellCount = 0;
        state.recordStart = 0;
    }

    // Makes bytes available in the buffer; false at the end of the file.
    bool fill() {
        // A loop rather than a single read: when the first read yields nothing but the byte-order
        // mark, start equals end again and another read is needed before there are bytes to feed.
        while (start == end) {
            size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
            if (count == 0) {
                // fread returns 0 both at the end of the file and on an error; only ferror tells
                // them apart, and without this test a read error would pass for a shorter file.
                if (std::ferror(file)) throw InputError(path + ": cannot be read: " + std::strerror(errno));
                return false;
            }
            start = 0;
            end = count;
            if (atStart) {
                atStart = false;
                if (std::string_view(buffer.data(), count).starts_with(byteOrderMark)) start = byteOrderMark.size();
            }
        }
        return true;
    }

    // Feeds the parser up to the end of the current line (or of the buffer).
    void feedSome() {
        const char* begin = buffer.data() + start;
        size_t available = end - start;
        const void* newline = std::memchr(begin, '\n', available);
        // The line feed is part of the piece, so that a record it ends is completed while line
        // still has that line's number. Without a line feed the piece is the rest of the buffer,
        // and the same line goes on after the next fill.
        size_t length = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - begin) + 1
                                           : available;
        std::string_view piece(begin, length);
        // Pieces of line ends alone do not begin a record, so empty lines before a record do not
        // shift its start. Inside a quoted cell that spans lines recordStart is already set and
        // stays on the first line.
        if (recordStart == 0 && piece.find_first_not_of("\r\n") != std::string_view::npos) recordStart = line;
        // onCell and onRecordEnd run inside this call, so building, cellCount, recordStart and
        // ready may all have changed when it returns.
        size_t parsed = csv_parse(&parser, begin, length, &State::onCell, &State::onRecordEnd, this);
        // In strict mode libcsv stops at the byte that breaks the quoting rules and returns how
        // many bytes it took; a short count is therefore a malformed line and not a partial read.
        if (parsed != length) {
            throw InputError(path + ": line " + std::to_string(line) +
                             ": a quote inside an unquoted cell, or text after a closing quote (a quote in a cell "
                             "is written twice, inside a quoted cell)");
        }
        start += length;
        if (newline != nullptr) ++line;
    }

    void finish() {
        finished = true;
        // Ends a last record that has no line end, which may put one more record into ready. With
        // CSV_STRICT_FINI the call fails if a quoted cell is still open.
        if (csv_fini(&parser, &State::onCell, &State::onRecordEnd, this) != 0) {
            // An unclosed quote swallows everything to the end of the file, so line is by then the
            // last one; recordStart points to where the record with the open quote began.
            throw InputError(path + ": line " + std::to_string(recordStart != 0 ? recordStart : line) +
                             ": a quoted cell is not closed before the end of the file");
        }
    }
};

namespace {

// libcsv's test for blanks to strip around cells: none are, blanks belong
// to the cell.
int noBlanks(unsigned char) { return 0; }

}  // namespace

CsvParser::CsvParser(std::string path) : state_(std::make_unique<State>()) {
    state_->path = std::move(path);
    state_->file = std::fopen(state_->path.c_str(), "rb");
    if (state_->file == nullptr) throw InputError(state_->path + ": cannot be opened: " + std::strerror(errno));
    // CSV_STRICT makes misplaced quotes an error instead of accepting them as text;
    // CSV_STRICT_FINI makes csv_fini report a quoted cell left open. The two error messages above
    // depend on these flags.
    if (csv_init(&state_->parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw InputError("the CSV reader cannot start");
    state_->parserReady = true;
    // By default libcsv strips blanks and tabs around unquoted cells; this keeps them.
    csv_set_space_func(&state_->parser, noBlanks);
}

CsvParser::~CsvParser() = default;

const std::string& CsvParser::path() const noexcept { return state_->path; }

bool CsvParser::next(CsvRecord& record) {
    State& state = *state_;
    // One piece may complete no record (a quoted cell spanning lines) or several (records ended by
    // a lone CR), hence the queue. finish runs once, and whatever it completes is still handed out
    // below before false is returned.
    while (state.ready.empty() && !state.finished) {
        if (state.fill()) {
            state.feedSome();
        } else {
            state.finish();
        }
    }
    if (state.ready.empty()) return false;
    // The caller's previous record goes back to be built into again.
    std::swap(record, state.ready.front());
    // After the swap the front element holds the caller's old record. Each call adds at most one
    // spare and each completed record takes one if there is any, so the list stays small.
    state.spare.push_back(std::move(state.ready.front()));
    state.ready.pop_front();
    return true;
}

// ---- Schema ----------------------------------------------------------------

namespace {

// The words of a schema line; a word in double quotes may hold blanks (a
// quote inside is written twice).
std::vector<std::string> schemaWords(std::string_view line, const std::string& where) {
    // Blanks and tabs separate words. The line "Unit ""A""" numeric 8 yields three words: Unit
    // "A", then numeric, then 8. A quoted name has to close on its own line, since the text given
    // here is a single line.
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        std::string word;
        if (line[at] == '"') {
            ++at;
            bool closed = false;
            while (at < line.size()) {
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        word += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    closed = true;
                    break;
                }
                word += line[at++];
            }
            if (!closed) throw InputError(where + ": a quoted name is not closed");
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t') word += line[at++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

int32_t schemaLength(const std::string& word, ColumnKind kind, const std::string& where) {
    // Read and compared in 64 bits and narrowed only after the range test, so a large number is
    // reported as out of range instead of wrapping into it.
    int64_t value = 0;
    if (zxhost::readInteger(word, value) != 0) throw InputError(where + ": \"" + word + "\" is not a length");
    bool numeric = kind != ColumnKind::character;
    // The kind passed in is numeric for a DATETIME column as well, because schemaLine changes it
    // only after reading the length; date-times therefore share the numeric limits.
    int64_t low = numeric ? zxhost::shortestShortNumeric : 1;
    int64_t high = numeric ? 8 : longestCharacterColumn;
    if (value < low || value > high) {
        throw InputError(where + ": the length of a " + (numeric ? "numeric" : "character") + " column is " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not " + word);
    }
    return static_cast<int32_t>(value);
}

SchemaColumn schemaLine(const std::vector<std::string>& words, const std::string& where) {
    // Ensures that the name and the kind exist before words[0] and words[1] are read.
    if (words.size() < 2 || words.size() > 4) {
        throw InputError(where + ": a column is written as NAME numeric|character [LENGTH] [FORMAT]");
    }
    SchemaColumn column;
    column.name = words[0];
    if (column.name.empty()) throw InputError(where + ": the column name is empty");
    std::string kind = lowerCase(words[1]);
    if (kind == "numeric") {
        column.kind = ColumnKind::numeric;
    } else if (kind == "character") {
        column.kind = ColumnKind::character;
    } else {
        throw InputError(where + ": the kind is numeric or character, not \"" + words[1] + "\"");
    }
    // The optional words are taken in a fixed order: a word starting with a digit is the length,
    // the next is the format. "WHEN numeric 8 DATETIME" moves next from 2 to 3 to 4; with the
    // format before the length, a word is left over and the line is refused. A length not given
    // stays unset, and settle chooses one.
    size_t next = 2;
    if (next < words.size() && !words[next].empty() && (words[next][0] >= '0' && words[next][0] <= '9')) {
        column.length = schemaLength(words[next], column.kind, where);
        ++next;
    }
    if (next < words.size()) {
        if (lowerCase(words[next]) != "datetime") {
            throw InputError(where + ": the only format is DATETIME, not \"" + words[next] + "\"");
        }
        if (column.kind != ColumnKind::numeric) throw InputError(where + ": DATETIME is a format of numeric columns");
        column.kind = ColumnKind::dateTime;
        ++next;
    }
    if (next < words.size()) throw InputError(where + ": \"" + words[next] + "\" is not a length");
    return column;
}

}  // namespace

std::vector<SchemaColumn> parseSchema(std::string_view text, const std::string& origin) {
    std::vector<SchemaColumn> columns;
    int64_t lineNumber = 0;
    size_t at = 0;
    // A last line without a line feed ends at text.size(), which sets at one past it and stops the
    // loop. Text ending in a line feed gives one more, empty line, which is skipped. Text without
    // any column lines gives an empty result, not an error.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Done before the test for blank and comment lines, so that a first line starting with #
        // is recognised behind the mark too.
        if (lineNumber == 1 && line.starts_with(byteOrderMark)) line.remove_prefix(byteOrderMark.size());
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        std::string where = origin + ": line " + std::to_string(lineNumber);
        SchemaColumn column = schemaLine(schemaWords(line, where), where);
        // Kept for later messages: here for a name described twice, in matchSchema for a column
        // the input lacks.
        column.line = lineNumber;
        for (const SchemaColumn& earlier : columns) {
            if (sameName(earlier.name, column.name)) {
                throw InputError(where + ": column " + column.name + " is described already on line " +
                                 std::to_string(earlier.line));
            }
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<SchemaColumn> readSchema(const std::string& path) {
    // Opened in binary so that parseSchema sees the bytes as they are; it removes the CR of CRLF
    // line ends itself.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path + ": cannot be opened: " + std::strerror(errno));
    std::ostringstream text;
    text << file.rdbuf();
    // Only file is tested: inserting an empty file sets the fail bit of text, and an empty schema
    // is allowed.
    if (file.bad()) throw InputError(path + ": cannot be read");
    return parseSchema(text.str(), path);
}

// ---- First pass --------------------------------------------------------------

namespace {

// What the scan has learned of one column. allNumbers and allDateTimes start true and are cleared
// by the first value that does not fit; anyValue keeps a column of blank cells, which contradicts
// neither, from counting as numeric. The schema pointer is null for columns the schema does not
// describe.
struct ColumnScan {
    ColumnSpec spec;
    const SchemaColumn* schema = nullptr;
    bool allNumbers = true;
    bool allDateTimes = true;
    bool anyValue = false;
    size_t longest = 0;
};

// Makes one pass over the file and is good for a single scan, since its parser cannot go back. It
// refers to the caller's schema and codec, which must outlive it.
class InputScanner {
public:
    InputScanner(const std::string& path, const std::vector<SchemaColumn>& schema, const TextCodec& codec)
        : parser_(path), schema_(schema), codec_(codec) {}

    InputLayout scan() {
        CsvRecord record;
        if (!parser_.next(record)) {
            throw InputError(parser_.path() + ": the file is empty; its first line names the columns");
        }
        // The order matters: matchSchema searches the columns readHeader created, and checkRecord
        // needs both the number of columns and their schema pointers.
        readHeader(record);
        matchSchema();
        InputLayout layout;
        while (parser_.next(record)) {
            ++layout.rowCount;
            checkRecord(record);
        }
        for (ColumnScan& column : columns_) layout.columns.push_back(settle(column));
        return layout;
    }

private:
    // The line is the one the cell starts on, which in a record with line breaks in its cells may
    // lie below the record's own. The column number counts from 1.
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
            // Called only for its exception, so that a name the host cannot hold is reported with
            // its place before any data is read; tableColumns does the conversion that is used.
            encode(name, where + " (the name)");
            for (const ColumnScan& earlier : columns_) {
                if (sameName(earlier.spec.name, name)) {
                    throw InputError(where + ": the name " + name + " is taken by an earlier column");
                }
            }
            ColumnScan column;
            column.spec.name = name;
            columns_.push_back(std::move(column));
        }
    }

    void matchSchema() {
        // The schema may leave columns out, and those are settled from their contents; a described
        // column the file lacks is an error. Names match without regard to ASCII case and to
        // column order.
        for (const SchemaColumn& described : schema_) {
            auto found = std::find_if(columns_.begin(), columns_.end(),
                                      [&](const ColumnScan& column) { return sameName(column.spec.name, described.name); });
            if (found == columns_.end()) {
                throw InputError("the schema's line " + std::to_string(described.line) + " describes column " +
                                 described.name + ", which " + parser_.path() + " does not have");
            }
            // Points into the caller's vector, which must not change while the scan runs.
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

    [[noreturn]] static void encodingFault(EncodeResult result, std::string_view host, const std::string& where) {
        if (result == EncodeResult::invalidUtf8) {
            throw InputError(where + ": the text is not valid UTF-8 (at byte " + std::to_string(host.size() + 1) + ")");
        }
        throw InputError(where + ": the text holds a character that the host encoding (Latin-1) cannot hold (after " +
                         quotedForMessage(host) + ")");
    }

    void checkRecord(const CsvRecord& record) {
        // Every record must have as many cells as the header; checkCell and the second pass index
        // cells by column and rely on it.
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
        std::string_view host;
        EncodeResult result = codec_.toHost(cell, hostText_, host);
        if (result != EncodeResult::converted) encodingFault(result, host, place(record, index));
        // Lengths are measured in the host encoding, because those are the bytes stored in the
        // row; a character of two bytes in UTF-8 takes one in Latin-1.
        column.longest = std::max(column.longest, host.size());
        if (host.size() > static_cast<size_t>(longestCharacterColumn)) {
            throw InputError(place(record, index) + ": the cell is " + std::to_string(host.size()) +
                             " bytes long; a column holds at most " + std::to_string(longestCharacterColumn));
        }
        // A described column is only checked, never guessed at; longest is already updated, as
        // settle needs it when the schema gives no length.
        if (column.schema != nullptr) {
            checkAgainstSchema(*column.schema, cell, host, record, index);
            return;
        }
        if (!column.allNumbers && !column.allDateTimes) return;  // character, whatever follows
        std::string_view text = zxhost::trimBlanks(cell);
        // A blank cell is a missing value and decides nothing: a column with the cells 1, blank
        // and 2 is still numeric.
        if (text.empty()) return;
        double value = 0;
        column.anyValue = true;
        column.allNumbers = column.allNumbers && zxhost::readNumber(cell, value) == 0;
        // The stricter shape test applies only to guessing. With DATETIME in the schema, whatever
        // readDateTime accepts is taken.
        column.allDateTimes = column.allDateTimes && hasDateAndTime(text) && zxhost::readDateTime(cell, value) == 0;
    }

    void checkAgainstSchema(const SchemaColumn& schema, std::string_view cell, std::string_view host,
                            const CsvRecord& record, size_t index) const {
        double value = 0;
        switch (schema.kind) {
            case ColumnKind::character:
                // Without a length in the schema any cell within the general limit passes, and the
                // longest one becomes the length.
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

    // A schema decides first, then the contents. Guessed numbers and date-times get the full 8
    // bytes. Text gets the longest cell's length but at least 1, so a column whose cells are all
    // empty, or a file without rows, still gives a valid column: cells of 2 and 5 bytes give
    // length 5, none at all gives 1.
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
        // name is reused from column to column, so it holds the current column's converted name
        // only until the next turn of the loop.
        if (codec.toHost(spec.name, name) != EncodeResult::converted) {
            throw InputError("column " + spec.name + " has a name the host encoding cannot hold");
        }
        switch (spec.kind) {
            case ColumnKind::numeric:
                columns.push_back(zxhost::numericColumn(name, spec.length));
                break;
            case ColumnKind::dateTime:
                // A date-time is stored as a number like any other; only the format attached to
                // the column sets it apart.
                columns.push_back(zxhost::numericColumn(name, spec.length, dateTimeFormat));
                break;
            case ColumnKind::character:
                columns.push_back(zxhost::characterColumn(name, spec.length));
                break;
        }
    }
    return columns;
}

// ---- Second pass ---------------------------------------------------------------

RowFeeder::RowFeeder(const std::string& path, InputLayout layout, const TextCodec& codec)
    : parser_(std::make_unique<CsvParser>(path)), layout_(std::move(layout)), codec_(&codec) {
    // Columns lie side by side without padding: lengths 8, 5 and 3 give the offsets 0, 8 and 13 in
    // a row of 16 bytes. The caller's row buffer must hold the sum of the lengths.
    int64_t offset = 0;
    for (const ColumnSpec& column : layout_.columns) {
        offsets_.push_back(offset);
        offset += column.length;
    }
}

// False means either the end of the input or a failure, and error_ being set tells which. After a
// failure, later calls return false at once without reading on. Exceptions are turned into error_
// because none may leave a noexcept function.
bool RowFeeder::fill(uint8_t* row) noexcept {
    if (error_) return false;
    try {
        if (!headerSkipped_) {
            headerSkipped_ = true;
            if (!parser_->next(record_)) return false;
        }
        if (!parser_->next(record_)) return false;
        if (!fillFrom(record_, row)) return false;
        // Counted only once the whole row is written; a row abandoned halfway may have left bytes
        // in the buffer but is not counted.
        ++rowsRead_;
        return true;
    } catch (const std::exception& failure) {
        error_ = failure.what();
    } catch (...) {
        error_ = "the input could not be read";
    }
    return false;
}

// Repeats the checks of the first pass, because the file is read anew and may differ by now; the
// layout's lengths no longer vouch for the cells.
bool RowFeeder::fillFrom(const CsvRecord& record, uint8_t* row) {
    auto changed = [&](int64_t line) {
        error_ = parser_->path() + ": line " + std::to_string(line) + ": the file changed after it was checked";
        return false;
    };
    if (record.cells.size() != layout_.columns.size()) return changed(record.line);
    for (size_t index = 0; index < layout_.columns.size(); ++index) {
        const ColumnSpec& column = layout_.columns[index];
        const std::string& cell = record.cells[index];
        uint8_t* target = row + offsets_[index];
        if (column.kind == ColumnKind::character) {
            std::string_view host;
            // The size test protects the row: a longer cell would overwrite the next column, or
            // run past the buffer from the last one.
            if (codec_->toHost(cell, hostText_, host) != EncodeResult::converted ||
                host.size() > static_cast<size_t>(column.length)) {
                return changed(record.cellLine(index));
            }
            std::memcpy(target, host.data(), host.size());
            // Character values are padded with blanks to the column's length: "abc" in a column of
            // 5 is stored with two blanks after it.
            std::memset(target + host.size(), ' ', static_cast<size_t>(column.length) - host.size());
            continue;
        }
        double value = 0;
        int32_t status = column.kind == ColumnKind::numeric ? zxhost::readNumber(cell, value)
                                                            : zxhost::readDateTime(cell, value);
        if (status != 0) return changed(record.cellLine(index));
        if (column.length == 8) {
            // Copied bytewise because offsets follow from the lengths before them, so target need
            // not be aligned for a double.
            std::memcpy(target, &value, sizeof value);
        } else if (zxhost::storeShortNumeric(target, column.length, value) != 0) {
            return changed(record.cellLine(index));
        }
    }
    return true;
}

}  // namespace zxrun

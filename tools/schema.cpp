/*
 * Reads a schema text line by line into column descriptions and stops at the first mistake with an
 * InputError. parseSchema() cuts the text into lines and drops comments and blank ones;
 * schemaWords() splits a line into words, and schemaLine() gives them meaning by their position.
 * Each error carries the origin and line number, which parseSchema() builds once per line and
 * hands down. readSchema() only loads the file and passes its path as the origin.
 */
#include "tools/schema.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/number_text.h"
#include "tools/ascii_case.h"
#include "tools/byte_order_mark.h"
#include "tools/input_error.h"

namespace zxrun {

namespace {

// The words of a schema line; a word in double quotes may hold blanks (a
// quote inside is written twice).
std::vector<std::string> schemaWords(std::string_view line, const std::string& where) {
    // The line "a ""b""" numeric 8 gives the words a "b", numeric and 8. Quotes count only at the
    // start of a word; inside an unquoted one they are ordinary characters.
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
                    // A quote is looked at together with the next character before it may close
                    // the word, or a doubled quote would end the name early.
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
        // An empty quoted word is kept too, so that schemaLine() can reject it as an empty name.
        words.push_back(std::move(word));
    }
    return words;
}

int32_t schemaLength(const std::string& word, ColumnKind kind, const std::string& where) {
    int64_t value = 0;
    if (zxhost::readInteger(word, value) != 0) throw InputError(where + ": \"" + word + "\" is not a length");
    // The length stands before the format, so a DATETIME column still counts as numeric when its
    // length is checked.
    bool numeric = kind != ColumnKind::character;
    int64_t low = numeric ? zxhost::shortestShortNumeric : 1;
    int64_t high = numeric ? 8 : longestCharacterColumn;
    if (value < low || value > high) {
        throw InputError(where + ": the length of a " + (numeric ? "numeric" : "character") + " column is " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not " + word);
    }
    // The cast loses nothing, since the value has passed the range check.
    return static_cast<int32_t>(value);
}

SchemaColumn schemaLine(const std::vector<std::string>& words, const std::string& where) {
    if (words.size() < 2 || words.size() > 4) {
        throw InputError(where + ": a column is written as NAME numeric|character [LENGTH] [FORMAT]");
    }
    SchemaColumn column;
    column.name = words[0];
    if (column.name.empty()) throw InputError(where + ": the column name is empty");
    if (equalIgnoringCase(words[1], "numeric")) {
        column.kind = ColumnKind::numeric;
    } else if (equalIgnoringCase(words[1], "character")) {
        column.kind = ColumnKind::character;
    } else {
        throw InputError(where + ": the kind is numeric or character, not \"" + words[1] + "\"");
    }
    size_t next = 2;
    // LENGTH is optional, so the first character decides: a word that starts with a digit must be
    // a length, and anything else is tried as the format. That way both X numeric DATETIME and X
    // numeric 8 DATETIME are accepted.
    if (next < words.size() && !words[next].empty() && (words[next][0] >= '0' && words[next][0] <= '9')) {
        column.length = schemaLength(words[next], column.kind, where);
        ++next;
    }
    if (next < words.size()) {
        if (!equalIgnoringCase(words[next], "datetime")) {
            throw InputError(where + ": the only format is DATETIME, not \"" + words[next] + "\"");
        }
        // The kind must still be numeric here; only then does the format turn it into dateTime.
        if (column.kind != ColumnKind::numeric) throw InputError(where + ": DATETIME is a format of numeric columns");
        column.kind = ColumnKind::dateTime;
        ++next;
    }
    // Only a fourth word behind DATETIME gets this far, as in X numeric DATETIME 8: the order of
    // length and format is fixed.
    if (next < words.size()) throw InputError(where + ": \"" + words[next] + "\" is not a length");
    return column;
}

}  // namespace

std::vector<SchemaColumn> parseSchema(std::string_view text, const std::string& origin) {
    std::vector<SchemaColumn> columns;
    CaselessMap<int64_t> describedOn;  // a column's name to the line that describes it
    int64_t lineNumber = 0;
    size_t at = 0;
    // With <= a text that ends in a newline yields one more, empty line, which is skipped; at then
    // passes the size and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // Position and line number move on before any continue, so skipped lines still count in
        // the messages.
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The mark goes before the comment test, or a # right behind it would not be seen as the
        // first character.
        if (lineNumber == 1 && line.starts_with(byteOrderMark)) line.remove_prefix(byteOrderMark.size());
        size_t first = line.find_first_not_of(" \t");
        // Only a # that comes first on the line, after blanks at most, starts a comment; a name
        // beginning with # can be written in quotes.
        if (first == std::string_view::npos || line[first] == '#') continue;
        std::string where = origin + ": line " + std::to_string(lineNumber);
        SchemaColumn column = schemaLine(schemaWords(line, where), where);
        column.line = lineNumber;
        // try_emplace leaves an existing entry alone, so earlier gives the first line that
        // described the column, even if that line spelled it in another case.
        auto [earlier, added] = describedOn.try_emplace(column.name, lineNumber);
        if (!added) {
            throw InputError(where + ": column " + column.name + " is described already on line " +
                             std::to_string(earlier->second));
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<SchemaColumn> readSchema(const std::string& path) {
    // Binary mode hands the bytes over unchanged; parseSchema() itself removes the carriage
    // returns at line ends.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path + ": cannot be opened: " + std::strerror(errno));
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) throw InputError(path + ": cannot be read");
    return parseSchema(text.str(), path);
}

}  // namespace zxrun

// How zxrun's input file is written: its delimiter, whether its first record
// names the columns, lines above the data, comment lines, the file's own
// encoding and its compression (docs/zxrun.md, "Input: CSV tables"). One
// dialect is read by every pass over the input and by every job.
#ifndef ZXRUN_INPUT_DIALECT_H
#define ZXRUN_INPUT_DIALECT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zxrun {

struct InputDialect {
    char delimiter = ',';           // between cells
    bool delimiterGiven = false;    // the user chose it: a header read as one column is then taken as it is
    bool header = true;             // false: every record is data, the columns are named 1, 2, 3 ...
    int64_t skipLines = 0;          // lines read over before the header (or the first record)
    std::optional<char> comment;    // a line that begins with it is skipped (not inside a quoted cell)
    std::string encoding;           // the file's encoding as iconv names it; empty: UTF-8
    bool gzip = false;              // decompress the input (also chosen by a name ending in .gz)

    // The cells are read from the file as they are: no transcoding, no
    // decompression.
    bool readsBytesAsTheyAre() const noexcept { return encoding.empty() && !gzip; }
};

// The delimiter a flag's text names: one ASCII character, or a name: "\t"
// (backslash and t) and "tab", "comma", "semicolon", "pipe", "space". Nothing
// for anything else, or for a byte that cannot be a delimiter (a quote, a
// line end, NUL, a byte beyond ASCII, which would split UTF-8 characters).
std::optional<char> delimiterNamed(std::string_view text);

// Whether a byte can open a comment line: an ASCII character that is not a
// quote, a line end or NUL.
bool canOpenComment(char character);

// Whether an encoding's name means UTF-8, which is read without transcoding.
bool namesUtf8(std::string_view encoding);

// The dialect for path: gzip also when the name ends in ".gz"; the encoding
// emptied when it names UTF-8. InputError for a comment character that is
// the delimiter.
InputDialect settledFor(InputDialect dialect, std::string_view path);

// For a header read as one column with the default delimiter: the flag to
// try for the delimiter its name holds most often (';', TAB or '|'), e.g.
// "--delimiter ';'"; "" when there is none to suggest.
std::string delimiterHint(std::string_view onlyName, const InputDialect& dialect);

}  // namespace zxrun

#endif

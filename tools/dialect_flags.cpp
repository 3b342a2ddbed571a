/*
 * Registers the options that describe how the input is written and stores what they parse in the
 * caller's InputDialect. Some options store through callbacks, others bind a field directly, so
 * the dialect changes only while the command line is parsed. Both character options share one
 * helper, which turns an unusable text into a CLI11 validation error.
 */
#include "tools/dialect_flags.h"

#include <string>

namespace zxrun {

namespace {

char characterFlag(const std::string& flag, const std::string& text, bool named) {
    std::optional<char> character = named ? delimiterNamed(text) : std::optional<char>();
    // Names work for the delimiter alone: "tab" there gives a TAB, but as a comment character it
    // is three characters long and is refused.
    if (!named && text.size() == 1 && canOpenComment(text.front())) character = text.front();
    if (!character) {
        throw CLI::ValidationError(flag, "\"" + text + "\" is not one ASCII character other than a quote or a line end" +
                                             (named ? std::string(" (or tab, \\t, comma, semicolon, pipe, space)") : ""));
    }
    return *character;
}

}  // namespace

void addDialectFlags(CLI::App& command, InputDialect& dialect) {
    CLI::Option* delimiter = command.add_option_function<std::string>(
        "--delimiter",
        [&dialect](const std::string& text) {
            dialect.delimiter = characterFlag("--delimiter", text, true);
            // Recorded apart from the character, since an explicit "," equals the default:
            // delimiterHint gives no hint once this is set.
            dialect.delimiterGiven = true;
        },
        "The byte between cells (default ,): one character, or tab, \\t, comma, semicolon, pipe, space");
    CLI::Option* tab = command.add_flag_callback(
        "--tab",
        [&dialect] {
            dialect.delimiter = '\t';
            dialect.delimiterGiven = true;
        },
        "Cells are separated by TABs (--delimiter tab)");
    // Both callbacks write the same field, so giving both flags is an error instead of the later
    // one winning.
    delimiter->excludes(tab);
    tab->excludes(delimiter);
    command.add_flag_callback("--no-header", [&dialect] { dialect.header = false; },
                              "The first record is data: the columns are named by position, 1, 2, 3 ...");
    command.add_option("--skip-lines", dialect.skipLines,
                       "Lines to skip before the header (or the first record with --no-header)")
        ->check(CLI::NonNegativeNumber);
    command.add_option_function<std::string>(
        "--comment", [&dialect](const std::string& text) { dialect.comment = characterFlag("--comment", text, false); },
        "Skip the lines that begin with this character (not inside a quoted cell), e.g. #");
    command.add_option("--input-encoding", dialect.encoding,
                       "The input file's encoding (default UTF-8): latin1, windows-1252, any name iconv knows");
    command.add_flag("--gzip", dialect.gzip, "The input is gzip-compressed (implied by a name ending in .gz)");
}

}  // namespace zxrun

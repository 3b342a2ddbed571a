/*
 * Decides which characters and names a dialect accepts, and settles a dialect for a given path
 * before the input is read. One rule for usable bytes serves both delimiters and comment
 * characters. It also suggests a delimiter flag when a record came out as a single column.
 */
#include "tools/input_dialect.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tools/ascii_case.h"
#include "tools/input_error.h"

namespace zxrun {

namespace {

bool canDelimit(char character) {
    // Plain char may be signed: without the cast, a byte beyond ASCII would be negative and pass
    // the test below 0x80.
    auto byte = static_cast<unsigned char>(character);
    return byte != 0 && byte < 0x80 && character != '"' && character != '\r' && character != '\n';
}

}  // namespace

std::optional<char> delimiterNamed(std::string_view text) {
    // The names Miller's --ifs takes, and the escape users write for a TAB.
    static constexpr std::array<std::pair<std::string_view, char>, 6> names = {{
        {"\\t", '\t'}, {"tab", '\t'}, {"comma", ','}, {"semicolon", ';'}, {"pipe", '|'}, {"space", ' '},
    }};
    for (const auto& [name, delimiter] : names) {
        if (equalIgnoringCase(text, name)) return delimiter;
    }
    if (text.size() == 1 && canDelimit(text.front())) return text.front();
    return std::nullopt;
}

bool canOpenComment(char character) { return canDelimit(character); }

bool namesUtf8(std::string_view encoding) {
    return encoding.empty() || equalIgnoringCase(encoding, "utf-8") || equalIgnoringCase(encoding, "utf8");
}

InputDialect settledFor(InputDialect dialect, std::string_view path) {
    // A record whose first cell is empty would begin with the delimiter, and
    // be taken for a comment.
    if (dialect.comment && *dialect.comment == dialect.delimiter) {
        throw InputError("--comment: the comment character cannot be the delimiter");
    }
    // The suffix only turns gzip on; a flag already set stays set under any name. A path that is
    // just ".gz" does not count.
    if (path.size() > 3 && equalIgnoringCase(path.substr(path.size() - 3), ".gz")) dialect.gzip = true;
    // An empty name is the one form of UTF-8 that readsBytesAsTheyAre tests for.
    if (namesUtf8(dialect.encoding)) dialect.encoding.clear();
    return dialect;
}

std::string delimiterHint(std::string_view onlyName, const InputDialect& dialect) {
    if (dialect.delimiterGiven) return {};
    struct Candidate {
        char delimiter;
        const char* flag;
    };
    static constexpr std::array<Candidate, 3> candidates = {{
        {';', "--delimiter ';'"}, {'\t', "--tab"}, {'|', "--delimiter '|'"},
    }};
    const Candidate* best = nullptr;
    std::ptrdiff_t bestCount = 0;
    for (const Candidate& candidate : candidates) {
        if (candidate.delimiter == dialect.delimiter) continue;
        std::ptrdiff_t count = std::count(onlyName.begin(), onlyName.end(), candidate.delimiter);
        // A candidate must occur at least once, and a tie keeps the earlier one: "a;b;c|d" holds
        // two ';' and one '|', so ';' is suggested.
        if (count > bestCount) {
            best = &candidate;
            bestCount = count;
        }
    }
    return best != nullptr ? best->flag : std::string();
}

}  // namespace zxrun

/*
 * Derives the output format and compression from the file name and flags, with an explicit format
 * taking precedence over the name's ending.
 */
#include "tools/output_choice.h"

#include "tools/ascii_case.h"

namespace zxrun {

namespace {

bool endsWithIgnoringCase(std::string_view name, std::string_view ending) {
    // The length test comes first, as the subtraction would wrap for a shorter name.
    return name.size() >= ending.size() && equalIgnoringCase(name.substr(name.size() - ending.size()), ending);
}

}  // namespace

OutputChoice chooseOutput(std::string_view name, std::optional<OutputFormat> format, bool gzip) {
    OutputChoice choice;
    bool gzipName = endsWithIgnoringCase(name, ".gz");
    // Uncovers the inner ending: "out.jsonl.gz" is matched below as "out.jsonl".
    if (gzipName) name.remove_suffix(3);
    choice.gzip = gzip || gzipName;
    if (format) {
        choice.format = *format;
    } else if (endsWithIgnoringCase(name, ".jsonl") || endsWithIgnoringCase(name, ".ndjson")) {
        choice.format = OutputFormat::jsonLines;
    }
    return choice;
}

bool isStandardOutput(std::string_view name) noexcept { return name == "-"; }

}  // namespace zxrun

// Where and how a run's output is written, from the --output name and the
// output flags, as the common CSV tools have it:
//   - the name "-" is standard output (a file of that name is "./-");
//   - the format: --output-format when given, else JSON Lines for a name
//     ending ".jsonl" or ".ndjson" (before a ".gz"), else CSV;
//   - gzip: --gzip-output, or a name ending ".gz".
// The endings are matched without regard to case ("OUT.JSONL.GZ").
#ifndef ZXRUN_OUTPUT_CHOICE_H
#define ZXRUN_OUTPUT_CHOICE_H

#include <optional>
#include <string_view>

#include "tools/row_renderer.h"

namespace zxrun {

struct OutputChoice {
    OutputFormat format = OutputFormat::csv;
    bool gzip = false;
};

OutputChoice chooseOutput(std::string_view name, std::optional<OutputFormat> format, bool gzip);

bool isStandardOutput(std::string_view name) noexcept;

// How messages name standard output.
inline constexpr std::string_view standardOutputName = "standard output";

}  // namespace zxrun

#endif

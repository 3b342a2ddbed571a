// zxrun run's flags for how the input is written (docs/zxrun.md, "Input: CSV
// tables"), named as the CSV tools users know name them: --delimiter (also
// "tab", "\t", "semicolon" ...) or --tab, --no-header, --skip-lines,
// --comment, --input-encoding and --gzip.
#ifndef ZXRUN_DIALECT_FLAGS_H
#define ZXRUN_DIALECT_FLAGS_H

#include <CLI/CLI.hpp>

#include "tools/input_dialect.h"

namespace zxrun {

// Adds the flags to command; parsing them sets dialect (which outlives the
// parse). A delimiter or comment character that cannot be one is a
// usage error.
void addDialectFlags(CLI::App& command, InputDialect& dialect);

}  // namespace zxrun

#endif

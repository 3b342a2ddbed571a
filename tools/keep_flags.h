// zxrun run's flags for the input columns copied into the output
// (tools/kept_columns.h), named as the CSV tools users know name a column
// selection: --keep COL,... (repeatable, or comma-separated), --keep-all,
// and --keep-prefix TEXT for kept names that would clash with outputs.
#ifndef ZXRUN_KEEP_FLAGS_H
#define ZXRUN_KEEP_FLAGS_H

#include <CLI/CLI.hpp>

#include "tools/kept_columns.h"

namespace zxrun {

// Adds the flags to command; parsing them sets request (which outlives the
// parse). --keep and --keep-all exclude each other.
void addKeepFlags(CLI::App& command, KeepRequest& request);

}  // namespace zxrun

#endif

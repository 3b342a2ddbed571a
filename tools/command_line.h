// zxrun's command line (CLI11):
//   zxrun run  --service NAME --input IN.csv --output OUT.csv [connection flags]
//              [--block-size N] [--trim] [--allow-absent] [--macros TEXT]
//              [--schema FILE] [--encoding utf-8|latin1]
//              [--jobs N] [--connections N] [--sample-rows N] [--map FIELD=COLUMN ...]
//              [--keep COL,... | --keep-all] [--keep-prefix TEXT] [--check | --strict] [--resume]
//              [--delimiter C | --tab] [--no-header] [--skip-lines N]
//              [--comment C] [--input-encoding NAME] [--gzip]
//   zxrun list --service NAME [--output OUT.csv] [--quiet] [connection flags]
//   zxrun services [--server URL] [--port N] [--timeout S] [--user U]
//                  [--password-env VAR | --password-file F]
//   zxrun --version
// Output flags of both: --output-format csv|jsonl, --gzip-output.
// Connection flags: --server URL, --port N, --timeout S, --user U,
// --password-env VAR | --password-file F, --min-version N,
// --option NAME=VALUE (repeatable), --module PATH.
#ifndef ZXRUN_COMMAND_LINE_H
#define ZXRUN_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/host_settings.h"
#include "tools/column_map.h"
#include "tools/input_dialect.h"
#include "tools/kept_columns.h"
#include "tools/request_builder.h"
#include "tools/row_renderer.h"
#include "tools/secret_text.h"

namespace zxrun {

struct CommandLine {
    RequestFlags request;
    std::string modulePath;  // empty: the default module
    std::string input;       // "-": standard input
    InputDialect dialect;    // how the input is written (tools/input_dialect.h)
    std::string output;      // "-": standard output; list: empty for standard output
    std::string schema;
    zxhost::HostEncoding encoding = zxhost::HostEncoding::utf8;
    std::vector<std::pair<std::string, std::string>> options;  // host system options
    std::optional<std::string> passwordVariable;
    std::optional<std::string> passwordFile;
    std::optional<int> jobs;         // procedure calls at once; absent: chosen from the core count
    std::optional<int> connections;  // the connectors' connections per call; absent: chosen from the jobs
    std::optional<int> settledConnections;  // set by zxrun: each call's, when it chose the jobs and knows them
    int64_t sampleRows = 10000;      // records the inferred columns are settled from; 0: all (tools/input_reader.h)
    std::vector<ColumnMapping> columnMap;  // --map: service fields bound to input columns of other names
    KeepRequest keep;  // --keep, --keep-all, --keep-prefix: input columns copied into the output rows
    bool checkOnly = false;  // --check: compare the whole input with the service's fields, send nothing
    bool strict = false;     // --strict: refuse, before anything is sent, an input the sending would change
    bool listServices = false;       // the services command: the server's catalog (tools/catalog_client.h)
    std::optional<OutputFormat> outputFormat;  // absent: from the output's name (tools/output_choice.h)
    bool gzipOutput = false;                   // gzip whatever the output's name
    bool resume = false;  // --resume: go on from where a failed run to the same output stopped (tools/resume_keeper.h)
    std::vector<std::pair<std::string, std::string>> givenOptions;  // --option as given, before zxrun adds its own
};

struct ParsedCommandLine {
    std::optional<CommandLine> line;  // absent: nothing to run, end with exitStatus
    int exitStatus = 0;               // 0 after --help, 2 for a usage error
};

// Help goes to out, usage errors to errors.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& errors);

// The password from --password-env (the variable is then removed from the
// environment) or --password-file (its first line), or "" without either;
// InputError when it cannot be read.
SecretText readPassword(const CommandLine& line);

}  // namespace zxrun

#endif

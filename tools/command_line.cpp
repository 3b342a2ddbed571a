/*
 * Builds a CommandLine from argv and, in a separate step, fetches the password it refers to. The
 * flags are registered with CLI11 bound to the fields of one CommandLine, or to a TextFlags where
 * the text still has to be converted. Conversion follows the parse and reports bad text through
 * CLI11's own exceptions, so one catch turns every usage error into an exit status. The parsed
 * line holds just the name of the password's variable or file; readPassword opens that source
 * later.
 */
#include "tools/command_line.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "tools/dialect_flags.h"
#include "tools/input_error.h"
#include "tools/keep_flags.h"
#include "tools/macro_text_check.h"

namespace zxrun {

namespace {

// The flags that need a word of their own before they go into the command
// line: the host options (NAME=VALUE) and the encoding's name.
struct TextFlags {
    std::vector<std::string> options;
    // Stands when --encoding is not given; after the parse anything but "latin1" means UTF-8.
    std::string encoding = "utf-8";
    std::vector<std::string> mappings;
};

// Called for both run and list, which bind their flags to the same fields. That works because
// exactly one subcommand is accepted per command line.
void addConnectionFlags(CLI::App& command, CommandLine& line, TextFlags& text) {
    RequestFlags& request = line.request;
    command.add_option("--service", request.service, "Name of the data service on the server")->required();
    command.add_option("--server", request.server,
                       "Server URL (default: the ZXSRVHOST option, else the reference services started in process)");
    command.add_option("--port", request.port, "Server port (default: the module's getDefaultPort)")
        ->check(CLI::Range(1, 65535));
    command.add_option("--timeout", request.timeout, "Time-out in seconds (default: the module's getDefaultTimeout)")
        ->check(CLI::NonNegativeNumber);
    command.add_option("--user", request.user, "User name for the server");
    CLI::Option* variable =
        command.add_option("--password-env", line.passwordVariable, "Read the password from this variable");
    CLI::Option* file =
        command.add_option("--password-file", line.passwordFile, "Read the password from the first line of this file")
            ->check(CLI::ExistingFile);
    // Giving both is a usage error, so for a parsed line the order in which readPassword tests
    // them does not matter.
    variable->excludes(file);
    file->excludes(variable);
    command.add_option("--min-version", request.minServerVersion,
                       "Lowest server major version accepted (default: the module's)");
    command.add_option("--option", text.options, "Host system option NAME=VALUE (ZXOPTIONS, ZXSRVHOST, ...)");
    command.add_option("--module", line.modulePath,
                       "The procedure module (default: the built one when zxrun runs from its build tree, "
                       "else the installed libzxsrv.so)");
}

void addOutputFlags(CLI::App& command, CommandLine& line) {
    // The transformer puts the enum's value in place of the word before CLI11 converts it, and
    // accepts CSV as well as csv. Without the flag the optional stays absent, which leaves the
    // choice to the output's name.
    const std::map<std::string, OutputFormat> formats = {{"csv", OutputFormat::csv}, {"jsonl", OutputFormat::jsonLines}};
    command.add_option("--output-format", line.outputFormat,
                       "csv or jsonl (default: jsonl for an output name ending .jsonl or .ndjson, before a .gz; else csv)")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
    command.add_flag("--gzip-output", line.gzipOutput, "Write the output gzip-compressed (default: when its name ends .gz)");
}

// Splits at the first '=', so "A=B=C" gives A and B=C. Unlike a mapping, an option may have an
// empty value: "A=" gives A and "". The exception is CLI11's, so the call belongs inside
// parseCommandLine's try block.
std::pair<std::string, std::string> optionSetting(const std::string& text) {
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw CLI::ValidationError("--option", "\"" + text + "\" is not NAME=VALUE");
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Turns the parser's empty result into a CLI11 error, so that a malformed --map ends like any
// other usage error.
ColumnMapping columnMapping(const std::string& text) {
    std::optional<ColumnMapping> mapping = parseColumnMapping(text);
    if (!mapping) throw CLI::ValidationError("--map", "\"" + text + "\" is not FIELD=COLUMN");
    return *mapping;
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& errors) {
    CLI::App app{"zxrun: runs a data service of a server over every row of a CSV table, or lists its fields"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zxrun " ZXSRV_VERSION, "Print the version and exit");
    // The flags keep references to line and text, and request is a reference into line. None of
    // them may be moved or replaced before the parse is over.
    CommandLine line;
    TextFlags text;
    RequestFlags& request = line.request;

    CLI::App* run = app.add_subcommand("run", "Send every row of the input to the service; write its results");
    addConnectionFlags(*run, line, text);
    // Either test is enough: "-" names no file and would fail ExistingFile alone.
    run->add_option("--input", line.input, "Input CSV file (the first line names the columns), or - for standard input")
        ->required()
        ->check(CLI::ExistingFile | CLI::IsMember({"-"}));
    // Not marked required here, since --check goes without it; the demand is made after the parse,
    // when both flags are known.
    run->add_option("--output", line.output, "Output file; - for standard output (required but with --check)");
    addOutputFlags(*run, line);
    run->add_option("--block-size", request.blockSize, "Rows per block; 0 sends all rows in one block")
        ->check(CLI::NonNegativeNumber);
    run->add_flag("--trim", request.trimText, "Trim trailing blanks from character values before sending");
    run->add_flag("--allow-absent", request.allowAbsentColumns,
                  "Accept service inputs the input file has no column for");
    // CLI11 takes an empty string from a check as approval and any other text as the error
    // message, hence the empty string when no fault is found.
    run->add_option("--macros", request.macros, "Macro assignments sent with every block: 'NAME'='VALUE' ...")
        ->check([](const std::string& text) { return macroTextFault(text).value_or(std::string()); });
    run->add_option("--schema", line.schema, "Column kinds and lengths of the input (see docs/zxrun.md)")
        ->check(CLI::ExistingFile);
    // As a transform, IsMember also replaces the given word with the listed spelling: LATIN1 is
    // stored as latin1, which the plain comparison after the parse depends on.
    run->add_option("--encoding", text.encoding, "The host's encoding: utf-8 (default) or latin1")
        ->transform(CLI::IsMember({"utf-8", "latin1"}, CLI::ignore_case));
    run->add_option("--jobs", line.jobs, "Procedure calls at once, each over its own run of rows (default: the cores, "
                                         "at most 16, more for a small input; 1: one call over the whole input)")
        ->check(CLI::Range(1, 64));
    run->add_option("--connections", line.connections,
                    "Connections each call's connector keeps to the server (default: 16 / jobs, at most 4)")
        ->check(CLI::Range(1, 64));
    run->add_option("--sample-rows", line.sampleRows,
                    "Records the inferred column kinds and lengths are settled from before any row is sent (default "
                    "10000); 0: all of them, reading the input twice (a copy of it, when it is not a regular file)")
        ->check(CLI::NonNegativeNumber);
    run->add_option("--map", text.mappings,
                    "Bind the service field FIELD to the input column COLUMN of another name, as FIELD=COLUMN "
                    "(repeatable)");
    addDialectFlags(*run, line.dialect);
    addKeepFlags(*run, line.keep);
    CLI::Option* check = run->add_flag("--check", line.checkOnly,
                                       "Read the whole input and compare it with the service's fields: say what the "
                                       "sending would change, send no row, write no output");
    CLI::Option* strict = run->add_flag("--strict", line.strict,
                                        "Refuse, before anything is sent, an input whose values the sending would "
                                        "change (texts cut, fractions lost, fields sent empty)");
    check->excludes(strict);
    strict->excludes(check);
    run->add_flag("--resume", line.resume,
                  "Go on from where a failed run to the same --output stopped: read over the input rows its kept "
                  "rows (OUT.partial) cover, and write the rest after them")
        ->excludes(check);

    CLI::App* list = app.add_subcommand("list", "Describe the service's input and output fields");
    addConnectionFlags(*list, line, text);
    list->add_option("--output", line.output, "Write the listing to this file (default: standard output)");
    addOutputFlags(*list, line);
    list->add_flag("--quiet", request.quiet, "Write no log line per field");

    // The catalog through the HTTP front, with the connection flags that
    // apply to it (no service, no module: the module is not involved).
    CLI::App* services = app.add_subcommand("services", "Print the names of the server's services, one per line");
    services->add_option("--server", request.server,
                         "Server URL, http:// or https:// (default: the reference services started in process)");
    services->add_option("--port", request.port, "Server port (default: 21036)")->check(CLI::Range(1, 65535));
    services->add_option("--timeout", request.timeout, "Time-out in seconds (default: 10)")
        ->check(CLI::NonNegativeNumber);
    services->add_option("--user", request.user, "User name for the server");
    CLI::Option* servicesVariable =
        services->add_option("--password-env", line.passwordVariable, "Read the password from this variable");
    CLI::Option* servicesFile =
        services->add_option("--password-file", line.passwordFile, "Read the password from the first line of this file")
            ->check(CLI::ExistingFile);
    servicesVariable->excludes(servicesFile);
    servicesFile->excludes(servicesVariable);
    // Runs only when the services command was parsed. It must be set before app.parse, and it
    // writes through a reference to line.
    services->parse_complete_callback([&line] { line.listServices = true; });

    try {
        // Help and version requests leave this call as exceptions too, so nothing below runs for
        // them.
        app.parse(argc, argv);
        request.listFields = list->parsed();
        // Thrown inside the try block to be reported like a flag CLI11 itself found missing. Only
        // run is tested: list takes an empty output as standard output.
        if (run->parsed() && !line.checkOnly && line.output.empty()) throw CLI::RequiredError("--output");
        line.encoding = text.encoding == "latin1" ? zxhost::HostEncoding::latin1 : zxhost::HostEncoding::utf8;
        for (const std::string& option : text.options) line.options.push_back(optionSetting(option));
        for (const std::string& mapping : text.mappings) line.columnMap.push_back(columnMapping(mapping));
        return ParsedCommandLine{std::move(line), 0};
    } catch (const CLI::ParseError& error) {
        // Prints help or the version to out and anything else to errors. CLI11 returns 0 for the
        // former and various nonzero codes for errors, which all become 2.
        int status = app.exit(error, out, errors);
        return ParsedCommandLine{std::nullopt, status == 0 ? 0 : 2};
    }
}

namespace {

// The variable's value, taken out of the process environment: its bytes are
// wiped where they stand and the variable removed, so that the environment
// (and /proc/PID/environ) holds no copy once zxrun has its own.
SecretText takeVariable(const std::string& name) {
    // Points at the environment's own bytes, so the secret has to be built before the wipe, and
    // the wipe has to come before unsetenv drops the entry. A second call for the same name finds
    // the variable gone and throws.
    char* value = std::getenv(name.c_str());
    if (value == nullptr) throw InputError("--password-env: the variable " + name + " is not set");
    SecretText password{std::string_view(value)};
    wipeBytes(value, std::strlen(value));
    unsetenv(name.c_str());
    return password;
}

// The first line of the file, read straight into the secret's buffer: no
// stream buffer keeps a copy of it.
SecretText readFirstLine(const std::string& path) {
    // O_CLOEXEC keeps a program started meanwhile from inheriting the open password file.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw InputError(path + ": cannot be opened: " + std::strerror(errno));
    SecretText password;
    // A line may be longer than this: it is gathered over as many reads as it takes, until a
    // newline or the end of the file.
    char chunk[256];
    bool lineEnded = false;
    while (!lineEnded) {
        ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        // A signal interrupted the read before any byte arrived; the read is simply repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved first, because the close below may overwrite errno before the message is
            // built.
            int error = errno;
            wipeBytes(chunk, sizeof chunk);
            ::close(descriptor);
            throw InputError(path + ": cannot be read: " + std::strerror(error));
        }
        // End of file: a last line without a newline counts as a whole line, and an empty file
        // gives an empty password.
        if (count == 0) break;
        std::string_view piece(chunk, static_cast<size_t>(count));
        size_t end = piece.find('\n');
        lineEnded = end != std::string_view::npos;
        // Without a newline end is npos and the whole piece is taken; "ab\ncd" adds ab and ends
        // the loop.
        password.append(piece.substr(0, end));
    }
    // One wipe after the loop is enough, as each read overwrites the same buffer. It also clears
    // bytes read from beyond the first line.
    wipeBytes(chunk, sizeof chunk);
    ::close(descriptor);
    // Allows for files with CRLF line ends. One '\r' at most is removed, so a password that really
    // ends in one needs another after it.
    if (!password.empty() && password.view().back() == '\r') password.popBack();
    return password;
}

}  // namespace

// Not repeatable for a variable, which is removed by the first call: the caller has to keep the
// result.
SecretText readPassword(const CommandLine& line) {
    if (line.passwordVariable) return takeVariable(*line.passwordVariable);
    if (line.passwordFile) return readFirstLine(*line.passwordFile);
    return {};
}

}  // namespace zxrun

#include "tools/command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tools/csv_reader.h"

namespace zxrun {

namespace {

// The values every flag is read into; optional settings are told apart by
// the options' counts.
struct FlagValues {
    std::string service;
    std::string server;
    int32_t port = 0;
    int32_t blockSize = 1000;
    int32_t timeout = 0;
    std::string user;
    std::string passwordVariable;
    std::string passwordFile;
    bool trim = false;
    bool allowAbsent = false;
    bool quiet = false;
    std::string macros;
    int32_t minVersion = 0;
    std::vector<std::string> options;
    std::string schema;
    std::string encoding = "utf-8";
    std::string modulePath;
    std::string input;
    std::string output;
};

struct ConnectionOptions {
    CLI::Option* server = nullptr;
    CLI::Option* port = nullptr;
    CLI::Option* timeout = nullptr;
    CLI::Option* passwordVariable = nullptr;
    CLI::Option* passwordFile = nullptr;
    CLI::Option* minVersion = nullptr;
};

ConnectionOptions addConnectionFlags(CLI::App& command, FlagValues& values) {
    ConnectionOptions options;
    command.add_option("--service", values.service, "Name of the data service on the server")->required();
    options.server = command.add_option("--server", values.server,
                                        "Server URL (default: the ZXSRVHOST option, else the reference services "
                                        "started in process)");
    options.port = command.add_option("--port", values.port, "Server port (default: the module's getDefaultPort)")
                       ->check(CLI::Range(1, 65535));
    options.timeout = command.add_option("--timeout", values.timeout,
                                         "Time-out in seconds (default: the module's getDefaultTimeout)")
                          ->check(CLI::NonNegativeNumber);
    command.add_option("--user", values.user, "User name for the server");
    options.passwordVariable =
        command.add_option("--password-env", values.passwordVariable, "Read the password from this variable");
    options.passwordFile = command.add_option("--password-file", values.passwordFile,
                                              "Read the password from the first line of this file")
                               ->check(CLI::ExistingFile);
    options.passwordVariable->excludes(options.passwordFile);
    options.passwordFile->excludes(options.passwordVariable);
    options.minVersion = command.add_option("--min-version", values.minVersion,
                                            "Lowest server major version accepted (default: the module's)");
    command.add_option("--option", values.options, "Host system option NAME=VALUE (ZXOPTIONS, ZXSRVHOST, ...)");
    command.add_option("--module", values.modulePath, "The procedure module (default: the installed libzxsrv.so, "
                                                      "else the built one)");
    return options;
}

std::pair<std::string, std::string> optionSetting(const std::string& text) {
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw CLI::ValidationError("--option", "\"" + text + "\" is not NAME=VALUE");
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

CommandLine collect(const FlagValues& values, const ConnectionOptions& connection, bool list) {
    CommandLine line;
    RequestFlags& request = line.request;
    request.listFields = list;
    request.service = values.service;
    if (connection.server->count() > 0) request.server = values.server;
    if (connection.port->count() > 0) request.port = values.port;
    request.blockSize = values.blockSize;
    if (connection.timeout->count() > 0) request.timeout = values.timeout;
    request.user = values.user;
    request.trimText = values.trim;
    request.allowAbsentColumns = values.allowAbsent;
    request.quiet = values.quiet;
    if (connection.minVersion->count() > 0) request.minServerVersion = values.minVersion;
    line.modulePath = values.modulePath;
    line.input = values.input;
    line.output = values.output;
    line.schema = values.schema;
    line.encoding = values.encoding == "latin1" ? zxhost::HostEncoding::latin1 : zxhost::HostEncoding::utf8;
    for (const std::string& option : values.options) line.options.push_back(optionSetting(option));
    if (connection.passwordVariable->count() > 0) line.passwordVariable = values.passwordVariable;
    if (connection.passwordFile->count() > 0) line.passwordFile = values.passwordFile;
    return line;
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& errors) {
    CLI::App app{"zxrun: runs a data service of a server over every row of a CSV table, or lists its fields"};
    app.require_subcommand(1);
    FlagValues values;

    CLI::App* run = app.add_subcommand("run", "Send every row of the input to the service; write its results");
    ConnectionOptions runConnection = addConnectionFlags(*run, values);
    run->add_option("--input", values.input, "Input CSV file (the first line names the columns)")
        ->required()
        ->check(CLI::ExistingFile);
    run->add_option("--output", values.output, "Output CSV file")->required();
    run->add_option("--block-size", values.blockSize, "Rows per block; 0 sends all rows in one block")
        ->check(CLI::NonNegativeNumber);
    run->add_flag("--trim", values.trim, "Trim trailing blanks from character values before sending");
    run->add_flag("--allow-absent", values.allowAbsent, "Accept service inputs the input file has no column for");
    CLI::Option* macros = run->add_option("--macros", values.macros, "Macro assignments sent with every block");
    run->add_option("--schema", values.schema, "Column kinds and lengths of the input (see docs/zxrun.md)")
        ->check(CLI::ExistingFile);
    run->add_option("--encoding", values.encoding, "The host's encoding: utf-8 (default) or latin1")
        ->transform(CLI::IsMember({"utf-8", "latin1"}, CLI::ignore_case));

    CLI::App* list = app.add_subcommand("list", "Describe the service's input and output fields");
    ConnectionOptions listConnection = addConnectionFlags(*list, values);
    list->add_option("--output", values.output, "Write the listing to this CSV file (default: only the log)");
    list->add_flag("--quiet", values.quiet, "Write no log line per field");

    try {
        app.parse(argc, argv);
        bool listing = list->parsed();
        CommandLine line = collect(values, listing ? listConnection : runConnection, listing);
        if (!listing && macros->count() > 0) line.request.macros = values.macros;
        return ParsedCommandLine{std::move(line), 0};
    } catch (const CLI::ParseError& error) {
        int status = app.exit(error, out, errors);
        return ParsedCommandLine{std::nullopt, status == 0 ? 0 : 2};
    }
}

std::string readPassword(const CommandLine& line) {
    if (line.passwordVariable) {
        const char* value = std::getenv(line.passwordVariable->c_str());
        if (value == nullptr) throw InputError("--password-env: the variable " + *line.passwordVariable + " is not set");
        return value;
    }
    if (line.passwordFile) {
        std::ifstream file(*line.passwordFile, std::ios::binary);
        if (!file) throw InputError(*line.passwordFile + ": cannot be opened: " + std::strerror(errno));
        std::string password;
        std::getline(file, password);
        if (file.bad()) throw InputError(*line.passwordFile + ": cannot be read");
        if (!password.empty() && password.back() == '\r') password.pop_back();
        return password;
    }
    return {};
}

}  // namespace zxrun

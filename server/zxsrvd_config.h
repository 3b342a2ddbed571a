// zxsrvd's configuration file (--config FILE, TOML or INI, read by CLI11:
// every flag by its long name, "http-port = 0"; the command line wins over
// the file) and the line that tells the settings in effect at start.
#ifndef ZXSERVER_ZXSRVD_CONFIG_H
#define ZXSERVER_ZXSRVD_CONFIG_H

#include <CLI/CLI.hpp>

#include <string>

namespace zxsrvd {

// Adds --config to app; a key the file has that is no flag is an error.
void addConfigFile(CLI::App& app);

// The path given with --config; empty when none was.
std::string configFilePath(const CLI::App& app);

// After parsing, one line for the log: where the settings came from, then
// every flag of app as name=value, in the order of --help (values with
// blanks or quotes quoted; any flag whose name says it holds a secret
// shown as "(hidden)").
std::string settingsLine(const CLI::App& app);

// The message for a parse error: CLI11's, with the configuration file named
// when the error is the file's.
std::string parseErrorMessage(const CLI::App& app, const CLI::ParseError& error);

}  // namespace zxsrvd

#endif

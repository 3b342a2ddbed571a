#include "server/zxsrvd_config.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace zxsrvd {

namespace {

constexpr const char* configFlag = "--config";

// A flag of these names would hold a secret: its value never reaches the log.
bool holdsSecret(std::string_view name) {
    static constexpr std::array<std::string_view, 5> words = {"password", "secret", "token", "verifier", "passphrase"};
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return name.find(word) != std::string_view::npos; });
}

// Quoted (with \" and \\) when it has a blank, a quote, a backslash or nothing at all.
std::string shown(const std::string& value) {
    bool plain = !value.empty() && value.find_first_of(" \t\"\\=") == std::string::npos;
    if (plain) return value;
    std::string quoted = "\"";
    for (char character : value) {
        if (character == '"' || character == '\\') quoted += '\\';
        quoted += character;
    }
    return quoted + "\"";
}

std::string valueOf(const CLI::Option& option) {
    if (option.get_expected_max() == 0) {  // a flag: given (true in a file, or on the command line) or not
        return option.count() > 0 && option.as<bool>() ? "true" : "false";
    }
    if (option.count() == 0) return option.get_default_str();
    std::string joined;
    for (const std::string& result : option.results()) joined += (joined.empty() ? "" : ",") + result;
    return joined;
}

}  // namespace

void addConfigFile(CLI::App& app) {
    app.set_config(configFlag, "", "read settings from this file (TOML or INI; the command line wins over it)");
    app.allow_config_extras(CLI::config_extras_mode::error);
}

std::string configFilePath(const CLI::App& app) {
    const CLI::Option* option = app.get_config_ptr();
    if (option == nullptr || option->count() == 0) return {};
    return option->results().front();
}

std::string settingsLine(const CLI::App& app) {
    std::string path = configFilePath(app);
    std::string line = path.empty() ? "zxsrvd: settings (command line and defaults):"
                                    : "zxsrvd: settings (" + path + " and the command line):";
    std::vector<const CLI::Option*> options = app.get_options();
    for (const CLI::Option* option : options) {
        if (option->get_lnames().empty() || option == app.get_config_ptr() || option == app.get_help_ptr() ||
            option == app.get_help_all_ptr() || option == app.get_version_ptr()) {
            continue;
        }
        const std::string& name = option->get_lnames().front();
        line += " " + name + "=" + (holdsSecret(name) ? std::string("(hidden)") : shown(valueOf(*option)));
    }
    return line;
}

std::string parseErrorMessage(const CLI::App& app, const CLI::ParseError& error) {
    std::string path = configFilePath(app);
    if (path.empty()) return error.what();
    // CLI11's own message names the file when it cannot be read.
    if (dynamic_cast<const CLI::FileError*>(&error) != nullptr) {
        return std::string("the configuration file ") + error.what();
    }
    if (dynamic_cast<const CLI::ConfigError*>(&error) != nullptr) {
        return "the configuration file " + path + ": " + error.what();
    }
    return error.what();
}

}  // namespace zxsrvd

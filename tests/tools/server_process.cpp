#include "tests/tools/server_process.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace zxtest {

namespace {

ChildSetup serverSetup(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--http-port", "0", "--wireline-port", "0", "--quiet"});
    ChildSetup setup;
    setup.arguments = std::move(arguments);
    return setup;
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> arguments)
    : process_(ZXSRVD_PROGRAM, serverSetup(std::move(arguments))) {
    if (!process_.started()) throw std::runtime_error("cannot start " ZXSRVD_PROGRAM);
    // "zxsrvd listening: http=N wireline=M"
    std::string line = process_.line(std::chrono::seconds(30)).value_or("");
    if (std::sscanf(line.c_str(), "zxsrvd listening: http=%d wireline=%d", &httpPort_, &wirelinePort_) != 2) {
        process_.kill();
        throw std::runtime_error("zxsrvd did not start: \"" + line + "\" " + process_.errors());
    }
}

}  // namespace zxtest

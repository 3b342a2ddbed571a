// zxsrvd started as a child process for the tests of its signals and its
// configuration file: standard error into a file the test can watch, the
// ports of its "listening" line, and HTTP requests to it.
#ifndef ZXTEST_ZXSRVD_CHILD_H
#define ZXTEST_ZXSRVD_CHILD_H

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/deadline.h"

namespace zxtest {

inline std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
}

class ZxsrvdChild : public ChildProcess {
public:
    ZxsrvdChild(std::vector<std::string> arguments, std::string errorFile)
        : ChildProcess(ZXSRVD_PATH, setup(std::move(arguments), errorFile)), errorFile_(std::move(errorFile)) {}

    // Reads the "listening" line; false (with standard error shown) when none comes.
    bool awaitListening() {
        auto line = this->line();
        if (!line) {
            ADD_FAILURE() << "zxsrvd did not listen: " << log();
            return false;
        }
        std::regex port(R"((http|wireline|https)=(\d+))");
        for (auto match = std::sregex_iterator(line->begin(), line->end(), port); match != std::sregex_iterator();
             ++match) {
            ports_[(*match)[1]] = std::stoi((*match)[2]);
        }
        return true;
    }
    int port(const std::string& form) const {
        auto found = ports_.find(form);
        return found == ports_.end() ? -1 : found->second;
    }
    std::string log() const { return fileText(errorFile_); }
    // Whether standard error comes to hold text count times (a hang guard of
    // 30 s; a log line comes within milliseconds of what it tells).
    bool awaitLog(const std::string& text, std::size_t count = 1) const {
        return waitUntil(
            [&] {
                std::string written = log();
                std::size_t found = 0;
                for (auto at = written.find(text); at != std::string::npos; at = written.find(text, at + 1)) ++found;
                return found >= count;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(10));
    }

private:
    static ChildSetup setup(std::vector<std::string> arguments, const std::string& errorFile) {
        ChildSetup setup;
        setup.arguments = std::move(arguments);
        setup.errorFile = errorFile;
        return setup;
    }

    std::string errorFile_;
    std::map<std::string, int> ports_;
};

// The status of GET /v1/version over plain HTTP with Basic credentials
// (none when user is empty); 0 when no reply came.
inline int versionStatus(int port, const std::string& user = {}, const std::string& password = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    if (!user.empty()) client.set_basic_auth(user.c_str(), password.c_str());
    auto result = client.Get("/v1/version");
    return result ? result->status : 0;
}

}  // namespace zxtest

#endif

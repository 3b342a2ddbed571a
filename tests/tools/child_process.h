// Programs run as child processes for the end-to-end tests: zxrun run to
// its end with its output captured, and zxsrvd kept serving until the test
// is done with it.
#ifndef ZXTEST_TOOLS_CHILD_PROCESS_H
#define ZXTEST_TOOLS_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zxtest {

struct ProcessOutcome {
    int status = -1;  // the exit status; -1 when the child was killed
    std::string out;
    std::string errors;
};

// Runs program with arguments (and the variables of environment added to or
// replacing the test's own; an empty value removes the variable), standard
// input from inputFile when given. A child still running after the limit is
// killed.
ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment = {},
                          const std::string& inputFile = {},
                          std::chrono::seconds limit = std::chrono::seconds(120));

// zxsrvd on free loopback ports, stopped (SIGTERM) when this goes.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> arguments);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int httpPort() const noexcept { return httpPort_; }
    int wirelinePort() const noexcept { return wirelinePort_; }

private:
    pid_t pid_ = -1;
    int httpPort_ = -1;
    int wirelinePort_ = -1;
};

}  // namespace zxtest

#endif

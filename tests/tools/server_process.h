// zxsrvd for zxrun's end-to-end tests: a child process serving on free
// loopback ports until the test is done with it.
#ifndef ZXTEST_TOOLS_SERVER_PROCESS_H
#define ZXTEST_TOOLS_SERVER_PROCESS_H

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zxtest {

// zxsrvd with arguments, on free HTTP and wireline ports, stopped (SIGTERM)
// when this goes. std::runtime_error when it does not start.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> arguments);

    int httpPort() const noexcept { return httpPort_; }
    int wirelinePort() const noexcept { return wirelinePort_; }

private:
    ChildProcess process_;
    int httpPort_ = -1;
    int wirelinePort_ = -1;
};

}  // namespace zxtest

#endif

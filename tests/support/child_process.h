// Programs run as child processes by tests: the test's own programs (zxrun,
// zxsrvd) started with the standard streams a test needs, watched with a
// limit on every wait, and never left running.
//
// Standard input is a short text (written whole into a pipe before the
// constructor returns, so no larger than a pipe holds), a file, or /dev/null.
// Standard output comes back through a pipe, a line or all of it at a time.
// Standard error goes into a file the test names, or into a temporary file;
// either can be read back with errors().
#ifndef ZXTEST_SUPPORT_CHILD_PROCESS_H
#define ZXTEST_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zxtest {

struct ChildSetup {
    std::vector<std::string> arguments;  // after the program's name
    // Added to the test's own variables or replacing them; an empty value
    // removes the variable.
    std::map<std::string, std::string> environment;
    std::string input;      // standard input: this text when it is not empty,
    std::string inputFile;  // else this file when named, else /dev/null
    std::string errorFile;  // standard error: this file (made anew) when named, else a temporary one
};

class ChildProcess {
public:
    // A child that cannot be started is not: started() says so.
    ChildProcess(const std::string& program, ChildSetup setup);
    // A child still running is sent SIGTERM, and SIGKILL when it has not
    // ended a few seconds later.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const noexcept { return pid_ > 0; }
    void signal(int number) const;
    // SIGKILL, and the child waited for; nothing once it has ended.
    void kill();

    // The next line of standard output, without its line end; nothing when
    // none is whole within the wait or the output ends first.
    std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(20));
    // What is left of standard output until the child closes it, or until
    // the wait has passed.
    std::string rest(std::chrono::milliseconds wait = std::chrono::seconds(20));
    // All the child wrote to standard error so far.
    std::string errors() const;

    // The exit status, waiting a while for it; nothing when the child is
    // still running after the wait or was ended by a signal.
    std::optional<int> exitStatus(std::chrono::milliseconds wait = std::chrono::seconds(20));

private:
    // Whether the child has ended, waiting for it when block is set.
    bool reap(bool block);

    pid_t pid_ = -1;
    bool ended_ = false;
    std::optional<int> exitCode_;  // once ended: the exit status, when it exited
    int output_ = -1;              // the read end of standard output's pipe
    int errors_ = -1;              // standard error's file
    std::string pending_;          // output read past the last line handed out
};

struct ProcessOutcome {
    int status = -1;  // the exit status; -1 when the child was killed
    std::string out;
    std::string errors;
};

// Runs program with arguments (and the variables of environment added to or
// replacing the test's own; an empty value removes the variable), standard
// input from inputFile when given. A child still running after the limit is
// killed. std::runtime_error when the program cannot be started.
ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment = {},
                          const std::string& inputFile = {},
                          std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace zxtest

#endif

/*
 * Starts programs with posix_spawn and cleans up after them. runProcess runs one to its end or to
 * a time limit and returns its status and output; ServerProcess keeps a zxsrvd running for the
 * object's lifetime and learns its ports from the line it prints. Both go through spawn, which
 * builds the argument and environment arrays, and both reap the child with waitpid so that no
 * zombie remains.
 */
#include "tests/tools/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace zxtest {

namespace {

// Starts from this process's own environment and applies the changes. An empty value removes the
// variable, so a variable cannot be set to an empty text this way.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        // Split at the first equals sign, because values may contain more: "A=b=c" gives the name
        // A and the value "b=c".
        size_t equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

// The pointers borrow from the texts, which must stay alive and unchanged until the spawn is done.
// The closing null marks the end of the array for the system.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Reads what is in the file from the start and removes it.
std::string drain(std::FILE* file) {
    std::string text;
    // The child wrote through a duplicated descriptor, which shares its file offset with this one,
    // so reading would otherwise start at the end.
    std::rewind(file);
    char buffer[4096];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
    return text;
}

pid_t spawn(const std::string& program, std::vector<std::string> arguments,
            const std::map<std::string, std::string>& environment, posix_spawn_file_actions_t& actions) {
    // By convention the first argument is the program itself.
    arguments.insert(arguments.begin(), program);
    std::vector<std::string> variables = environmentWith(environment);
    std::vector<char*> argumentPointers = pointers(arguments);
    std::vector<char*> variablePointers = pointers(variables);
    pid_t pid = -1;
    // Returns an error number instead of setting errno. The program is taken as a path; PATH is
    // not searched.
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argumentPointers.data(), variablePointers.data());
    if (failed != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

}  // namespace

// The output goes to temporary files and not pipes, so the child can write any amount without
// blocking while this process merely waits.
ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment, const std::string& inputFile,
                          std::chrono::seconds limit) {
    std::FILE* out = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors), STDERR_FILENO);
    if (!inputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputFile.c_str(), O_RDONLY, 0);
    } else {
        // An empty input makes a child that reads standard input see its end at once instead of
        // waiting on the terminal.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    pid_t pid = spawn(program, arguments, environment, actions);
    posix_spawn_file_actions_destroy(&actions);

    auto deadline = std::chrono::steady_clock::now() + limit;
    int waitStatus = 0;
    ProcessOutcome outcome;
    while (true) {
        // Returns 0 while the child is still running, so the loop can watch the deadline as well.
        pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait collects the child soon after.
            waitpid(pid, &waitStatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Death by a signal gives -1, which includes being killed at the limit.
    outcome.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    outcome.out = drain(out);
    outcome.errors = drain(errors);
    return outcome;
}

ServerProcess::ServerProcess(std::vector<std::string> arguments) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Port 0 lets the system choose free ports, so servers in parallel tests do not collide; the
    // numbers come back in the line read below.
    arguments.insert(arguments.end(), {"--http-port", "0", "--wireline-port", "0", "--quiet"});
    pid_ = spawn(ZXSRVD_PROGRAM, arguments, {}, actions);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its write end, or read would not report the end of the pipe when
    // the server dies early.
    close(pipeEnds[1]);

    // "zxsrvd listening: http=N wireline=M"
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipeEnds[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so that the deadline is checked even when the server
        // stays silent.
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        line.append(buffer, static_cast<size_t>(count));
    }
    close(pipeEnds[0]);
    // Decides success alone: a timeout or an early exit leaves a line from which two numbers
    // cannot be read.
    if (std::sscanf(line.c_str(), "zxsrvd listening: http=%d wireline=%d", &httpPort_, &wirelinePort_) != 2) {
        // The destructor does not run when a constructor throws, so the child is ended and reaped
        // here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("zxsrvd did not start: \"" + line + "\"");
    }
}

ServerProcess::~ServerProcess() {
    // kill with 0 or a negative number addresses process groups, not one child.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Gives the server up to 500 times 10 ms, about 5 seconds, to finish by itself.
    for (int tries = 0; tries < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the loop already reaped the child, waitpid now returns -1, not 0, so SIGKILL goes to a
    // server that is still running and not to a reused process number.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

}  // namespace zxtest

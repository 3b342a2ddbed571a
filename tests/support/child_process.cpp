/*
 * Starts a child with posix_spawn, its standard streams redirected, and keeps a pipe end for its
 * output, a file for its errors and its process id. What was read past a line stays in pending_,
 * which line() and rest() share, so they can be mixed without losing output. Every end of the
 * child is noted by reap(), which sets ended_; signals are sent only while that is unset.
 * runProcess() goes through the whole sequence: start, drain, wait, kill, read errors.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tests/support/deadline.h"

extern char** environ;

namespace zxtest {

namespace {

constexpr auto pollPause = std::chrono::milliseconds(5);
constexpr auto terminationGrace = std::chrono::seconds(5);

// The map keeps one entry per name, so a change replaces the inherited value instead of standing
// beside it.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        size_t equals = text.find('=');
        // Splits at the first equals sign: "A=b=c" gives the name A and the value "b=c". An entry
        // without one is dropped.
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

// The pointers borrow from texts, which must outlive the result and stay unchanged; the null at
// the end is what posix_spawn stops at.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A file for standard error: the one named, made anew, or a temporary one
// that is gone once closed.
int openErrorFile(const std::string& path) {
    // Opened for reading too, because errors() reads back through this same descriptor.
    if (!path.empty()) return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string pattern = (std::filesystem::temp_directory_path() / "zxtest-errors-XXXXXX").string();
    // mkostemp writes the chosen name into pattern, so the unlink below removes the right file;
    // the open descriptor keeps its content alive.
    int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0) ::unlink(pattern.c_str());
    return descriptor;
}

// Writes text into a pipe whose reader may be gone (a child that exits
// before it reads): the write then fails with EPIPE, and the SIGPIPE it
// raises is taken back here instead of ending the test.
void writeToPipe(int descriptor, std::string_view text) {
    sigset_t brokenPipe;
    sigset_t previous;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    // While blocked, a SIGPIPE raised by the write stays pending for this thread instead of being
    // delivered.
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
    bool broken = false;
    while (!text.empty()) {
        ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            broken = errno == EPIPE;
            break;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    // The pending signal must be consumed before the old mask returns, or unblocking would deliver
    // it. The zero time-out keeps this from waiting.
    if (broken) {
        timespec noWait{};
        sigtimedwait(&brokenPipe, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void closeIfOpen(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}  // namespace

// Each early return leaves pid_ at -1, so started() is false; an errors_ already opened is closed
// by the destructor.
ChildProcess::ChildProcess(const std::string& program, ChildSetup setup) {
    int output[2] = {-1, -1};
    int feed[2] = {-1, -1};
    errors_ = openErrorFile(setup.errorFile);
    if (errors_ < 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    bool fed = !setup.input.empty();
    if (fed && ::pipe2(feed, O_CLOEXEC) != 0) {
        closeIfOpen(output[0]);
        closeIfOpen(output[1]);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fed) {
        // The duplicates made by dup2 lose close-on-exec, so the child keeps just its standard
        // streams and not the pipe ends they came from.
        posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
    } else {
        const char* inputPath = setup.inputFile.empty() ? "/dev/null" : setup.inputFile.c_str();
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath, O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors_, STDERR_FILENO);

    std::vector<std::string> arguments = std::move(setup.arguments);
    arguments.insert(arguments.begin(), program);
    std::vector<std::string> variables = environmentWith(setup.environment);
    std::vector<char*> argumentPointers = pointers(arguments);
    std::vector<char*> variablePointers = pointers(variables);
    // A path is needed here, since posix_spawn does not search PATH. After a failure the content
    // of pid_ is unspecified, hence the reset.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argumentPointers.data(), variablePointers.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);

    // While this process held the write end, reading output_ would never reach its end.
    closeIfOpen(output[1]);
    // Closed before writing: with a read end still open here, a child that has gone would not
    // cause EPIPE.
    closeIfOpen(feed[0]);
    output_ = output[0];
    if (fed && started()) writeToPipe(feed[1], setup.input);
    // Closing the write end is what lets the child see the end of its input.
    closeIfOpen(feed[1]);
}

ChildProcess::~ChildProcess() {
    if (started() && !ended_) {
        ::kill(pid_, SIGTERM);
        if (!waitUntil([this] { return reap(false); }, terminationGrace, pollPause)) kill();
    }
    closeIfOpen(output_);
    closeIfOpen(errors_);
}

void ChildProcess::signal(int number) const {
    // Once reaped, the process id may belong to another process, so nothing is sent after ended_
    // is set.
    if (started() && !ended_) ::kill(pid_, number);
}

void ChildProcess::kill() {
    if (!started() || ended_) return;
    ::kill(pid_, SIGKILL);
    reap(true);
}

// Callers check started() first, because waitpid with -1 would collect any child. Without block,
// waitpid gives 0 for a running child and ended_ stays false.
bool ChildProcess::reap(bool block) {
    if (ended_) return true;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done == pid_) {
        ended_ = true;
        // A child ended by a signal leaves exitCode_ empty.
        if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    } else if (done < 0 && errno == ECHILD) {
        ended_ = true;  // nothing left to wait for, and no status to tell
    }
    return ended_;
}

// One deadline covers all the reads. If "ab\ncd" arrives, "ab" is returned and "cd" stays in
// pending_; an unfinished line also stays there when the wait runs out.
std::optional<std::string> ChildProcess::line(std::chrono::milliseconds wait) {
    auto deadline = deadlineAfter(wait);
    while (pending_.find('\n') == std::string::npos) {
        if (output_ < 0 || !readableBefore(output_, deadline)) return std::nullopt;
        char buffer[512];
        ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(count));
    }
    size_t end = pending_.find('\n');
    std::string first = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return first;
}

std::string ChildProcess::rest(std::chrono::milliseconds wait) {
    auto deadline = deadlineAfter(wait);
    std::string all = std::exchange(pending_, {});
    char buffer[4096];
    while (output_ >= 0 && readableBefore(output_, deadline)) {
        ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count <= 0) break;
        all.append(buffer, static_cast<size_t>(count));
    }
    return all;
}

std::string ChildProcess::errors() const {
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    // pread leaves the file offset alone. The child shares that offset, so a plain read would move
    // the place where it writes next.
    while (errors_ >= 0 && (count = ::pread(errors_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

std::optional<int> ChildProcess::exitStatus(std::chrono::milliseconds wait) {
    if (!started()) return std::nullopt;
    // The condition is asked before the time is checked, so even a zero wait notices a child that
    // has already ended.
    waitUntil([this] { return reap(false); }, wait, pollPause);
    return exitCode_;
}

ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment, const std::string& inputFile,
                          std::chrono::seconds limit) {
    ChildSetup setup;
    setup.arguments = arguments;
    setup.environment = environment;
    setup.inputFile = inputFile;
    ChildProcess child(program, std::move(setup));
    if (!child.started()) throw std::runtime_error("cannot start " + program);
    auto deadline = deadlineAfter(limit);
    ProcessOutcome outcome;
    // Output is drained before the exit is awaited, since a child blocked on a full pipe could not
    // end. Both share one limit: of 120 seconds, output closing after 50 leaves about 70 for the
    // exit.
    outcome.out = child.rest(timeLeft(deadline));
    outcome.status = child.exitStatus(timeLeft(deadline)).value_or(-1);
    child.kill();  // still running at the limit
    outcome.errors = child.errors();
    return outcome;
}

}  // namespace zxtest

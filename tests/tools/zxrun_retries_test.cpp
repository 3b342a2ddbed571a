// zxrun as a child process against servers that turn blocks away or keep
// silent: the retries the connectors made are shown in the summary, and on
// the progress line of a terminal; a server that takes the connection and
// never answers ends the run by --timeout, whatever the wire form, while a
// port where nothing listens is still a server that could not be reached.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/reference_server.h"
#include "tests/server/server_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/named_cases.h"
#include "tests/support/unused_port.h"
#include "tests/tools/temp_directory.h"

extern char** environ;

namespace zxtest {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

enum class Form { http, https, wireline };

// The flags that point zxrun at a server of the form on port.
std::vector<std::string> serverFlags(Form form, int port) {
    std::vector<std::string> flags = {"--server", form == Form::https ? "https://127.0.0.1" : "http://127.0.0.1",
                                      "--port", std::to_string(port)};
    if (form == Form::wireline) flags.insert(flags.end(), {"--option", "ZXOPTIONS=(zxsrvprotocol=wireline)"});
    return flags;
}

// Six addresses, sent two to a block: three blocks.
constexpr const char* sixAddresses =
    "EMAIL\nann@example.com\nbo@example\ncy@example.org\ndi@example.net\ned@example\nflo@example.com\n";

std::vector<std::string> emailRun(const TempDirectory& files, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"run",      "--service",        "email_check",
                                          "--input",  files.write("in.csv", sixAddresses),
                                          "--output", files.path("out.csv"), "--module",
                                          ZXRUN_MODULE, "--block-size",   "2"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// ---- Retries ----

class ZxrunRetries : public ::testing::Test {
protected:
    ZxrunRetries() : server(startServer(freePortOptions(accessLines))) {}

    AccessLines accessLines;
    std::unique_ptr<zxserver::ReferenceServer> server;
    TempDirectory files;
};

struct RetryCase {
    const char* name;
    int status;         // of the two run requests the server turns away
    const char* jobs;   // --jobs
    Form form;
    const char* cause;  // as the summary names it
};
using zxtest::PrintTo;

const RetryCase retryCases[] = {
    {"OneCall", 503, "1", Form::http, "status 503"},
    {"TwoJobs", 503, "2", Form::http, "status 503"},
    {"OneCallWireline", 503, "1", Form::wireline, "status 503"},
    {"TooManyRequests", 429, "1", Form::http, "status 429"},
    {"GatewayTimeOut", 504, "2", Form::http, "time-out"},
};

class ZxrunRetryCases : public ZxrunRetries, public ::testing::WithParamInterface<RetryCase> {};

// Both refusals are resent, by one call or spread over the calls of the
// jobs: the summary counts two retries of the one or two blocks they hit.
TEST_P(ZxrunRetryCases, TheSummaryCountsTheRetriesAndTheirCause) {
    const RetryCase& row = GetParam();
    server->failNextRuns(2, row.status);
    int port = row.form == Form::wireline ? server->wirelinePort() : server->httpPort();
    std::vector<std::string> flags = serverFlags(row.form, port);
    flags.insert(flags.end(), {"--jobs", row.jobs});
    ProcessOutcome outcome = runProcess(ZXRUN_PROGRAM, emailRun(files, flags));
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    std::regex summary(std::string("zxrun: 6 rows in, 6 rows out, [0-9]+ blocks, 2 retries of [12] blocks? \\(") + row.cause +
                       ": 2\\), [0-9.]+ s; output in ");
    EXPECT_TRUE(std::regex_search(outcome.errors, summary)) << outcome.errors;
}

INSTANTIATE_TEST_SUITE_P(Refusals, ZxrunRetryCases, ::testing::ValuesIn(retryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZxrunRetries, ARunWithoutRetriesSaysNothingOfThem) {
    ProcessOutcome outcome =
        runProcess(ZXRUN_PROGRAM, emailRun(files, {"--server", "http://127.0.0.1", "--port",
                                                   std::to_string(server->httpPort()), "--jobs", "1"}));
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "zxrun: 6 rows in, 6 rows out, 3 blocks, ")) << outcome.errors;
    EXPECT_FALSE(contains(outcome.errors, "retr")) << outcome.errors;
}

// A run whose standard error is a terminal of the test's (a pseudo-terminal
// whose other side the test reads): what zxrun draws there, and its exit
// status.
struct TerminalRun {
    std::string shown;
    int status = -1;
};

TerminalRun runOnATerminal(const std::vector<std::string>& arguments) {
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::vector<std::string> texts = {ZXRUN_PROGRAM};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, screen, STDERR_FILENO);
    pid_t child = -1;
    int spawned = ::posix_spawn(&child, ZXRUN_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(screen);  // the terminal ends (EIO) once the child has closed it too

    TerminalRun run;
    auto deadline = deadlineAfter(120s);  // a hang guard: the run takes a second or so
    char buffer[4096];
    while (spawned == 0 && TestClock::now() < deadline) {
        pollfd wait{terminal, POLLIN, 0};
        int ready = ::poll(&wait, 1, 100);
        if (ready < 0) break;
        if (ready == 0) continue;
        ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;
        run.shown.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(terminal);
    if (spawned != 0) return run;
    int status = 0;
    bool ended = waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20s);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

TEST_F(ZxrunRetries, OnATerminalTheProgressLineShowsTheRetriesSoFar) {
    server->failNextRuns(2, 503);
    std::vector<std::string> flags = serverFlags(Form::http, server->httpPort());
    flags.insert(flags.end(), {"--jobs", "1"});
    TerminalRun run = runOnATerminal(emailRun(files, flags));
    ASSERT_EQ(run.status, 0) << run.shown;
    // The first block's two resends wait 150 ms at least: the line is drawn
    // again when that block is done, with them.
    EXPECT_TRUE(std::regex_search(run.shown, std::regex("zxrun: sent [0-9]+, received [0-9]+, blocks [1-3][^\r\n\x1b]*"
                                                        ", 2 retries")))
        << run.shown;
    EXPECT_TRUE(contains(run.shown, "3 blocks, 2 retries of 1 block (status 503: 2), ")) << run.shown;
}

// ---- Time-out ----

// A loopback port that takes connections (the kernel's backlog does) and
// never answers on any of them.
class SilentListener {
public:
    SilentListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 64) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no listening socket");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(socket_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const noexcept { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

struct FormCase {
    const char* name;
    Form form;
};

const FormCase formCases[] = {{"Http", Form::http}, {"Https", Form::https}, {"Wireline", Form::wireline}};

class ZxrunTimeOut : public ::testing::TestWithParam<FormCase> {
protected:
    ProcessOutcome runAgainst(int port) {
        std::vector<std::string> flags = serverFlags(GetParam().form, port);
        flags.insert(flags.end(), {"--timeout", "2", "--jobs", "1"});
        return runProcess(ZXRUN_PROGRAM, emailRun(files, flags));
    }

    TempDirectory files;
};

// Before the module sets the time-out the connector has 10 s of its own for
// the open: the first check must not wait them out. 8 s is a hang guard
// against those 10 s, not a measure of speed.
TEST_P(ZxrunTimeOut, AServerThatNeverAnswersEndsTheRunByTheTimeOut) {
    SilentListener silent;
    auto start = std::chrono::steady_clock::now();
    ProcessOutcome outcome = runAgainst(silent.port());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.status, 12) << outcome.errors;
    EXPECT_LT(took, 9500ms) << outcome.errors;  // a hang guard: broken code waits 10 s or more
    EXPECT_TRUE(contains(outcome.errors, "ERROR: The version of the data-management server could not be read (status 22)."))
        << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "zxrun: the connector's reason: The server did not answer within the time-out"))
        << outcome.errors;
}

TEST_P(ZxrunTimeOut, APortWhereNothingListensCannotBeConnectedTo) {
    int port = unusedPort();
    ProcessOutcome outcome = runAgainst(port);
    EXPECT_EQ(outcome.status, 12) << outcome.errors;
    std::string url = GetParam().form == Form::https ? "https://127.0.0.1" : "http://127.0.0.1";
    EXPECT_TRUE(contains(outcome.errors, "ERROR: Could not connect to the data-management server " + url + " on port " +
                                             std::to_string(port) + "."))
        << outcome.errors;
}

INSTANTIATE_TEST_SUITE_P(Forms, ZxrunTimeOut, ::testing::ValuesIn(formCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zxtest
